#!/usr/bin/env bash
# The Debian package as tools/paquete.sh builds it: from a build of the programs alone (no
# tests, no benchmarks), with the dependencies dpkg-shlibdeps finds, a real maintainer, the
# manual pages, the icon, the copyright file and the changelog; lintian reports no error and no
# warning (a tag we accept would be overridden, with its reason, in the package itself).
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
    ./usr/share/man/man1/kivosim.1.gz ./usr/share/doc/serialkivo/copyright \
    ./usr/share/doc/serialkivo/changelog.gz; do
    grep -qxF -- "$f" <<<"$contenido" || faltan+=("$f")
done
if [ ${#faltan[@]} -eq 0 ]; then bien "files"; else falla "missing from the package: ${faltan[*]}"; fi

depende=$(dpkg-deb -f "$deb" Depends)
case "$depende" in
    *libc6*libqt6core6*libqt6serialport6*libqt6widgets6*) bien "Depends: $depende" ;;
    *) falla "Depends not found by shlibdeps: $depende" ;;
esac
responsable=$(dpkg-deb -f "$deb" Maintainer)
case "$responsable" in
    *example* | *Seed* | "") falla "placeholder maintainer: $responsable" ;;
    *"<"*@*">") bien "Maintainer: $responsable" ;;
    *) falla "maintainer without an address: $responsable" ;;
esac
if grep -qx 'Icon=serialkivo' "$raiz/tools/paquete/serialkivo.desktop"; then
    bien "the menu entry names the icon"
else
    falla "the menu entry does not name the serialkivo icon"
fi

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
