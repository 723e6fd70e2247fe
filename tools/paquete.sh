#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a Release build of the two programs alone: no tests and no
# benchmarks are built for it. Prints the package's path.
#   tools/paquete.sh [BUILD-FOLDER]     (default build/paquete)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$raiz/build/paquete}
. "$raiz/tools/paquetes.sh"
kivo_instala_paquetes "${KIVO_PAQUETES_BASE[@]}" "${KIVO_PAQUETES_PAQUETE[@]}" >&2
cmake -S "$raiz" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKIVO_BENCH=OFF \
    >/dev/null
# What ./run builds: cpack and cmake --install need nothing more.
cmake --build "$dir" -j"$(nproc)" --target kivo_instalable >/dev/null
rm -f "$dir"/serialkivo_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/serialkivo_*.deb
