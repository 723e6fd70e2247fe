#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file of the repository says its licence in its first lines, as the SPDX line
# "SPDX-License-Identifier: GPL-3.0-or-later", and the licence's text is at the top.
#   licencia.sh SOURCE-FOLDER
set -u
raiz=$1
cd "$raiz" || exit 1
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "skipped: $raiz is not a git checkout"
    exit 77
fi
fallos=0
sin=()
while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    head -n 3 "$f" | grep -qF 'SPDX-License-Identifier: GPL-3.0-or-later' || sin+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h' '*.sh' '*.py' '*.lua' '*CMakeLists.txt' run test .ci/run)
if [ ${#sin[@]} -eq 0 ]; then
    echo "ok: every source file carries the SPDX line"
else
    echo "FAIL: without the SPDX line: ${sin[*]}"
    fallos=$((fallos + 1))
fi
if grep -q 'GNU GENERAL PUBLIC LICENSE' LICENSE 2>/dev/null && grep -q 'Version 3, 29 June 2007' LICENSE; then
    echo "ok: LICENSE holds the GNU GPL version 3"
else
    echo "FAIL: LICENSE is not the GNU GPL version 3"
    fallos=$((fallos + 1))
fi
echo "$((2 - fallos)) passed, $fallos failed"
[ "$fallos" -eq 0 ]
