#!/usr/bin/env bash
# Takes a picture of the program's window at work, for the documentation.
#   tools/captura.sh BUILD_DIR OUT.png
# Starts a virtual X server, the device simulator as a data logger on COM1 and the program in a
# temporary folder; opens the port with "Inicializa", sends Parámetro 1, waits until a few
# measurement lines have arrived and saves the window as a PNG. Installs what it needs
# (Xvfb, xdotool, ImageMagick) when missing.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUT.png" >&2
    exit 2
fi
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
salida=$(realpath -m "$2")
. "$raiz/tools/paquetes.sh"
kivo_instala_paquetes "${KIVO_PAQUETES_CAPTURA[@]}"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/captura.XXXXXX")
mkdir -p "$tmp/trabajo" "$tmp/puertos" "$tmp/xdg"
chmod 700 "$tmp/xdg"
pids=()
limpia() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap limpia EXIT

# espera SECONDS "what" COMMAND...: polls COMMAND until it succeeds, failing after SECONDS.
espera() {
    local limite=$((SECONDS + $1)) que=$2
    shift 2
    until "$@"; do
        [ $SECONDS -lt $limite ] || { echo "captura: timed out waiting for $que" >&2; exit 1; }
        sleep 0.05
    done
}

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.out" 2>&1 &
pids+=($!)
exec 3>&-
espera 30 "X server" grep -qE '^[0-9]+$' "$tmp/display"
export DISPLAY=":$(cat "$tmp/display")"
espera 30 "X server answering" xdotool getdisplaygeometry >/dev/null

"$build/tools/kivosim" --mode logger --period-ms 300 --dir "$tmp/puertos" >"$tmp/sim.out" 2>&1 &
pids+=($!)
espera 30 "COM1 link" test -L "$tmp/puertos/COM1"

(
    cd "$tmp/trabajo"
    export KIVO_PORT_DIR="$tmp/puertos" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/xdg"
    exec "$build/app/serialkivo"
) >"$tmp/prog.out" 2>&1 &
pids+=($!)
ventana=$(timeout 30 xdotool search --sync --onlyvisible --name '^Zavivudez Serial KIVO' | head -n 1)

xdotool mousemove --window "$ventana" 56 19 click 1 # Inicializa
xdotool mousemove --window "$ventana" 56 66 click 1 # Parámetro 1
registros() { [ "$(cat "$tmp"/trabajo/SAL_*.Txt 2>/dev/null | wc -l)" -ge 6 ]; }
espera 30 "measurement lines" registros
sleep 0.3 # one more tick, so the last line is painted

import -window "$ventana" "$salida"
echo "captura: $salida"
