#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes a picture of the program's window at work, for the documentation.
#   tools/captura.sh BUILD_DIR OUT.png
# Starts a virtual X server, the device simulator as a data logger on COM1 and the program in a
# temporary folder; opens the port with "Inicializa", sends Parámetro 1, waits until a few
# measurement lines have arrived and saves the window as a PNG. Installs what it needs
# (Xvfb, xdotool, ImageMagick) when missing.
set -euo pipefail

. "$(dirname "$0")/argumentos.sh"
kivo_argumentos 2 "BUILD_DIR OUT.png" "$@"
salida=$(realpath -m "$2")
. "$raiz/tools/paquetes.sh"
. "$raiz/tools/x_comun.sh"
kivo_instala_paquetes "${KIVO_PAQUETES_CAPTURA[@]}"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/captura.XXXXXX")
mkdir -p "$tmp/trabajo" "$tmp/puertos"
pids=()
limpia() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap limpia EXIT

kivo_falla() {
    echo "captura: $*" >&2
    exit 1
}

kivo_inicia_x "$tmp"
pids+=("$KIVO_PID_XVFB")

"$build/tools/kivosim" --mode logger --period-ms 300 --dir "$tmp/puertos" >"$tmp/sim.out" 2>&1 &
pids+=($!)
kivo_espera 30 "COM1 link" test -L "$tmp/puertos/COM1"

kivo_inicia_programa "$build/app/serialkivo" "$tmp/trabajo" "$tmp/puertos" "$tmp"
pids+=("$KIVO_PID_PROG")
ventana=$(kivo_ventana)

xdotool mousemove --window "$ventana" 56 19 click 1 # Inicializa
xdotool mousemove --window "$ventana" 56 66 click 1 # Parámetro 1
registros() { [ "$(cat "$tmp"/trabajo/SAL_*.Txt 2>/dev/null | wc -l)" -ge 6 ]; }
kivo_espera 30 "measurement lines" registros
sleep 0.3 # one more tick, so the last line is painted

import -window "$ventana" "$salida"
echo "captura: $salida"
