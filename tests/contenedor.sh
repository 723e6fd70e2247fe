#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built Debian package installed in a container that boots a real systemd, and its service
# started for real on a pseudo-terminal of the host seen as /dev/ttyKIVO0: the lines written on
# the host reach the day's file, a second program is refused the device while the service holds
# it, a stop keeps every complete line, the unit's device rules let a USB serial adapter
# through that appears after the start, and the service killed with SIGKILL records again once
# systemd has started it again. Needs root, systemd-nspawn, mmdebstrap and the network
# (once: the container's root is kept under the build folder). Exit code 77 (skipped) with the
# reason when the machine cannot do it.
#   contenedor.sh PACKAGE-BUILD-FOLDER CACHE-FOLDER
set -u
raiz_fuentes=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
cache=$2
fallos=0
pasados=0
falla() { echo "FAIL: $*"; fallos=$((fallos + 1)); }
bien() { echo "ok: $*"; pasados=$((pasados + 1)); }
salta() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || salta "not root: booting a container needs root"
for programa in systemd-nspawn mmdebstrap nsenter python3; do
    command -v "$programa" >/dev/null || salta "$programa is not installed"
done

deb=$("$raiz_fuentes/tools/paquete.sh" "$dir" 2>/dev/null) || { echo "FAIL: no package"; exit 1; }
echo "package: $deb"

# The container's root: systemd and the package's dependencies, made once and kept. The list of
# what it holds is its key: a package that depends on something else makes a new one.
incluir="systemd,systemd-sysv,dbus,$(dpkg-deb -f "$deb" Depends |
    sed 's/([^)]*)//g; s/|[^,]*//g; s/ //g')"
raiz=$cache/raiz
if [ "$(cat "$raiz/.kivo-incluidos" 2>/dev/null)" != "$incluir" ]; then
    echo "making the container's root (mmdebstrap bookworm: $incluir)"
    rm -rf "$raiz" "$raiz.tmp"
    mkdir -p "$cache"
    if ! timeout 900 mmdebstrap --variant=minbase --include="$incluir" bookworm "$raiz.tmp" \
        >"$cache/mmdebstrap.log" 2>&1; then
        rm -rf "$raiz.tmp"
        salta "mmdebstrap could not make the root (no network?): $(tail -n 3 "$cache/mmdebstrap.log")"
    fi
    echo "$incluir" >"$raiz.tmp/.kivo-incluidos"
    mv "$raiz.tmp" "$raiz"
fi

tmp=$(mktemp -d)
nspawn=
pty_pid=
termina() {
    if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
        kill -TERM "$nspawn" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$nspawn" 2>/dev/null
    fi
    [ -n "$pty_pid" ] && kill "$pty_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap termina EXIT

# The device: a pseudo-terminal of the host, driven by pty_anfitrion.py.
coproc PTY { exec python3 "$raiz_fuentes/tests/pty_anfitrion.py"; }
pty_pid=$PTY_PID
read -r -t 10 esclavo <&"${PTY[0]}" || { echo "FAIL: no pseudo-terminal"; exit 1; }
# A serial device as the system hands it over: group dialout, read and write for the group.
chgrp dialout "$esclavo" && chmod 660 "$esclavo"
dispositivo() {
    echo "$*" >&"${PTY[1]}"
    local r
    read -r -t 30 r <&"${PTY[0]}" && [ "$r" = ok ]
}

cp "$deb" "$tmp/serialkivo.deb"
# The root stays as it is: the container writes into a layer that goes with it (--volatile).
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -D "$raiz" --volatile=overlay --boot \
    --register=no --keep-unit --private-network --system-call-filter=bpf \
    --bind="$esclavo:/dev/ttyKIVO0" --bind-ro="$tmp/serialkivo.deb:/root/serialkivo.deb" \
    </dev/null >"$tmp/nspawn.log" 2>&1 &
nspawn=$!

# Its PID 1: the process under systemd-nspawn that is 1 in its own namespace.
pid1=
for _ in $(seq 100); do
    for p in $(pgrep -P "$nspawn"); do
        grep -qE '^NSpid:.*\s1$' "/proc/$p/status" 2>/dev/null && pid1=$p
    done
    [ -n "$pid1" ] && break
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.1
done
[ -n "$pid1" ] || { echo "FAIL: the container did not start"; cat "$tmp/nspawn.log"; exit 1; }
dentro() { timeout 60 nsenter -t "$pid1" -a "$@"; }
estado=
for _ in $(seq 60); do
    estado=$(dentro systemctl is-system-running --wait 2>&1) && break
    case "$estado" in degraded | running) break ;; esac
    sleep 1
