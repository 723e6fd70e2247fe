# SPDX-License-Identifier: GPL-3.0-or-later
# One line per step for ./run and ./test: what is being done now, and CMake's percentage while
# it builds. The commands' own output goes to a log file under build/, named when a step fails.
# Sourced; the caller sets kivo_registro to the log file.

# On standard error, so that what the program prints (./run --list-ports) stays alone on
# standard output.
kivo_paso() { printf 'serialkivo: %s\n' "$*" >&2; }

# Runs a command with its output into the log; on failure names the log and shows its end.
kivo_registra() {
    local descripcion=$1
    shift
    kivo_paso "$descripcion"
    if ! "$@" >>"$kivo_registro" 2>&1; then
        kivo_paso "failed: $descripcion; the whole output is in $kivo_registro, its end:"
        tail -n 25 "$kivo_registro" >&2
        return 1
    fi
}

# A build: its lines go to the log, and the percentage Make prints is shown as it grows, on one
# line rewritten in place at a terminal, at every tenth otherwise.
kivo_construye() {
    local descripcion=$1
    shift
    kivo_paso "$descripcion"
    local linea por=-1 mostrado=-10 rc
    set +e
    "$@" 2>&1 | {
        while IFS= read -r linea; do
            printf '%s\n' "$linea" >>"$kivo_registro"
            [[ $linea =~ ^\[\ *([0-9]+)%\] ]] || continue
            por=${BASH_REMATCH[1]}
            if [ -t 2 ]; then
                printf '\rserialkivo:   %3d %%' "$por" >&2
            elif [ $((por / 10)) -gt $((mostrado / 10)) ]; then
                printf 'serialkivo:   %3d %%\n' "$por" >&2
                mostrado=$por
            fi
        done
        if [ -t 2 ] && [ "$por" -ge 0 ]; then printf '\n' >&2; fi
        true
    }
    rc=${PIPESTATUS[0]}
    set -e
    if [ "$rc" -ne 0 ]; then
        kivo_paso "failed: $descripcion; the whole output is in $kivo_registro, its end:"
        grep -E 'error|Error' "$kivo_registro" | tail -n 15 >&2
        return 1
    fi
}
