#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Started where the toolkit cannot start, the program exits with code 2 and says so in one
# line of its own. With no display named that line is all; when Qt itself failed (an
# unreachable display, a platform plugin that does not exist) Qt's own message follows it,
# since the cause may be another than the display.
set -u
programa=$1
falla() { echo "FAIL: $*"; exit 1; }
# case | environment | text Qt's message must hold (empty: no message after our line)
casos=(
    "sin DISPLAY|env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|"
    "DISPLAY=:93|env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:93|no Qt platform plugin could be initialized"
    "plugin missing|env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=ningunaplataforma|ningunaplataforma"
)
for linea in "${casos[@]}"; do
    IFS='|' read -r caso entorno qt <<<"$linea"
    salida=$($entorno "$programa" 2>&1 </dev/null)
    rc=$?
    [ "$rc" -eq 2 ] || falla "$caso: exit code $rc"
    primera=$(printf '%s\n' "$salida" | head -n 1)
    resto=$(printf '%s\n' "$salida" | tail -n +2)
    case "$primera" in
        serialkivo:*pantalla*) ;;
        *) falla "$caso: unexpected first line: $salida" ;;
    esac
    if [ -z "$qt" ]; then
        [ -z "$resto" ] || falla "$caso: more than one line: $salida"
    else
        case "$resto" in
            *"$qt"*) ;;
            *) falla "$caso: Qt's message ('$qt') does not follow: $salida" ;;
        esac
    fi
    echo "ok: $caso: $primera"
done
echo "${#casos[@]} passed, 0 failed"