done
echo "container booted: $estado"
if ! grep -q 'cgroup2' <<<"$(dentro stat -fc %T /sys/fs/cgroup)"; then
    salta "the container has no unified control group hierarchy: device rules cannot apply"
fi

if dentro dpkg -i /root/serialkivo.deb >"$tmp/dpkg.log" 2>&1; then
    bien "the package installs"
else
    falla "dpkg -i: $(tail -n 5 "$tmp/dpkg.log")"
fi

# fallas UNIT: how many times the unit's recorder has told it could not open its device.
fallas() { dentro journalctl -u "$1" --no-pager -o cat | grep -c 'Falla De Inicialización'; }
# espera_falla UNIT N: until the unit has told more than N failed opens (at most 10 s).
espera_falla() {
    local _
    for _ in $(seq 100); do [ "$(fallas "$1")" -gt "$2" ] && return 0; sleep 0.1; done
    return 1
}
dia() { dentro sh -c 'cat /var/lib/serialkivo/ttyKIVO0/SAL_*.Txt 2>/dev/null' | grep -c 'L[0-9]\{6\} kivo(13)'; }
espera_lineas() {
    local n=$1 _
    for _ in $(seq 150); do [ "$(dia)" -ge "$n" ] && return 0; sleep 0.2; done
    return 1
}

dentro systemctl start serialkivo@ttyKIVO0.service
if dentro systemctl is-active -q serialkivo@ttyKIVO0.service; then
    bien "serialkivo@ttyKIVO0.service started"
else
    falla "the service did not start: $(dentro journalctl -u serialkivo@ttyKIVO0 --no-pager | tail -n 5)"
fi
for _ in $(seq 100); do
    dentro journalctl -u serialkivo@ttyKIVO0 --no-pager -o cat | grep -q 'Inicializado OK' && break
    sleep 0.1
done
dispositivo lineas 1 200
if espera_lineas 200; then bien "200 lines written on the host are in the day's file"; else
    falla "the day's file holds $(dia) of 200 lines; the journal: $(dentro journalctl -u \
        serialkivo@ttyKIVO0 --no-pager -o cat | tail -n 5)"; fi
registros=$(dentro journalctl -u serialkivo@ttyKIVO0 --no-pager -o cat | grep -c 'kivo(13)')
[ "$registros" -eq 0 ] && bien "the journal has the state changes only" ||
    falla "the journal has $registros records"

# A second program on the same device is refused while the service holds it.
segundo=$(dentro sh -c 'cd /tmp && timeout 3 serialkivo --headless --port COM1=/dev/ttyKIVO0' 2>&1)
if grep -q 'Falla De Inicialización' <<<"$segundo" && ! grep -q 'Inicializado OK' <<<"$segundo"; then
    bien "a second program is refused: $(grep 'Dispositivo' <<<"$segundo" | head -n 1)"
else
    falla "a second program was not refused: $(head -n 3 <<<"$segundo")"
fi

# Stopped with lines still arriving and one incomplete: every complete line is kept.
dispositivo lineas 201 300
dispositivo texto L000501 incompleta
dentro systemctl stop serialkivo@ttyKIVO0.service
if [ "$(dia)" -eq 500 ]; then bien "systemctl stop keeps all 500 complete lines"; else
    falla "after systemctl stop the day's file holds $(dia) of 500 lines"; fi

