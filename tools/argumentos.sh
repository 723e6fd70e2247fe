# SPDX-License-Identifier: GPL-3.0-or-later
# The start the tools/ scripts that run a build share; sourced right after `set -euo pipefail`.

# kivo_argumentos COUNT USAGE ARGS...: unless there are COUNT arguments, prints
# "usage: SCRIPT USAGE" and exits 2; otherwise sets raiz (the top of the source tree) and
# build (the first argument, the build folder, as an absolute path).
kivo_argumentos() {
    local cuantos=$1 uso=$2
    shift 2
    if [ $# -ne "$cuantos" ]; then
        echo "usage: $0 $uso" >&2
        exit 2
    fi
    raiz=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    build=$(cd "$1" && pwd)
}
