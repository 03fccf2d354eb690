#!/usr/bin/env bash
# tools/try-medium.sh, laid out as the package ships it, on a medium made from
# the example installer (examples/nsis/setup.nsi):
#
#   try_medium_test.sh CASE ARCH WORK WINDOWS_DIR TEMPLATE
#
# CASE is per-machine or per-user, a good medium whose every step must pass
# (with a newer medium for the last), or a broken one, whose failing step and
# its cause the tool must name, with status 1. ARCH is the prefix's kind,
# TEMPLATE a fresh prefix of that kind that the tool copies; WINDOWS_DIR holds
# the programs. Either way the medium is left as it was, and nothing is left
# of the tool's own in the temporary folder.
set -euo pipefail

case_name=$1 arch=$2 work=$3 windows=$4 template=$5
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fail() {
    echo "tools.$case_name: $*" >&2
    exit 1
}

# What the broken cases expect: the step that fails, then its cause.
declare -A failing=(
    [marker-not-2]='first start|the marker does not begin with "2"'
    [view64]='first start|the marker went to the 64-bit view'
    [restart-kept]='first start|Restart never cleared'
    [no-marker]='first start|the marker was never written'
    [waits-window]='first start|the installer waited for input'
)
marker=2.1.0 newer=2.2.0
options=()
edit=""
case $case_name in
    per-machine) ;;
    per-user) options=(-DPER_USER) ;;
    marker-not-2) marker=1.0.0 ;;
    # The mistake of "The 64-bit pitfall": every registry call in the 64-bit view.
    view64) edit='s/^Function \.onInit$/&\n  SetRegView 64/' ;;
    # The second run leaves the restart request.
    restart-kept) edit='/^  DeleteRegValue ${ROOT} "${REG_KEY}" "${RESTART_VALUE}"$/d' ;;
    # The marker is never written.
    no-marker) edit='/^  WriteRegStr ${ROOT} "${REG_KEY}" "${REG_VALUE}" "${MARKER}"$/d' ;;
    # The hidden run waits for a window that never comes.
    waits-window) edit='s/^    StrCpy \$Mode "hidden"$/&\n    wait:\n    Sleep 100\n    FindWindow $3 "NeverShown"\n    StrCmp $3 0 wait/' ;;
    *) fail "unknown case" ;;
esac

rm -rf "$work"
mkdir -p "$work/package/tools" "$work/tmp"
cp "$windows/quorvin-check.exe" "$work/package/"
cp "$root/scripts/try-medium.sh" "$root/scripts/wine.env" "$windows/try-start/try-start.exe" "$work/package/tools/"

example=$work/example
cp -r "$root/examples/nsis" "$example"
if [ -n "$edit" ]; then
    sed -i "$edit" "$example/setup.nsi"
    cmp -s "$example/setup.nsi" "$root/examples/nsis/setup.nsi" && fail "the edit changed nothing in setup.nsi"
fi
# make_medium DIR MARKER: the launcher, the sample quorvin.ini, an autorun.inf
# for MARKER and the example built for it.
make_medium() {
    mkdir -p "$1"
    cp "$windows/quorvin.exe" "$root/examples/quorvin.ini" "$1/"
    printf '[autorun]\r\nopen=quorvin.exe /%s\r\n' "$2" >"$1/autorun.inf"
    timeout 60 "${MAKENSIS:-makensis}" -V2 "${options[@]}" -DMARKER="$2" -DOUTFILE="$1/setup.exe" \
        "$example/setup.nsi" >"$1.makensis.log" 2>&1 || fail "makensis failed: $(cat "$1.makensis.log")"
}
make_medium "$work/medium" "$marker"
arguments=(--arch "$arch" --prefix-from "$template")
if [ -z "$edit" ] && [ "$case_name" != marker-not-2 ]; then
    make_medium "$work/newer" "$newer"
    arguments+=(--newer "$work/newer")
else
    arguments+=(--timeout 15)
fi
before=$(cd "$work/medium" && find . -type f -exec sha256sum {} + | sort)

status=0
TMPDIR=$work/tmp bash "$work/package/tools/try-medium.sh" "${arguments[@]}" "$work/medium" \
    >"$work/output" 2>&1 || status=$?
output=$(cat "$work/output")

[ "$(cd "$work/medium" && find . -type f -exec sha256sum {} + | sort)" = "$before" ] ||
    fail "the tool changed the medium:"$'\n'"$output"
# Wine keeps its server's socket there too; that is Wine's.
left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'try-medium.*')
[ -z "$left" ] || fail "the tool left $left in the temporary folder"
summary=$(sed -n '/^step  *result$/,$p' <<<"$output")
if [ -z "${failing[$case_name]:-}" ]; then
    [ $status -eq 0 ] || fail "exited $status, not 0:"$'\n'"$output"
    expected=$(printf '%-14s %s\n' step result "first start" passed "second start" passed \
                      "not elevated" passed "newer medium" passed)
    [ "$summary" = "$expected" ] || fail "the summary is not every step passed:"$'\n'"$output"
else
    [ $status -eq 1 ] || fail "exited $status, not 1:"$'\n'"$output"
    step=${failing[$case_name]%%|*} cause=${failing[$case_name]#*|}
    grep -qF "$(printf '%-14s %s' "$step" "FAILED: ")" <<<"$summary" ||
        fail "the summary does not say that '$step' failed:"$'\n'"$output"
    grep -F "$(printf '%-14s' "$step")" <<<"$summary" | grep -qF "likely cause: $cause" ||
        fail "the summary does not name the cause '$cause':"$'\n'"$output"
fi
echo "tools.$case_name ($arch): as expected"
rm -rf "$work"