# The port's events beside the data: the start, the open, and the end at the stop.
eventos=$(dentro sh -c 'cat /var/lib/serialkivo/ttyKIVO0/EVENTOS_*.Txt')
if grep -q ' Programa iniciado' <<<"$eventos" && grep -q ' Puerto COM1 Inicializado OK' \
    <<<"$eventos" && [[ "$(tail -n 1 <<<"$eventos")" == *" Programa terminado"* ]]; then
    bien "the events file tells the start, the open and the end"
else
    falla "the events file: $eventos"
fi
# The system's retention rule, followed at the next start inside the sandbox: an old day is
# compressed there. The day's file is the service's own, last written on its day, as the
# recorder leaves one (retention keeps a file's owner and never touches one written within the
# last day).
dentro sh -c 'mkdir -p /etc/serialkivo && echo comprimir_despues_de_dias=1 \
    >/etc/serialkivo/retencion.conf && printf " 9:05:07 T=21.5(13)\r\n" \
    >/var/lib/serialkivo/ttyKIVO0/SAL_20200101.Txt &&
    chown --reference=/var/lib/serialkivo/ttyKIVO0 /var/lib/serialkivo/ttyKIVO0/SAL_20200101.Txt &&
    touch -d "2020-01-01 09:05:08" /var/lib/serialkivo/ttyKIVO0/SAL_20200101.Txt'

# A device that appears after the service started is recorded: the node is taken away (kept
# aside in a bind mount), the service started, and the node put back.
dentro sh -c 'touch /run/kivo-aparte && mount --bind /dev/ttyKIVO0 /run/kivo-aparte &&
    umount /dev/ttyKIVO0 && rm -f /dev/ttyKIVO0'
sin_nodo=$(fallas serialkivo@ttyKIVO0)
dentro systemctl start serialkivo@ttyKIVO0.service
espera_falla serialkivo@ttyKIVO0 "$sin_nodo" || echo "note: no failed open told before the node came back"
dentro sh -c 'touch /dev/ttyKIVO0 && mount --bind /run/kivo-aparte /dev/ttyKIVO0'
dispositivo lineas 501 100
if espera_lineas 600; then bien "a device that appears after the start is recorded"; else
    falla "a device that appears after the start: the day's file holds $(dia) of 600 lines"; fi
comprimido=$(dentro sh -c 'ls /var/lib/serialkivo/ttyKIVO0/SAL_20200101.Txt*; zcat \
    /var/lib/serialkivo/ttyKIVO0/SAL_20200101.Txt.gz')
if [ "$comprimido" = "$(printf '/var/lib/serialkivo/ttyKIVO0/SAL_20200101.Txt.gz\n 9:05:07 T=21.5(13)\r')" ] &&
    dentro journalctl -u serialkivo@ttyKIVO0 --no-pager -o cat | grep -q 'Archivo SAL_20200101.Txt comprimido ('; then
    bien "the service compresses an old day by /etc/serialkivo/retencion.conf"
else
    falla "retention in the service: $comprimido"
fi
dentro systemctl stop serialkivo@ttyKIVO0.service

# A USB serial adapter that appears after the start: a ttyUSB node (no driver behind it) made
# once the service runs. The service's control group may open it when its rule lets it through
# ("no such device") and not when it does not ("operation not permitted").
dentro systemctl start serialkivo@ttyUSB0.service
espera_falla serialkivo@ttyUSB0 0 || echo "note: no failed open told before the node was made"
dentro mknod -m 660 /dev/ttyUSB0 c 188 0
grupo=$(dentro systemctl show -P ControlGroup serialkivo@ttyUSB0.service)
prueba=$(dentro sh -c "echo \$\$ >/sys/fs/cgroup$grupo/cgroup.procs && exec 3<>/dev/ttyUSB0" 2>&1)
case "$prueba" in
    *"No such device"*) bien "an adapter that appears after the start is let through: $prueba" ;;
    *) falla "an adapter that appears after the start: $prueba" ;;
