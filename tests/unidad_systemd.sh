#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A recorder's systemd unit as written in the sources passes systemd's own check, and its
# sandbox keeps systemd's exposure score at the given level or below (1.2 for the recorder, 2.0
# for the one that publishes to a broker). ExecStart points at the program just built here,
# because the check wants the executable to exist; the units as installed, with their own
# ExecStart, are checked from the package by paquete.sh. Given the recorder's unit as BASE, the
# unit must keep every setting of it but those publishing changes, so the two sandboxes cannot
# drift apart.
#   unidad_systemd.sh UNIT SERIALKIVO [MAXIMUM×10 [BASE]]
set -euo pipefail
unidad=$1
programa=$(realpath "$2")
umbral=${3:-12}
base=${4:-}
nombre=$(basename "$unidad")
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed "s#^ExecStart=[^ ]*#ExecStart=$programa#" "$unidad" >"$tmp/$nombre"
grep -q "^ExecStart=$programa --headless" "$tmp/$nombre"
# An instance of the template, as systemctl would load it.
instancia=${nombre/@/@ttyUSB0}
ln -s "$nombre" "$tmp/$instancia"
salida=$(cd "$tmp" && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$tmp/$instancia" 2>&1) || {
    echo "$salida" >&2
    exit 1
}
# Warnings fail the check too.
if [ -n "$salida" ]; then
    echo "$salida" >&2
    exit 1
fi
echo "unidad_systemd: $nombre verified"
if ! salida=$(systemd-analyze security --offline=true --threshold="$umbral" \
    "$tmp/$instancia" 2>&1); then
    printf '%s\n' "$salida" >&2
    echo "unidad_systemd: exposure above $((umbral / 10)).$((umbral % 10))" >&2
    exit 1
fi
grep 'Overall exposure level' <<<"$salida"
if [ -n "$base" ]; then
    # Settings, not comments: those of the recorder the publishing unit changes may differ.
    ajustes() { grep -vE '^(#|$)' "$1" | grep -vE '^(Description|ExecStart|PrivateNetwork|RestrictAddressFamilies)=' | sort; }
    if ! faltan=$(comm -23 <(ajustes "$base") <(ajustes "$unidad")) || [ -n "$faltan" ]; then
        echo "unidad_systemd: $nombre lacks settings of $(basename "$base"): $faltan" >&2
        exit 1
    fi
    echo "unidad_systemd: $nombre keeps every other setting of $(basename "$base")"
fi
