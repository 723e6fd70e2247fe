#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command line of the real program, started with no display: --help, --version and
# --list-ports print and exit 0; an unknown option or a malformed --port value is refused in
# one line with exit code 2; --port comes before KIVO_PORT_DIR, which comes before the user's
# puertos.conf, which comes before /dev/ttyS<n-1>.
#   linea_comandos.sh PROGRAM VERSION
set -u
programa=$1
version=$2
fallos=0
pasados=0
falla() { echo "FAIL: $*"; fallos=$((fallos + 1)); }
bien() { echo "ok: $*"; pasados=$((pasados + 1)); }
carpeta=$(mktemp -d)
trap 'rm -rf "$carpeta"' EXIT

# Runs the program with no display at all, with a user port file of this test's own; sets rc,
# out and err.
corre() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$carpeta/config" "$@" >"$carpeta/out" 2>"$carpeta/err" \
        </dev/null
    rc=$?
    out=$(cat "$carpeta/out")
    err=$(cat "$carpeta/err")
}

corre "$programa" --help
if [ "$rc" -ne 0 ] || [ -n "$err" ]; then
    falla "--help: exit code $rc, stderr: $err"
else
    faltan=()
    for palabra in --port --list-ports --help --version KIVO_PORT_DIR /dev/ttyS Settings.Txt \
        ComandosCNC.Txt OpcionesCNC.Txt SAL_ --grafica --salida --tamano --csv --retencion-conf EVENTOS_ \
        --mqtt --mqtt-conf --mqtt-nombre --sin-mqtt mqtt.conf PosicionMQTT.Txt; do
        grep -qF -- "$palabra" "$carpeta/out" || faltan+=("$palabra")
    done
    if [ ${#faltan[@]} -eq 0 ]; then bien "--help"; else falla "--help does not mention: ${faltan[*]}"; fi
fi

corre "$programa" --version
if [ "$rc" -eq 0 ] && [ "$out" = "serialkivo $version" ] && [ -z "$err" ]; then
    bien "--version: $out"
else
    falla "--version: exit code $rc, output '$out', stderr '$err'"
fi

# Refused: exit code 2, nothing on standard output, one line on standard error naming it.
rechazados=(
    "--nada|--nada"
    "-x|-x"
    "foo|foo"
    "--help=1|--help=1"
    "--port|--port"
    "--port COM0=/dev/ttyUSB0|COM0=/dev/ttyUSB0"
    "--port COM21=/dev/ttyUSB0|COM21=/dev/ttyUSB0"
    "--port=COM1|COM1"
    "--port COM1=|COM1="
    "--port COMx=/dev/ttyUSB0|COMx=/dev/ttyUSB0"
    "--port com1=/dev/ttyUSB0|com1=/dev/ttyUSB0"
    "--port COM1=/dev/ttyUSB0 --otra|--otra"
    "--port COM1=/dev/ttyUSB0 --port=COM1=/dev/ttyUSB1|--port COM1 repetido"
    "--list-ports --port COM3=/dev/null --port COM3=/dev/null|--port COM3 repetido"
    "--headless --com 0|--com: 0"
    "--headless --com 21|--com: 21"
    "--headless --com x|--com: x"
    "--com 2|--com"
    "--com 1|--com, --datalogger y --solo-archivo van con --headless"
    "--list-ports --com 3|van con --headless"
    "--help --datalogger|van con --headless"
    "--datalogger|--datalogger"
    "--solo-archivo|--solo-archivo"
    "--grafica --csv|--csv"
    "--csv SAL_20240305.Txt --grafica|--grafica"
    "--salida g.png|--salida"
    "--csv --tamano 800x600|--tamano"
    "--grafica --salida g.jpg|g.jpg"
    "--grafica --salida|--salida"
    "--grafica --tamano 800x600|--tamano"
    "--grafica --salida g.png --tamano 800|800"
    "--csv --retencion-conf r.conf|--retencion-conf"
    "--retencion-conf|--retencion-conf"
    "--grafica --salida g.png --tamano 50x50|50x50"
    "--grafica --salida g.png --tamano=800x600x2|800x600x2"
    "--headless --grafica|--headless"
    "--grafica --com 2|--com"
    "SAL_20240305.Txt|SAL_20240305.Txt"
    "--mqtt http://broker|--mqtt: se espera mqtt://HOST[:PUERTO]"
    "--mqtt mqtt://broker:0|--mqtt: puerto no válido"
    "--headless --mqtt|falta el valor de --mqtt"
    "--mqtt-conf=|--mqtt-conf"
    "--mqtt-nombre a/b|--mqtt-nombre: a/b"
    "--mqtt-nombre planta/#|--mqtt-nombre: planta/#"
    "--sin-mqtt --mqtt mqtt://b|--sin-mqtt no va con --mqtt"
    "--grafica --mqtt mqtt://b|--grafica"
    "--csv --sin-mqtt|--csv"
    "--csv mqtt://b/planta/#|--csv no va con una dirección mqtt://"
    "--grafica mqtt://b/planta/# --salida g.png|--salida"
    "--grafica mqtt://b/planta/# --tamano 800x600|--tamano"
    "--grafica mqtt://b|dirección no válida para --grafica"
    "--grafica mqtt://b/planta/pc+/registro|tema no válido"
    "--grafica mqtt://b/planta/# --mqtt mqtt://c|--mqtt"
    "--grafica mqtt://b/planta/# SAL_20240305.Txt|SAL_20240305.Txt"
    "--grafica mqtt://b/planta/# mqtts://c/planta/#|una sola dirección"
    "--grafica mqtt://b/planta/# --desde 25:00|25:00"
    "mqtt://b/planta/#|va con --grafica"
    "--headless --grafica mqtt://b/planta/#|--grafica y --csv no van con --headless"
    "--grafica mqtt://b/planta/# --retencion-conf r.conf|--retencion-conf no va con --grafica ni --csv"
    "--carpeta=|--carpeta"
    "--carpeta /proc/nada/x --csv|/proc/nada/x"
    "--headless --carpeta /dev/null|/dev/null"
)
for caso in "${rechazados[@]}"; do
    argumentos=${caso%%|*}
    nombrado=${caso#*|}
    # shellcheck disable=SC2086 # the arguments are split on purpose
    corre "$programa" $argumentos
    if [ "$rc" -ne 2 ]; then
        falla "$argumentos: exit code $rc"
    elif [ -n "$out" ]; then
        falla "$argumentos: printed on standard output: $out"
    elif [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ]; then
        falla "$argumentos: not one line: $err"
    elif [[ "$err" != "serialkivo: "*"$nombrado"* ]]; then
        falla "$argumentos: does not name '$nombrado': $err"
    else
        bien "$argumentos: $err"
    fi
done

# A password written into --mqtt's address is refused without being repeated: the command line
# is for every user of the machine to read, the error may reach a log.
corre "$programa" --headless --mqtt mqtt://ana:s3creto@broker
if [ "$rc" -eq 2 ] && [ -z "$out" ] && ! grep -q s3creto <<<"$err" &&
    [[ "$err" == "serialkivo: valor no válido para --mqtt: la dirección no lleva usuario ni clave"* ]]; then
    bien "--mqtt with a password: $err"
else
    falla "--mqtt with a password: exit code $rc, stderr: $err"
fi

# So is one written into the address of a live chart.
corre "$programa" --grafica 'mqtt://ana:s3creto@broker/planta/#'
if [ "$rc" -eq 2 ] && [ -z "$out" ] && ! grep -q s3creto <<<"$err" &&
    [[ "$err" == "serialkivo: dirección no válida para --grafica: la dirección no lleva usuario ni clave"* ]]; then
    bien "--grafica mqtt:// with a password: $err"
else
    falla "--grafica mqtt:// with a password: exit code $rc, stderr: $err"
fi

# --list-ports: the system's devices, then each COM name and where its device comes from.
mkdir "$carpeta/puertos"
touch "$carpeta/adaptador"
ln -s /dev/null "$carpeta/puertos/COM1"
ln -s /dev/null "$carpeta/puertos/COM2"
corre env KIVO_PORT_DIR="$carpeta/puertos" "$programa" --list-ports \
    --port COM1="$carpeta/adaptador" --port=COM20=/nonexistent/ttyUSB9
esperadas=(
    "  COM1  $carpeta/adaptador (--port)"
    "  COM2  /dev/null (KIVO_PORT_DIR)"
    "  COM3  $carpeta/puertos/COM3 (KIVO_PORT_DIR, no existe)"
    "  COM20 /nonexistent/ttyUSB9 (--port, no existe)"
)
if [ "$rc" -ne 0 ] || [ -n "$err" ]; then
    falla "--list-ports: exit code $rc, stderr: $err"
elif ! grep -qx "Dispositivos serie del sistema:" "$carpeta/out" ||
    ! grep -qx "Nombres COM:" "$carpeta/out" ||
    [ "$(grep -c '^  COM[0-9]' "$carpeta/out")" -ne 20 ]; then
    falla "--list-ports: not the two lists: $out"
else
    ok=1
    for linea in "${esperadas[@]}"; do
        grep -qxF -- "$linea" "$carpeta/out" || { falla "--list-ports: no line '$linea' in: $out"; ok=0; }
    done
    [ "$ok" -eq 1 ] && bien "--list-ports with --port and KIVO_PORT_DIR"
fi

corre env -u KIVO_PORT_DIR "$programa" --list-ports
linea=$(grep '^  COM4 ' "$carpeta/out")
if [ "$rc" -eq 0 ] && [[ "$linea" == "  COM4  /dev/ttyS3 (predeterminado"* ]]; then
    bien "--list-ports without KIVO_PORT_DIR: $linea"
else
    falla "--list-ports without KIVO_PORT_DIR: exit code $rc, COM4 line '$linea'"
fi

# The chart, CSV and retention options are documented where an operator looks: the sources of the
# manual pages (the English reference and the Spanish guide) and the README, beside --help above.
raiz=$(cd "$(dirname "$0")/.." && pwd)
for documento in docs/serialkivo.1.md docs/manual.es.md README.md; do
    faltan=()
    for palabra in grafica salida tamano csv desde hasta campos retencion-conf; do
        patron=${palabra//-/'(\\-|-)'} # a manual page writes a hyphen as \-
        grep -qE -- "(\\\\-\\\\-|--)$patron" "$raiz/$documento" || faltan+=("--$palabra")
    done
    if [ ${#faltan[@]} -eq 0 ]; then bien "$documento lists the chart options"; else falla "$documento does not list: ${faltan[*]}"; fi
done
# And so are the MQTT options (a page written in roff would write each "-" as "\-").
for documento in docs/serialkivo.1.md docs/manual.es.md README.md; do
    faltan=()
    for opcion in mqtt mqtt-conf mqtt-nombre sin-mqtt; do
        grep -qE -- "--$opcion([^a-z-]|$)" "$raiz/$documento" ||
            grep -qF -- "\-\-${opcion//-/\\-}" "$raiz/$documento" || faltan+=("--$opcion")
    done
    if [ ${#faltan[@]} -eq 0 ]; then bien "$documento lists the MQTT options"; else falla "$documento does not list: ${faltan[*]}"; fi
done
# The user's puertos.conf maps a name for every start; a bad line is named with its file and line.
mkdir -p "$carpeta/config/serialkivo"
printf '# taller\nCOM4=%s\nCOM30=/dev/ttyUSB1\n' "$carpeta/adaptador" \
    >"$carpeta/config/serialkivo/puertos.conf"
corre env -u KIVO_PORT_DIR "$programa" --list-ports --port COM5=/dev/null
archivo="$carpeta/config/serialkivo/puertos.conf"
esperadas=(
    "  COM4  $carpeta/adaptador ($archivo:2)"
    "  COM5  /dev/null (--port)"
    " Archivo $archivo, línea 3: COM30 fuera de COM1..COM20; se ignora"
)
ok=1
for linea in "${esperadas[@]}"; do
    grep -qxF -- "$linea" "$carpeta/out" || { falla "--list-ports with puertos.conf: no line '$linea' in: $out"; ok=0; }
done
[ "$rc" -eq 0 ] && [ "$ok" -eq 1 ] && bien "--list-ports with the user's puertos.conf"
# Without XDG_CONFIG_HOME the user's file is ~/.config/serialkivo/puertos.conf.
mkdir -p "$carpeta/casa/.config/serialkivo"
echo "COM6=/dev/null" >"$carpeta/casa/.config/serialkivo/puertos.conf"
corre env -u KIVO_PORT_DIR -u XDG_CONFIG_HOME HOME="$carpeta/casa" "$programa" --list-ports
linea=$(grep '^  COM6 ' "$carpeta/out")
if [ "$linea" = "  COM6  /dev/null ($carpeta/casa/.config/serialkivo/puertos.conf:1)" ]; then
    bien "puertos.conf under ~/.config without XDG_CONFIG_HOME"
else
    falla "puertos.conf under ~/.config: COM6 line '$linea'"
fi

echo "$pasados passed, $fallos failed"
[ "$fallos" -eq 0 ]