esac
# The same check sees a refusal: a device no rule names.
dentro mknod -m 660 /dev/kivo-otro c 240 0
prueba=$(dentro sh -c "echo \$\$ >/sys/fs/cgroup$grupo/cgroup.procs && exec 3<>/dev/kivo-otro" 2>&1)
case "$prueba" in
    *"not permitted"*) bien "a device no rule names is refused: $prueba" ;;
    *) falla "a device no rule names: $prueba" ;;
esac

# --- A recorder killed with SIGKILL (the exclusive use dies with the process) ---
# The service's program killed outright: systemd starts it again after RestartSec, and the new
# one opens the device (nothing the killed one held keeps it out: no exclusive-use flag, no
# lock) and records the lines written afterwards.
diario() { dentro journalctl -u serialkivo@ttyKIVO0 --no-pager -o cat; }
dentro systemctl start serialkivo@ttyKIVO0.service
abiertos=0
for _ in $(seq 100); do
    abiertos=$(diario | grep -c 'Inicializado OK')
    [ "$(dentro systemctl show -P MainPID serialkivo@ttyKIVO0.service)" != 0 ] &&
        [ "$abiertos" -gt 0 ] && break
    sleep 0.1
done
dentro systemctl kill --signal=KILL --kill-whom=main serialkivo@ttyKIVO0.service
for _ in $(seq 150); do
    [ "$(diario | grep -c 'Inicializado OK')" -gt "$abiertos" ] && break
    sleep 0.2
done
dispositivo lineas 601 100
if espera_lineas 700 && [ "$(dentro systemctl show -P NRestarts serialkivo@ttyKIVO0.service)" -ge 1 ]; then
    bien "killed with SIGKILL, the service starts again and records: $(diario | grep -c 'Inicializado OK') opens"
else
    falla "after SIGKILL the day's file holds $(dia) of 700 lines; the journal: $(diario | tail -n 4)"
fi
dentro systemctl stop serialkivo@ttyKIVO0.service

