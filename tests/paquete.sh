#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as tools/paquete.sh builds it: from a build of the programs alone (no
# tests, no benchmarks), with the dependencies dpkg-shlibdeps finds, a real maintainer, the
# manual pages, the icon, the copyright file and the changelog; lintian reports no error and no
# warning (a tag we accept would be overridden, with its reason, in the package itself). Every
# path the installed files name (a unit's ExecStart=, the menu entry's Exec= and Icon=, the
# manual pages) is inside the package at that path, and systemd accepts both units as unpacked,
# each within its exposure score.
# cmake --install of the same build (what ./run builds) leaves the same files.
#   paquete.sh BUILD-FOLDER
set -u
raiz=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
fallos=0
pasados=0
falla() { echo "FAIL: $*"; fallos=$((fallos + 1)); }
bien() { echo "ok: $*"; pasados=$((pasados + 1)); }

if ! deb=$("$raiz/tools/paquete.sh" "$dir"); then
    echo "FAIL: tools/paquete.sh did not build the package"
    exit 1
fi
echo "package: $deb"

if [ -e "$dir/tests" ] || [ -e "$dir/bench" ]; then
    falla "the packaging build configured the tests or the benchmarks"
else
    bien "built without tests and benchmarks"
fi

contenido=$(dpkg-deb -c "$deb" | awk '{print $6}')
faltan=()
for f in ./usr/bin/serialkivo ./usr/bin/kivosim ./usr/share/applications/serialkivo.desktop \
    ./usr/share/icons/hicolor/scalable/apps/serialkivo.svg ./usr/share/man/man1/serialkivo.1.gz \
    ./usr/share/man/es/man1/serialkivo.1.gz ./usr/share/man/man1/kivosim.1.gz \
    ./usr/share/doc/serialkivo/manual.es.md ./usr/share/doc/serialkivo/copyright \
    ./usr/share/doc/serialkivo/changelog.gz ./usr/share/doc/serialkivo/README.md \
    ./usr/share/doc/serialkivo/ejemplos/Settings.Txt ./usr/share/doc/serialkivo/ejemplos/ComandosCNC.Txt \
    ./usr/share/doc/serialkivo/ejemplos/OpcionesCNC.Txt ./usr/share/doc/serialkivo/ejemplos/mqtt.conf \
    ./usr/share/doc/serialkivo/ejemplos/retencion.conf ./usr/share/doc/serialkivo/ejemplos/OpcionesCNC.grbl \
    ./usr/share/doc/serialkivo/ejemplos/pieza.nc; do
    grep -qxF -- "$f" <<<"$contenido" || faltan+=("$f")
done
if [ ${#faltan[@]} -eq 0 ]; then bien "files"; else falla "missing from the package: ${faltan[*]}"; fi

depende=$(dpkg-deb -f "$deb" Depends)
case "$depende" in
    *libc6*libqt6core6*libqt6serialport6*libqt6widgets6*) bien "Depends: $depende" ;;
    *) falla "Depends not found by shlibdeps: $depende" ;;
esac
# Publishing goes through the broker client library, found the same way.
case "$depende" in
    *libmosquitto1*) bien "depends on libmosquitto1" ;;
    *) falla "does not depend on libmosquitto1: $depende" ;;
esac
# What the window needs beyond its libraries: the display plugins, the captions' fonts and the
# toolkit's texts in Spanish.
for necesario in qt6-qpa-plugins fonts-liberation qt6-translations-l10n; do
    if grep -qE "(^|, )$necesario(,|$| )" <<<"$depende"; then
        bien "depends on $necesario"
    else
        falla "does not depend on $necesario: $depende"
    fi
done

# The package unpacked: each path its files name is there.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
arbol=$tmp/arbol
dpkg-deb -x "$deb" "$arbol"
nombrados=()
for unidad in "$arbol"/lib/systemd/system/*.service "$arbol"/usr/lib/systemd/system/*.service; do
    [ -e "$unidad" ] || continue
    while read -r ruta; do nombrados+=("x:${ruta#[-@:+!]}|${unidad#"$arbol"}"); done \
        < <(sed -n 's/^Exec[A-Za-z]*=\([^ ]*\).*/\1/p' "$unidad")
    while read -r pagina; do nombrados+=("m:$pagina|${unidad#"$arbol"}"); done \
        < <(grep -o 'man:[a-z0-9@._-]*([0-9])' "$unidad" | sed 's/^man://')
