#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program in a real X window, driven the way an operator drives it: pointer clicks at
# the controls and typed keys, under a virtual X server. On the other end of COM1 is the
# device simulator playing a CNC machine; it records every byte it receives.
#   ventana_real.sh SERIALKIVO KIVOSIM
#
# What is checked:
# - the window's title and size;
# - that a held Return (the keyboard repeating it) sends a typed line once and starts the job
#   once;
# - the bytes the device received, exactly and in order: the eight parameter boxes with "Z",
#   the line typed into "A Enviar:" with CR, then every command of ComandosCNC.Txt with "Z"
#   (quotes removed, comments dropped, nothing after FIN);
# - that they came one character at a time, not in blocks;
# - the day's data file: the device's answers, one record per line, in order;
# - that the job only moves on through the device's acknowledgements: the command period is
#   far longer than the test's deadline;
# - that "Salir" ends the program normally.
# Every wait is for a condition with a deadline; whatever the script started is ended on exit.
set -euo pipefail
. "$(dirname "$0")/../tools/x_comun.sh"

if [ $# -ne 2 ]; then
    echo "usage: $0 SERIALKIVO KIVOSIM" >&2
    exit 2
fi
programa=$(realpath "$1")
simulador=$(realpath "$2")
for h in Xvfb xdotool; do
    command -v "$h" >/dev/null || { echo "$h is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ventana_real.XXXXXX")
trabajo="$tmp/trabajo"
puertos="$tmp/puertos"
recibido="$tmp/recibido.bin"
mkdir -p "$trabajo" "$puertos"

KIVO_PID_XVFB=""
KIVO_PID_PROG=""
pid_sim=""

# Ends one process we started: TERM, then KILL if it is still there after a while.
termina() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
limpia() {
    termina "$KIVO_PID_PROG"
    termina "$pid_sim"
    termina "$KIVO_PID_XVFB"
    rm -rf "$tmp"
}
trap limpia EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Received bytes as text: CR as <CR>, other control bytes as <NN>.
legible() { od -An -v -tx1 "$1" | tr -s ' \n' '\n\n' | sed '/^$/d' | while read -r h; do
    case $h in
    0d) printf '<CR>' ;;
    0a) printf '<LF>' ;;
    *) if [ $((16#$h)) -lt 32 ] || [ $((16#$h)) -gt 126 ]; then printf '<%s>' "$h"; else printf "\\x$h"; fi ;;
    esac
done; }

kivo_falla() {
    echo "FAIL: $*" >&2
    echo "--- received by the device: $( [ -f "$recibido" ] && legible "$recibido")" >&2
    echo "--- simulator output:" >&2
    tail -n 60 "$tmp/sim.out" >&2 2>/dev/null || true
    echo "--- program output:" >&2
    cat "$tmp/prog.out" >&2 2>/dev/null || true
    echo "--- data files:" >&2
    for f in "$trabajo"/SAL_*.Txt; do [ -e "$f" ] && { echo "$f:"; cat -A "$f"; } >&2; done
    exit 1
}

kivo_vive() {
    [ -z "$KIVO_PID_PROG" ] || kill -0 "$KIVO_PID_PROG" 2>/dev/null || kivo_falla "the program exited while waiting for $1"
}

# --- The files the program reads ---

# Tick 50 ms; a command period of ten minutes, so only acknowledgements move the job on.
printf '%s\r\n' 9600 0 8 0 1 1100 250 1100 250 0 '50,tick' '600000,period' >"$trabajo/Settings.Txt"
printf '%s\r\n' \
    '"G21",millimetres' \
    'G90' \
    'G00 X10 Y10' \
    'G01 X20 F300,feed' \
    '"M03 S1000"' \
    'G01 X20 Y20' \
    'G00 X0 Y0' \
    'M05' \
    'FIN' \
    'G00 X99' >"$trabajo/ComandosCNC.Txt"
comandos=('G21' 'G90' 'G00 X10 Y10' 'G01 X20 F300' 'M03 S1000' 'G01 X20 Y20' 'G00 X0 Y0' 'M05')
texto='Hola 123'

esperado_param='AZBZCZDZEZFZGZHZ'
esperado_texto="$esperado_param$texto"$'\r'
esperado_todo="$esperado_texto"
for c in "${comandos[@]}"; do esperado_todo+="${c}Z"; done

# --- X server, device, program ---

kivo_inicia_x "$tmp"

"$simulador" --mode cnc --port COM1 --dir "$puertos" --exec-ms 20 --log "$recibido" \
    >"$tmp/sim.out" 2>&1 &
pid_sim=$!
hay_enlace() { [ -L "$puertos/COM1" ] && [ -f "$recibido" ]; }
kivo_espera 30 "COM1 link from the simulator" hay_enlace

kivo_inicia_programa "$programa" "$trabajo" "$puertos" "$tmp"
ventana=$(kivo_ventana) || kivo_falla "no window titled Zavivudez Serial KIVO"
[ -n "$ventana" ] || kivo_falla "no window titled Zavivudez Serial KIVO"

titulo=$(xdotool getwindowname "$ventana")
[ "$titulo" = "Zavivudez Serial KIVO Ver 1.05" ] || kivo_falla "window title is '$titulo'"
eval "$(xdotool getwindowgeometry --shell "$ventana")"
[ "$WIDTH" = 620 ] && [ "$HEIGHT" = 588 ] || kivo_falla "window is ${WIDTH}x$HEIGHT, not 620x588"

# clic X Y W H: a left click at the centre of the control at X,Y of size W x H.
clic() { xdotool mousemove --window "$ventana" $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1; }
# casilla X Y: a click on the caption of the check box at X,Y, just right of its box.
casilla() { xdotool mousemove --window "$ventana" $(($1 + 24)) $(($2 + 8)) click 1; }

# mantiene KEY: the key held down for 1.5 s, long past the keyboard's repeat delay, then
# released.
mantiene() { xdotool keydown "$1"; sleep 1.5; xdotool keyup "$1"; }

llego() { [ "$(cat "$recibido")" = "$1" ]; }
# Lines of the data files, without their CR LF.
registros() { cat "$trabajo"/SAL_*.Txt 2>/dev/null | tr -d '\r'; }
hay_registros() { [ "$(registros | wc -l)" -ge "$1" ]; }

# --- Inicializa, then each parameter button once ---

clic 8 3 97 33 # Inicializa
for i in 1 2 3 4 5 6 7 8; do
    clic $((i <= 4 ? 8 : 312)) $((50 + 40 * ((i - 1) % 4))) 97 33 # Parámetro i
done
kivo_espera 60 "parameter texts at the device" llego "$esperado_param"
# Every "Z" is answered with OK CR LF; with "Modo CNC" off these are received lines.
kivo_espera 60 "eight records in the data file" hay_registros 8

# --- "Agregar Enter #13", then a typed line with Enter ---

casilla 472 304 # Agregar Enter #13
clic 120 213 385 28 # A Enviar:
xdotool type --delay 30 "$texto"
# Enter held down long enough for the keyboard to repeat it: the line goes once, and the
# repeats send no further carriage return.
mantiene Return
kivo_espera 60 "the typed line at the device" llego "$esperado_texto"
kivo_espera 60 "nine records in the data file" hay_registros 9

# --- "Modo CNC", then "Iniciar CNC": the job, paced by the device's OK ---

casilla 472 328 # Modo CNC
# Tab from the box to "Iniciar CNC", then Return held on it: the job is loaded and started
# once, however long the key is held.
xdotool key Tab
mantiene Return
kivo_espera 90 "the whole job at the device" llego "$esperado_todo"
kivo_espera 60 "a record for every answer" hay_registros $((9 + ${#comandos[@]}))

# --- Salir ---

clic 328 3 98 33
sale() { ! kill -0 "$KIVO_PID_PROG" 2>/dev/null; }
limite=$((SECONDS + 30))
until sale; do
    [ $SECONDS -lt $limite ] || kivo_falla "the program is still running after Salir"
    sleep 0.05
done
estado=0
wait "$KIVO_PID_PROG" || estado=$?
KIVO_PID_PROG=""
[ $estado -eq 0 ] || kivo_falla "the program exited with status $estado after Salir"

# --- What the device received ---

llego "$esperado_todo" || kivo_falla "the device received other bytes than expected"
# One character per tick: the bytes must have come in many separate reads, not a few blocks.
# (Two may share a read when the simulator is slow to wake, so the bound is loose.)
lecturas=$(grep -c ' <- "' "$tmp/sim.out" || true)
total=${#esperado_todo}
[ "$lecturas" -ge $((total / 2)) ] || kivo_falla "$total bytes arrived in only $lecturas reads"

# --- The data file ---

# Named after the day; a test that runs across midnight may have two.
hoy=$(date +%Y%m%d)
ls "$trabajo"/SAL_*.Txt >/dev/null 2>&1 || kivo_falla "no data file"
for f in "$trabajo"/SAL_*.Txt; do
    case $(basename "$f") in SAL_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].Txt) ;; *) kivo_falla "odd data file name $f" ;; esac
    # Every record ends in CR LF.
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] || kivo_falla "$f does not end in CR LF"
    [ "$(tr -cd '\n' <"$f" | wc -c)" = "$(tr -cd '\r' <"$f" | wc -c)" ] || kivo_falla "$f has a line without CR LF"
done
ls "$trabajo"/SAL_"$hoy".Txt >/dev/null 2>&1 || [ "$(ls "$trabajo"/SAL_*.Txt | wc -l)" -gt 1 ] ||
    kivo_falla "the data file is not named after today ($hoy)"

# The time, as the program writes it: the hour padded to two places with a space.
hora='( [0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]'
mapfile -t lineas < <(registros)
n=${#lineas[@]}
[ "$n" -eq $((9 + ${#comandos[@]})) ] || kivo_falla "the data file has $n records"
# 1: the answer to Parámetro 1, "OK" and the CR that ended it.
# 2-9: the other seven parameters and the typed line; the LF of each answer begins the next.
# 10-17: with "Modo CNC" on, each answer's K is taken as the acknowledgement and is not part
#        of the line, which keeps the LF, the O and the CR.
for ((i = 0; i < n; i++)); do
    if [ $i -eq 0 ]; then
        patron="^$hora OK\\(13\\)\$"
    elif [ $i -le 8 ]; then
        patron="^$hora \\(10\\)OK\\(13\\)\$"
    else
        patron="^$hora \\(10\\)O\\(13\\)\$"
    fi
    [[ ${lineas[i]} =~ $patron ]] || kivo_falla "data record $((i + 1)) is '${lineas[i]}'"
done

echo "ventana_real: window, clicks, keys, ${#esperado_todo} bytes in order and $n data records: OK"
