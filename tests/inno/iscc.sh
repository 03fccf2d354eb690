#!/usr/bin/env bash
# Inno Setup's compiler, ISCC.exe, under Wine, on one script:
#
#   iscc.sh SCRIPT [OPTION...]
#
# ISCC names ISCC.exe, ISCC_PREFIX the Wine prefix it runs in (the fixture
# inno.prefix makes it). It runs in SCRIPT's folder, so that the script's own
# relative paths hold; an OPTION that names a path names it as Windows
# programs under Wine do (Z:\...). Its messages go to standard output, and its
# exit status is ISCC's: 0 compiled, 1 bad options, 2 the compile failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../tools/wine/wine-session.sh
. "$here/../../tools/wine/wine-session.sh"
: "${ISCC:?names ISCC.exe}" "${ISCC_PREFIX:?names the Wine prefix of ISCC.exe}"
[ -f "$(wine_prefix_ready_mark "$ISCC_PREFIX")" ] || {
    echo "iscc.sh: no Wine prefix in $ISCC_PREFIX (the fixture inno.prefix makes it)" >&2
    exit 2
}
use_wine_prefix "$ISCC_PREFIX"
script=$1
shift
cd "$(dirname "$script")"
# ISCC needs no screen; it writes its lines with CR LF.
timeout 120 wine "$ISCC" /Q "$@" "$(basename "$script")" </dev/null 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