done
for entrada in "$arbol"/usr/share/applications/*.desktop; do
    # The entry's own Exec= and its actions' ones.
    while read -r orden; do
        [[ $orden == /* ]] || orden=/usr/bin/$orden
        nombrados+=("x:$orden|${entrada#"$arbol"}")
    done < <(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entrada")
    nombrados+=("i:$(sed -n 's/^Icon=//p' "$entrada")|${entrada#"$arbol"}")
done
for programa in "$arbol"/usr/bin/*; do nombrados+=("m:$(basename "$programa")(1)|/usr/bin"); done
[ ${#nombrados[@]} -ge 6 ] || falla "too few paths named: ${nombrados[*]}"
for n in "${nombrados[@]}"; do
    clase=${n%%:*}
    resto=${n#?:}
    valor=${resto%%|*}
    donde=${resto#*|}
    case "$clase" in
        x) [ -f "$arbol$valor" ] && [ -x "$arbol$valor" ] ;;
        m) seccion=${valor##*(}
           seccion=${seccion%)}
           [ -f "$arbol/usr/share/man/man$seccion/${valor%(*}.$seccion.gz" ] ;;
        i) compgen -G "$arbol/usr/share/icons/hicolor/*/apps/$valor.*" >/dev/null ;;
    esac && bien "$donde names $valor: in the package" ||
        falla "$donde names $valor: not in the package"
done