# The recorder that publishes (serialkivo-mqtt@) against a Mosquitto broker of the host, run in
# the container's network (it has no other): every record of the day's file reaches a
# subscriber, the state is retained and the last will marks the instance "fuera de línea" once
# it stops. The password is readable by root alone and reaches the service as a credential; the
# recorder that does not publish (serialkivo@) never reads the settings.
if command -v mosquitto >/dev/null && command -v mosquitto_passwd >/dev/null &&
    command -v mosquitto_sub >/dev/null; then
    mq=$tmp/mqtt
    mkdir -p "$mq"
    mosquitto_passwd -c -b "$mq/claves" kivo s3creto-kivo
    printf '%s\n' "listener 18883 127.0.0.1" "allow_anonymous false" "password_file $mq/claves" \
        "user root" "log_dest file $mq/broker.log" >"$mq/mosquitto.conf"
    nsenter -t "$pid1" -n mosquitto -c "$mq/mosquitto.conf" &
    broker=$!
    for _ in $(seq 50); do grep -q ' running' "$mq/broker.log" 2>/dev/null && break; sleep 0.1; done
    nsenter -t "$pid1" -n stdbuf -oL mosquitto_sub -h 127.0.0.1 -p 18883 -u kivo -P s3creto-kivo \
        -q 1 -t 'planta/#' -v >"$mq/sub.txt" 2>&1 &
    suscriptor=$!
    dentro sh -c 'mkdir -p /etc/serialkivo &&
        printf "servidor=mqtt://127.0.0.1:18883\nprefijo=planta\nusuario=kivo\nclave_archivo=mqtt.clave\n" \
            >/etc/serialkivo/mqtt.conf'
    # Without the password's file the unit does not start: its assertion fails, before systemd
    # would fail to hand the file over.
    arranque=$(dentro systemctl start serialkivo-mqtt@ttyKIVO0.service 2>&1)
    if [ "$(dentro systemctl show -P AssertResult serialkivo-mqtt@ttyKIVO0.service)" = no ] &&
        grep -q 'Assertion failed' <<<"$arranque"; then
        bien "without /etc/serialkivo/mqtt.clave the unit does not start: $arranque"
    else
        falla "without the password's file: $arranque $(dentro systemctl status serialkivo-mqtt@ttyKIVO0 --no-pager | head -n 5)"
    fi
    dentro sh -c 'umask 077 && echo s3creto-kivo >/etc/serialkivo/mqtt.clave'
    maquina=$(dentro hostname -s)
    tema="planta/$maquina/ttyKIVO0"
    publicados() { grep -c "^$tema/registro .*L[0-9]\{6\} kivo(13)" "$mq/sub.txt"; }
    dentro systemctl start serialkivo-mqtt@ttyKIVO0.service
    if dentro systemctl is-active -q serialkivo-mqtt@ttyKIVO0.service; then
        bien "serialkivo-mqtt@ttyKIVO0.service started"
    else
        falla "the publishing service did not start: $(dentro journalctl -u serialkivo-mqtt@ttyKIVO0 --no-pager | tail -n 5)"
    fi
    antes=$(dia)
    dispositivo lineas $((antes + 1)) 50
    total=0
    for _ in $(seq 150); do
        total=$(dia)
        [ "$total" -ge $((antes + 50)) ] && [ "$(publicados)" -ge "$total" ] && break
        sleep 0.2
    done
    if [ "$total" -ge $((antes + 50)) ] && [ "$(publicados)" -eq "$total" ]; then
        bien "every record of the day's file ($total) reached the subscriber"
    else
        falla "the subscriber has $(publicados) of the $total records; the journal: $(dentro journalctl \
            -u serialkivo-mqtt@ttyKIVO0 --no-pager -o cat | tail -n 5)"
    fi
    diario=$(dentro journalctl -u serialkivo-mqtt@ttyKIVO0 --no-pager -o cat)
    if grep -q 'MQTT conectado a mqtt://127.0.0.1:18883' <<<"$diario" &&
        grep -qxF "$tema/estado {\"estado\":\"en línea\",\"puerto\":\"abierto\"}" "$mq/sub.txt"; then
        bien "the journal says it connected; the state is \"en línea\", port \"abierto\""
    else
        falla "connection or state not told: $(grep estado "$mq/sub.txt") $(tail -n 3 <<<"$diario")"
    fi
    grep -q s3creto-kivo <<<"$diario" && falla "the password reached the journal" ||
        bien "the password is not in the journal"
    dentro systemctl stop serialkivo-mqtt@ttyKIVO0.service
    for _ in $(seq 50); do tail -n 1 "$mq/sub.txt" | grep -q 'fuera de línea' && break; sleep 0.1; done
    if tail -n 1 "$mq/sub.txt" | grep -qxF "$tema/estado {\"estado\":\"fuera de línea\"}"; then
        bien "stopped: the last will marks it \"fuera de línea\""
    else
        falla "stopped, the state is: $(grep estado "$mq/sub.txt" | tail -n 1)"
    fi
    # The recorder that does not publish ignores the settings: no network, not a word of MQTT.
    dentro systemctl start serialkivo@ttyKIVO0.service
    for _ in $(seq 50); do
        dentro journalctl -u serialkivo@ttyKIVO0 --no-pager -o cat | grep -q 'Inicializado OK' && break
        sleep 0.1
    done
    dentro systemctl stop serialkivo@ttyKIVO0.service
    if dentro journalctl -u serialkivo@ttyKIVO0 --no-pager -o cat | grep -q MQTT; then
        falla "serialkivo@ read mqtt.conf: $(dentro journalctl -u serialkivo@ttyKIVO0 --no-pager -o cat | grep MQTT)"
    else
        bien "serialkivo@ publishes nothing beside /etc/serialkivo/mqtt.conf"
    fi
    kill "$suscriptor" "$broker" 2>/dev/null
    wait "$suscriptor" "$broker" 2>/dev/null
else
    echo "SKIP: the publishing service (mosquitto and mosquitto-clients are not installed)"
fi

echo "$pasados passed, $fallos failed"
[ "$fallos" -eq 0 ]
