#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the device simulator as a CNC machine on COM1, a second one as a data logger on COM2,
# and the program beside them, in the demo working folder demo-work/ at the top of the source tree.
#   tools/demo.sh BUILD_DIR
# The folder gets a sample Settings.Txt and ComandosCNC.Txt when it has none (edit them there
# to try other values), and the port links live in demo-work/puertos. The simulator prints what
# it receives in this terminal (the data logger's output goes to demo-work/logger.out); both are
# stopped when the program exits, and the script exits with
# the program's status. When Debian's mosquitto is installed, a broker of the demo's own runs on
# 127.0.0.1 (port 18830, or the next free one; settings and log in demo-work/mqtt/) and the
# program publishes every record it writes there, for mosquitto_sub or a live chart to read.
set -euo pipefail

. "$(dirname "$0")/argumentos.sh"
kivo_argumentos 1 BUILD_DIR "$@"
programa="$build/app/serialkivo"
simulador="$build/tools/kivosim"
for f in "$programa" "$simulador"; do
    [ -x "$f" ] || { echo "demo: $f is missing; build the targets serialkivo and kivosim" >&2; exit 2; }
done

trabajo="$raiz/demo-work"
# Without any display the program says so in one line and exits; nothing else is started.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    exec "$programa"
fi

export KIVO_PORT_DIR="$trabajo/puertos"
mkdir -p "$trabajo" "$KIVO_PORT_DIR"

# Settings: 9600 8N1, automatic character times, tick 50 ms, one command every 2 s unless the
# machine acknowledges sooner. Lines end in CR LF; what follows a comma is a comment.
[ -e "$trabajo/Settings.Txt" ] || cp "$raiz/docs/ejemplos/Settings.Txt" "$trabajo/"

# A short job: a square pocket outline. The simulated machine answers each command after
# 700 ms, so acknowledgements move the job on well before the 2 s period.
[ -e "$trabajo/ComandosCNC.Txt" ] || cp "$raiz/docs/ejemplos/ComandosCNC.Txt" "$trabajo/"

# A second job, for a GRBL-class controller (kivosim --mode grbl on COM3): a G-code file with
# comments and its options, which take effect once copied over OpcionesCNC.Txt.
[ -e "$trabajo/pieza.nc" ] || cp "$raiz/docs/ejemplos/pieza.nc" "$trabajo/"
[ -e "$trabajo/OpcionesCNC.grbl" ] || cp "$raiz/docs/ejemplos/OpcionesCNC.grbl" "$trabajo/"

"$simulador" --mode cnc --port COM1 --dir "$KIVO_PORT_DIR" --exec-ms 700 &
sim=$!
# A data logger whose drifting values "Gráfica de datos" draws. Its lines end in CR alone, as
# the data loggers the program is made for do, so "Modo Datalogger" keeps its DAT lines out of
# the log.
"$simulador" --mode logger --port COM2 --dir "$KIVO_PORT_DIR" --period-ms 500 --eol cr \
    >"$trabajo/logger.out" 2>&1 &
logger=$!
"$simulador" --mode grbl --port COM3 --dir "$KIVO_PORT_DIR" --exec-ms 150 \
    >"$trabajo/grbl.out" 2>&1 &
grbl=$!
# The broker: anonymous, on the loopback interface only.
broker=
mqtt=()
if command -v mosquitto >/dev/null; then
    puerto_mqtt=18830
    while (exec 3<>"/dev/tcp/127.0.0.1/$puerto_mqtt") 2>/dev/null; do puerto_mqtt=$((puerto_mqtt + 1)); done
    mkdir -p "$trabajo/mqtt"
    printf '%s\n' "listener $puerto_mqtt 127.0.0.1" "allow_anonymous true" \
        "log_dest file $trabajo/mqtt/broker.log" >"$trabajo/mqtt/mosquitto.conf"
    [ "$(id -u)" -eq 0 ] && echo "user root" >>"$trabajo/mqtt/mosquitto.conf"
    mosquitto -c "$trabajo/mqtt/mosquitto.conf" >"$trabajo/mqtt/broker.out" 2>&1 &
    broker=$!
    mqtt=(--mqtt "mqtt://127.0.0.1:$puerto_mqtt")
fi
detener() {
    kill -TERM "$sim" "$logger" "$grbl" $broker 2>/dev/null || true
    wait "$sim" "$logger" "$grbl" $broker 2>/dev/null || true
}
trap detener EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The program looks the link up when "Inicializa" is clicked; wait (bounded) until it exists.
for _ in $(seq 100); do
    [ -L "$KIVO_PORT_DIR/COM1" ] && break
    kill -0 "$sim" 2>/dev/null || { echo "demo: the simulator did not start" >&2; exit 1; }
    sleep 0.05
done
[ -L "$KIVO_PORT_DIR/COM1" ] || { echo "demo: the simulator made no COM1 link" >&2; exit 1; }

echo "demo: working folder $trabajo"
echo "demo: click Inicializa, then Parámetro 1, or check Modo CNC and click Iniciar CNC"
echo "demo: a data logger is on COM2: Cerrar Puerto, Puerto : 2, Inicializa, then right-click the log"
echo "demo: a GRBL-class controller is on COM3: cp OpcionesCNC.grbl OpcionesCNC.Txt, Cerrar Puerto,"
echo "demo:   Puerto : 3, Inicializa, Modo CNC, Iniciar CNC (its output goes to demo-work/grbl.out)"
if [ -n "$broker" ]; then
    echo "demo: every record is published to the broker on 127.0.0.1:$puerto_mqtt; in another terminal:"
    echo "demo:   mosquitto_sub -h 127.0.0.1 -p $puerto_mqtt -t 'serialkivo/#' -v"
    echo "demo: or their live chart:"
    echo "demo:   $programa --grafica 'mqtt://127.0.0.1:$puerto_mqtt/serialkivo/+/+/registro'"
else
    echo "demo: no MQTT broker (apt-get install mosquitto mosquitto-clients to publish the records)"
fi
cd "$trabajo"
set +e
"$programa" "${mqtt[@]}"
estado=$?
set -e
exit "$estado"
