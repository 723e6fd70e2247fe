# SPDX-License-Identifier: GPL-3.0-or-later
# Shell helpers for driving the real window under a virtual X server; sourced by
# tests/ventana_real.sh and tools/captura.sh. The sourcing script defines
#   kivo_falla MESSAGE   how a failure ends it (print and exit non-zero)
#   kivo_vive            optional: fails when something it watches has died (default: nothing)

# kivo_espera SECONDS "what" COMMAND...: polls COMMAND until it succeeds, failing after SECONDS.
kivo_espera() {
    local segundos=$1 que=$2
    shift 2
    local limite=$((SECONDS + segundos))
    until "$@"; do
        [ $SECONDS -lt $limite ] || kivo_falla "timed out after $segundos s waiting for $que"
        if declare -F kivo_vive >/dev/null; then kivo_vive "$que"; fi
        sleep 0.05
    done
}

# kivo_inicia_x TMPDIR: starts Xvfb on a free display, exports DISPLAY, sets KIVO_PID_XVFB.
kivo_inicia_x() {
    local tmp=$1
    exec 3>"$tmp/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$tmp/xvfb.out" 2>&1 &
    KIVO_PID_XVFB=$!
    exec 3>&-
    kivo_espera 30 "X server" grep -qE '^[0-9]+$' "$tmp/display"
    export DISPLAY=":$(cat "$tmp/display")"
    kivo_espera 30 "X server answering" xdotool getdisplaygeometry >/dev/null
}

# kivo_inicia_programa PROGRAM WORKDIR PORTDIR TMPDIR: starts the program on the X server in
# WORKDIR with COM names from PORTDIR, output to TMPDIR/prog.out; sets KIVO_PID_PROG.
kivo_inicia_programa() {
    local programa=$1 trabajo=$2 puertos=$3 tmp=$4
    mkdir -p "$tmp/xdg"
    chmod 700 "$tmp/xdg"
    (
        cd "$trabajo"
        export KIVO_PORT_DIR="$puertos" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/xdg"
        exec "$programa"
    ) >"$tmp/prog.out" 2>&1 &
    KIVO_PID_PROG=$!
}

# kivo_ventana: the id of the program's visible window (waits up to 30 s); empty if none.
kivo_ventana() {
    timeout 30 xdotool search --sync --onlyvisible --name '^Zavivudez Serial KIVO' | head -n 1
}
