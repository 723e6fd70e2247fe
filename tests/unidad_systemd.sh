#!/usr/bin/env bash
# The recorder's systemd unit as written in the sources passes systemd's own check, and its
# sandbox keeps systemd's exposure score at 1.2 or below. ExecStart points at the program just
# built here, because the check wants the executable to exist; the unit as installed, with its
# own ExecStart, is checked from the package by paquete.sh.
#   unidad_systemd.sh UNIT SERIALKIVO
set -euo pipefail
unidad=$1
programa=$(realpath "$2")
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed "s#^ExecStart=[^ ]*#ExecStart=$programa#" "$unidad" >"$tmp/serialkivo@.service"
grep -q "^ExecStart=$programa --headless" "$tmp/serialkivo@.service"
# An instance of the template, as systemctl would load it.
ln -s serialkivo@.service "$tmp/serialkivo@ttyUSB0.service"
salida=$(cd "$tmp" && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$tmp/serialkivo@ttyUSB0.service" 2>&1) || {
    echo "$salida" >&2
    exit 1
}
# Warnings fail the check too.
if [ -n "$salida" ]; then
    echo "$salida" >&2
    exit 1
fi
echo "unidad_systemd: serialkivo@.service verified"
if ! salida=$(systemd-analyze security --offline=true --threshold=12 \
    "$tmp/serialkivo@ttyUSB0.service" 2>&1); then
    printf '%s\n' "$salida" >&2
    echo "unidad_systemd: exposure above 1.2" >&2
    exit 1
fi
grep 'Overall exposure level' <<<"$salida"
