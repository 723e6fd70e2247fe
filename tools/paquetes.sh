# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the program and the tests need, when missing.
# Sourced by ./run and ./test; works as root on a fresh Debian machine, without prompts.
kivo_instala_paquetes() {
    local faltan=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltan+=("$p")
    done
    [ ${#faltan[@]} -eq 0 ] && return 0
    echo "Installing: ${faltan[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
}

# pandoc makes the manual pages from the documents of docs/ when the program is built.
KIVO_PAQUETES_BASE=(cmake make g++ pkg-config qt6-base-dev qt6-serialport-dev libgl-dev zlib1g-dev
                    qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
                    fonts-dejavu-core fonts-liberation qt6-qpa-plugins qt6-translations-l10n
                    libmosquitto-dev libssl-dev pandoc)
# The Debian package (tools/paquete.sh): dpkg-shlibdeps finds its dependencies, file tells it
# which files are programs.
KIVO_PAQUETES_PAQUETE=(dpkg-dev file)
# systemd-container and mmdebstrap: the package's service started in a container (contenedor.sh).
# mosquitto, mosquitto-clients and openssl: a broker of the tests' own, its subscriber, and the
# certificates of its TLS listener. clang and libclang-rt-14-dev (its sanitizers' and libFuzzer's
# runtimes, only recommended by clang): the sanitizer build and the fuzzers.
KIVO_PAQUETES_PRUEBAS=(mosquitto mosquitto-clients openssl clang-format git systemd systemd-container mmdebstrap xvfb xfonts-base xauth xdotool x11-utils clang libclang-rt-14-dev libbenchmark-dev
                       libgtest-dev "${KIVO_PAQUETES_PAQUETE[@]}" lintian)
# For tools/captura.sh, the window picture of the documentation.
KIVO_PAQUETES_CAPTURA=(xvfb xdotool imagemagick)
# For ./run --demo: a broker of the demo's own, and mosquitto_sub to read what is published.
KIVO_PAQUETES_DEMO=(mosquitto mosquitto-clients)
