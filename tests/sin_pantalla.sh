#!/usr/bin/env bash
# Started where there is no display, the program says so in one line and exits with code 2,
# both when no display is named and when the named one cannot be reached.
set -u
programa=$1
falla() { echo "FAIL: $*"; exit 1; }
for caso in "sin DISPLAY" "DISPLAY=:93"; do
    if [ "$caso" = "sin DISPLAY" ]; then
        salida=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$programa" 2>&1 </dev/null)
    else
        salida=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:93 "$programa" 2>&1 </dev/null)
    fi
    rc=$?
    [ "$rc" -eq 2 ] || falla "$caso: exit code $rc"
    [ "$(printf '%s\n' "$salida" | wc -l)" -eq 1 ] || falla "$caso: more than one line: $salida"
    case "$salida" in
        serialkivo:*pantalla*) ;;
        *) falla "$caso: unexpected message: $salida" ;;
    esac
    echo "ok: $caso: $salida"
done
echo "1 passed, 0 failed"