# systemd's own check of an instance of each unit as unpacked, with its own ExecStart, and its
# exposure score (1.2 at most for the recorder, 2.0 for the one that publishes): in a mount
# namespace of its own, the package's programs lie over the system's /usr/bin, and the
# package's units come first on the unit path.
for par in serialkivo@:12 serialkivo-mqtt@:20; do
    nombre=${par%%:*}
    umbral=${par##*:}
    unidad=$(find "$arbol" -path "*/systemd/system/$nombre.service" | head -n 1)
    if ! command -v systemd-analyze >/dev/null; then
        falla "systemd-analyze is not installed"
    elif [ -z "$unidad" ]; then
        falla "$nombre.service is not in the package"
    elif [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
        echo "skipped: systemd-analyze of the unpacked $nombre.service needs root (a mount namespace)"
    else
        carpeta_unidad=${unidad%/*}
        ln -s "$nombre.service" "$carpeta_unidad/${nombre}ttyUSB0.service"
        salida=$(SYSTEMD_UNIT_PATH="$carpeta_unidad:" SYSTEMD_LOG_LEVEL=warning unshare -m sh -c '
            mount -t overlay kivo -o lowerdir="$1/usr/bin:/usr/bin" /usr/bin &&
            systemd-analyze verify --man=no "$2/$3" &&
            systemd-analyze security --offline=true --threshold="$4" "$2/$3" >"$5"' - "$arbol" \
            "$carpeta_unidad" "${nombre}ttyUSB0.service" "$umbral" "$tmp/seguridad" 2>&1)
        rc=$?
        if [ "$rc" -eq 0 ] && [ -z "$salida" ]; then
            bien "systemd-analyze verify of the unpacked $nombre.service ($(grep '^ExecStart=' "$unidad"))"
            bien "$nombre.service: $(grep -o 'Overall exposure level.*' "$tmp/seguridad")"
        else
            falla "systemd-analyze of the unpacked $nombre.service (exit code $rc): $salida $(grep -o 'Overall exposure level.*' "$tmp/seguridad")"
        fi
        rm "$carpeta_unidad/${nombre}ttyUSB0.service"
    fi
done

# cmake --install of the same build, into a folder: it succeeds and leaves the package's files.
if DESTDIR=$tmp/instalado cmake --install "$dir" --prefix /usr >"$tmp/instalacion.txt" 2>&1; then
    (cd "$arbol" && find . -type f -o -type l | sort) >"$tmp/del_paquete"
    (cd "$tmp/instalado" && find . -type f -o -type l | sort) >"$tmp/instalados"
    if diff "$tmp/del_paquete" "$tmp/instalados" >"$tmp/diferencia"; then
        bien "cmake --install leaves the package's $(wc -l <"$tmp/instalados") files"
    else
        falla "cmake --install and the package differ: $(cat "$tmp/diferencia")"
    fi
else
    falla "cmake --install failed: $(tail -n 5 "$tmp/instalacion.txt")"
fi
responsable=$(dpkg-deb -f "$deb" Maintainer)
case "$responsable" in
    *example* | *Seed* | "") falla "placeholder maintainer: $responsable" ;;
    *"<"*@*">") bien "Maintainer: $responsable" ;;
    *) falla "maintainer without an address: $responsable" ;;
esac
entrada=$arbol/usr/share/applications/serialkivo.desktop
if grep -qx 'Icon=serialkivo' "$entrada"; then
    bien "the menu entry names the icon"
else
    falla "the menu entry does not name the serialkivo icon"
fi
# The menu of a Spanish desktop shows the entry in Spanish.
for clave in 'GenericName\[es\]' 'Comment\[es\]'; do
    if grep -qE "^$clave=.+" "$entrada"; then
        bien "the menu entry has $(grep -oE "^$clave" "$entrada")"
    else
        falla "the menu entry has no ${clave//\\/}"
    fi
done
# The example files are those the program reads: the settings file as the demo's, the licence
# named in the copyright file as the package's own.
if cmp -s "$arbol/usr/share/doc/serialkivo/ejemplos/Settings.Txt" "$raiz/docs/ejemplos/Settings.Txt" &&
    [ "$(head -c 12 "$arbol/usr/share/doc/serialkivo/ejemplos/Settings.Txt" | od -An -c | tr -d ' ')" = "9600,velocid" ]; then
    bien "the example Settings.Txt is shipped byte for byte"
else
    falla "the example Settings.Txt differs from docs/ejemplos/Settings.Txt"
fi
if grep -qx 'License: GPL-3.0+' "$arbol/usr/share/doc/serialkivo/copyright"; then
    bien "copyright: GPL-3.0+"
else
    falla "the copyright file names no GPL-3.0+ licence"
fi

# The manual pages as shipped, made from docs/ at build time: each renders without a warning of
# groff's (as lintian renders it, 120 columns wide), has the name line whatis indexes, says what
# its source says, and is gzipped without a name or a time stamp (the same sources give the same
# package); man finds the Spanish one for a Spanish locale. The Spanish page is the operator's
# guide, the English one the reference.
for par in "man1:NAME:docs/serialkivo.1.md" "es/man1:NOMBRE:docs/manual.es.md"; do
    carpeta=${par%%:*}
    resto=${par#*:}
    seccion=${resto%%:*}
    fuente=${resto#*:}
    pagina=$arbol/usr/share/man/$carpeta/serialkivo.1.gz
    [ -f "$pagina" ] || continue
    avisos=$(LC_ALL=C.UTF-8 MANWIDTH=120 MANROFFSEQ= man --warnings -E UTF-8 -l -Tutf8 -Z "$pagina" 2>&1 >/dev/null)
    texto=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$pagina" 2>/dev/null | col -b)
    cabecera=$(od -An -tx1 -j3 -N5 "$pagina" | tr -d ' ')
    # The page says what its source says: the first sentence of the source's description.
    frase=$(awk '/^# /{n++} n==3 && NF && !/^#/ {print; exit}' "$raiz/$fuente" |
        sed 's/\*\*//g; s/`//g; s/ *$//' | cut -c1-40)
    if [ -n "$avisos" ]; then
        falla "$carpeta/serialkivo.1.gz: man warns: $avisos"
    elif ! grep -qx "$seccion" <<<"$texto" || ! lexgrog "$pagina" >/dev/null 2>&1; then
        falla "$carpeta/serialkivo.1.gz: no $seccion section whatis finds: $(lexgrog "$pagina" 2>&1)"
    elif [ "$cabecera" != 0000000000 ]; then
        falla "$carpeta/serialkivo.1.gz: gzip header with a name or a time stamp ($cabecera)"
    elif [ -z "$frase" ] || ! grep -qF -- "$frase" <<<"$(tr -s ' \n' '  ' <<<"$texto")"; then
        falla "$carpeta/serialkivo.1.gz does not say what $fuente says: '$frase'"
    else
        bien "$carpeta/serialkivo.1.gz renders, whatis: $(lexgrog "$pagina" | cut -d'"' -f2)"
    fi
done
# (man -M would take the folder as it is; through MANPATH man adds the locale's folders.)
for par in es:es/man1 es_ES.UTF-8:es/man1 C:man1; do
    encontrada=$(MANPATH=$arbol/usr/share/man man -L "${par%%:*}" -w serialkivo 2>&1)
    if [ "$encontrada" = "$arbol/usr/share/man/${par#*:}/serialkivo.1.gz" ]; then
        bien "man in the locale ${par%%:*} shows ${par#*:}/serialkivo.1.gz"
    else
        falla "man in the locale ${par%%:*} finds $encontrada, not ${par#*:}/serialkivo.1.gz"
    fi
done

echo "lintian $(lintian --version | awk '{print $2}'):"
lintian --fail-on error,warning --info "$deb" >"$dir/lintian.txt" 2>&1
rc=$?
salida=$(grep -v 'running with root privileges' "$dir/lintian.txt")
[ -n "$salida" ] && printf '%s\n' "$salida"
if [ "$rc" -eq 0 ] && ! grep -q '^[EW]: ' <<<"$salida"; then
    bien "lintian: no error, no warning"
else
    falla "lintian (exit code $rc)"
fi

echo "$pasados passed, $fallos failed"
[ "$fallos" -eq 0 ]
