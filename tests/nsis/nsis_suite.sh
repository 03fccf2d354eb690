#!/usr/bin/env bash
# The NSIS include (tools/nsis/Quorvin.nsh) under Wine, on a fresh prefix: the
# example installer built on it (examples/nsis/setup.nsi) and the guide's
# complete script, behind quorvin.exe and started on their own.
#
#   nsis_suite.sh ARCH WORK WINDOWS_DIR INCLUDE_DIR
#
# ARCH is win64 or win32; the prefix, the media and the installers' log go to
# WORK; WINDOWS_DIR holds quorvin.exe and quorvin-check.exe, and the Wine
# suite's runner; INCLUDE_DIR, Quorvin.nsh with the QuorvinRules.nsh that the
# build writes beside it (the package's tools/nsis/). Each medium is a folder with quorvin.exe, a quorvin.ini (the
# sample's, for the example) and one build as setup.exe. Every start of the
# launcher is preceded by quorvin-check.exe, whose answer must agree with what
# the launcher then does. Which runs of the example happened is read from the
# log that it writes when built with LOG_FILE; the installer started on its own
# goes through the Wine suite's runner, which tells its exit status.
set -euo pipefail

arch=$1
work=$2
windows=$3
include_dir=$4
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
examples=$root/examples
example=$examples/nsis/setup.nsi
guide=$root/docs/guide.md
settings=$examples/quorvin.ini
launcher=$windows/quorvin.exe
check=$windows/quorvin-check.exe
runner=$windows/tests/programs/wine_runner.exe

# shellcheck source=../../tools/wine/wine-session.sh
. "$root/tools/wine/wine-session.sh"
# shellcheck source=../../scripts/sample-medium.sh
. "$root/scripts/sample-medium.sh"
# shellcheck source=../wine/installed.sh
. "$root/tests/wine/installed.sh"

step="setting up"
fail() {
    echo "nsis.$arch: step '$step' failed: $*" >&2
    exit 1
}
trap 'echo "nsis.$arch: step '\''$step'\'' failed: $BASH_COMMAND (line $LINENO) ended with $?" >&2' ERR

for program in "$launcher" "$check" "$runner"; do
    [ -f "$program" ] || fail "$program is missing"
done

rm -rf "$work"
mkdir -p "$work"
log=$work/runs.log
: >"$log"

# The Wine session, first: the sample's settings are read through it.
step="creating the $arch prefix"
prefix=$work/prefix
began=$(date +%s.%N)
stop_desktop_keeper() {
    [ -z "${keeper:-}" ] || kill "$keeper" 2>/dev/null
}
start_wine_session "$prefix" "$arch" stop_desktop_keeper || fail "no Wine session; see $prefix.log"
prefix_ready=$(date +%s.%N)
sample_runner=$runner

step="setting up"
reg_key=$(sample_value "$settings" RegKey)
reg_value=$(sample_value "$settings" RegValue)
product=$(sample_value "$settings" InstallCaption)
# The medium's marker, as autorun.inf starts the launcher.
tail=$(sample_command_tail "$examples")
marker=$(sample_marker "$examples")
newer=2.2.0
# A product below its vendor's key, as the guide advises: the vendor's key
# goes with its last product.
vendor_key="Software\\Quorvin Tests"
vendor_reg_key="$vendor_key\\$product"
[ "$newer" != "$marker" ] || fail "the newer medium's marker equals the sample's"

# A copy of the example with the mistake of "The 64-bit pitfall" in the
# guide, every registry call of its own in the 64-bit view, and one of them
# after QuorvinDone: the include's calls must still go to the 32-bit view,
# and leave the script's view as it was.
view64=$work/view64
cp -r "$(dirname "$example")" "$view64"
# Copied elsewhere, the example finds the include beside itself.
cp "$include_dir/Quorvin.nsh" "$include_dir/QuorvinRules.nsh" "$view64/"
sed -i -e 's/^Function \.onInit$/&\n  SetRegView 64/' \
    -e 's/^  !insertmacro QuorvinDone$/&\n  WriteRegStr ${QUORVIN_ROOT} "${REG_KEY}" "AfterDone" "$QuorvinRun"/' \
    "$view64/setup.nsi"
grep -q '^  SetRegView 64$' "$view64/setup.nsi" || fail "found no .onInit in $example to add SetRegView 64 to"
grep -q 'AfterDone' "$view64/setup.nsi" || fail "found no QuorvinDone in $example to write after"

# The guide's complete script, as an author copies it: its key, value and
# marker, and builds per machine, per user and with a second run, the last
# with Unicode false.
guide_script=$work/guide.nsi
awk '/^### The NSIS include$/ { section = 1 } section && /^```nsis$/ { code = 1; next }
     code && /^```$/ { exit } code { print }' "$guide" >"$guide_script"
guide_define() {
    sed -n "s/^!define $1 \"\(.*\)\"\$/\1/p" "$guide_script"
}
guide_key=$(guide_define QUORVIN_KEY)
guide_value=$(guide_define QUORVIN_VALUE)
guide_marker=$(guide_define QUORVIN_MARKER)
[ -n "$guide_key" ] && [ -n "$guide_value" ] && [ -n "$guide_marker" ] ||
    fail "found no complete script with QUORVIN_KEY, QUORVIN_VALUE and QUORVIN_MARKER under \"The NSIS include\" in $guide"
guide_vendor_key=${guide_key%\\*}
[ "$guide_vendor_key" != "$guide_key" ] && [ "$guide_vendor_key" != Software ] ||
    fail "the guide's key $guide_key is below no vendor's key"
declare -A guide_options=(
    [guide-machine]=""
    [guide-user]="-DQUORVIN_PER_USER"
    [guide-second]="-DSECOND_RUN"
)

# Installers, built in parallel: per machine and per user, each for the
# sample's marker and for a newer one, and the 64-bit copy. The sample's
# per-machine build takes every setting from the example's own defaults, so
# that the suite fails when they drift away from the sample quorvin.ini and
# autorun.inf.
declare -A medium_options=(
    [machine-$marker]=""
    [machine-$newer]="-DMARKER=$newer"
    [user-$marker]="-DPER_USER"
    [user-$newer]="-DPER_USER -DMARKER=$newer"
    [view64-$marker]=""
    [vendor-$marker]=""
)
build_installer() {
    local name=$1 script=$example
    shift
    [[ $name == view64-* ]] && script=$view64/setup.nsi
    [[ $name == vendor-* ]] && set -- "$@" -DREG_KEY="$vendor_reg_key"
    timeout 60 "${MAKENSIS:-makensis}" -V2 -WX -X"!addincludedir \"$include_dir\"" -DLOG_FILE="$(windows_path "$log")" "$@" \
        -DOUTFILE="$work/$name.exe" "$script" >"$work/$name.makensis.log" 2>&1
}
# build_guide NAME OPTION...: the guide's script in the medium NAME, built
# there as the guide says, its include's folder on makensis's command line;
# makensis warns about the name setup.exe, and of nothing else.
build_guide() {
    local name=$1 dir=$work/$1
    shift
    mkdir -p "$dir"
    cp "$guide_script" "$dir/setup.nsi"
    [[ $name != guide-second ]] || sed -i 's/^Unicode true$/Unicode false/' "$dir/setup.nsi"
    echo "The guide's example" >"$dir/readme.txt"
    (cd "$dir" && timeout 60 "${MAKENSIS:-makensis}" -V2 -X"!addincludedir \"$include_dir\"" "$@" setup.nsi) \
        >"$work/$name.makensis.log" 2>&1 || return
    if grep -i 'warning' "$work/$name.makensis.log" | grep -qv -e '^1 warning:$' -e '^ *9000: '; then
        echo "makensis warned of more than the name setup.exe" >>"$work/$name.makensis.log"
        return 1
    fi
}
grep -q '^Unicode true$' "$guide_script" || fail "the guide's script has no line \"Unicode true\" to build without"
pids=()
for medium in "${!medium_options[@]}"; do
    # The options are words without blanks.
    # shellcheck disable=SC2086
    build_installer "$medium" ${medium_options[$medium]} &
    pids+=($!)
done
for medium in "${!guide_options[@]}"; do
    # shellcheck disable=SC2086
    build_guide "$medium" ${guide_options[$medium]} &
    pids+=($!)
done
timeout 60 "${MAKENSIS:-makensis}" -V2 -WX -DOUTFILE="$work/desktop-keeper.exe" "$root/tests/nsis/desktop_keeper.nsi" \
    >"$work/desktop-keeper.makensis.log" 2>&1 &
pids+=($!)
for pid in "${pids[@]}"; do
    wait "$pid" || fail "makensis failed; see $work/*.makensis.log:
$(cat "$work"/*.makensis.log)"
done
for medium in "${!medium_options[@]}"; do
    mkdir "$work/$medium"
    cp "$launcher" "$settings" "$work/$medium/"
    mv "$work/$medium.exe" "$work/$medium/setup.exe"
done
sed -i "s/^RegKey=.*/RegKey=${vendor_reg_key//\\/\\\\}/" "$work/vendor-$marker/quorvin.ini"
[ "$(sample_value "$work/vendor-$marker/quorvin.ini" RegKey)" = "$vendor_reg_key" ] ||
    fail "could not set RegKey in the vendor's medium"
for medium in "${!guide_options[@]}"; do
    cp "$launcher" "$work/$medium/"
    printf '[Quorvin]\r\nRegKey=%s\r\nRegValue=%s\r\n' "$guide_key" "$guide_value" >"$work/$medium/quorvin.ini"
done

wine </dev/null >/dev/null 2>&1 "$work/desktop-keeper.exe" &
keeper=$!

program_files=$prefix/drive_c/"Program Files"
[ "$arch" = win64 ] && program_files+=" (x86)"
declare -A install_dir=(
    [HKLM]="$program_files/$product"
    [HKCU]="$prefix/drive_c/users/$(id -un)/AppData/Local/Programs/$product"
)

# run_runner COMMAND...: the Wine suite's runner on a script of these
# commands, one a line, as tests/programs/wine_runner.cpp lists them; its
# output goes to $work/runner.out.
run_runner() {
    printf '%s\n' "$@" >"$work/runner.script"
    timeout 150 wine "$runner" "$(windows_path "$work/runner.script")" >"$work/runner.out" 2>&1 ||
        fail "the runner failed:
$(cat "$work/runner.script")
$(cat "$work/runner.out")"
}

# start_from [--not-elevated] [--installer-runs] MEDIUM TAIL [RUN...]: asks
# quorvin-check, then starts the launcher in MEDIUM with TAIL; RUN... are the
# installer runs expected, as logged. quorvin-check must say that the
# installer runs when there are RUNs or with --installer-runs (an installer
# that logs nothing), and that the launcher ends at once otherwise. Wine
# starts both as Windows starts an elevated program; with --not-elevated the
# runner starts them with the token that User Account Control gives a
# program that autorun or a shortcut starts.
start_from() {
    local not_elevated=no expected=0
    while [ "${1#--}" != "$1" ]; do
        case $1 in
            --not-elevated) not_elevated=yes ;;
            --installer-runs) expected=1 ;;
        esac
        shift
    done
    local medium=$1 tail=$2
    shift 2
    [ $# -eq 0 ] || expected=1
    local before
    before=$(wc -l <"$log")
    local status=0 launched=0
    if [ $not_elevated = yes ]; then
        local dir
        dir=$(windows_path "$work/$medium")
        run_runner \
            "$(printf 'run\t30000\tfiltered\t\t%s\t%s\t%s\tquorvin-check.exe %s' \
                "$(windows_path "$work/check.out")" "$(windows_path "$check")" "$dir" "$tail")" \
            "$(printf 'run\t90000\tfiltered\t%s\t\t%s\t%s\tquorvin.exe %s' \
                "$(windows_path "$work/launcher.log")" "$dir\\quorvin.exe" "$dir" "$tail")"
        status=$(tr -d '\r' <"$work/runner.out" | sed -n 's/^run quorvin-check\.exe exit //p')
        launched=$(tr -d '\r' <"$work/runner.out" | sed -n 's/^run quorvin\.exe exit //p')
    else
        (cd "$work/$medium" && timeout 30 wine "$check" "$tail") >"$work/check.out" 2>&1 || status=$?
    fi
    [ "$status" = "$expected" ] ||
        fail "quorvin-check $tail in $medium exited $status, expected $expected (0: ends at once, 1: runs the installer):
$(cat "$work/check.out")"

    if [ $not_elevated = no ]; then
        (cd "$work/$medium" && timeout 90 wine quorvin.exe "$tail") || launched=$?
    fi
    [ "$launched" = 0 ] || fail "quorvin.exe $tail in $medium exited $launched"
    local runs want
    runs=$(tail -n +"$((before + 1))" "$log" | tr -d '\r' | paste -sd ';' -)
    want=$(printf '%s\n' "$@" | paste -sd ';' -)
    [ "$runs" = "$want" ] || fail "the installer ran [${runs}], expected [${want}]"
}

# expect_check_says TEXT: quorvin-check's report before the last start holds TEXT.
expect_check_says() {
    grep -qF "$1" "$work/check.out" || fail "quorvin-check did not say '$1':
$(cat "$work/check.out")"
}

# reg_query ROOT [VIEW]: the values under ROOT\RegKey, as reg.exe lists them;
# fails when the key is missing. VIEW (32 or 64) applies to HKLM on win64.
reg_query() {
    reg_values "$1" "$reg_key" "${2:-32}"
}

# expect_installed ROOT MARKER: the marker under ROOT's key (the 32-bit view for
# HKLM, and nothing in the 64-bit one), no restart request, and the payload.
expect_installed() {
    expect_installed_under "$1" "$reg_key" "$reg_value" "$2" \
        ": do examples/nsis/setup.nsi and $settings agree?"
}

# expect_absent ROOT: neither key nor installation folder of ROOT's variant.
expect_absent() {
    ! reg_query "$1" >/dev/null || fail "$1\\$reg_key is there"
    [ ! -e "${install_dir[$1]}" ] || fail "${install_dir[$1]} is there"
}

# alone MEDIUM ROOT PARAMETERS STATUS [RUN...]: the medium's setup.exe started
# on its own, elevated, with PARAMETERS ("" for none), through the runner and
# after the runner's lines that "before" queued; it must end with STATUS and
# log RUN.... STATUS "visible" is a run that shows its wizard: it still waits
# for a click after 5 s or, as Wine without a display cannot show it, ends
# with another status than 0, having done nothing. The runner then lists
# ROOT's key as "after" (runner_value reads it).
before_lines=()
before() {
    before_lines+=("$@")
}
alone() {
    local medium=$1 root=$2 parameters=$3 status=$4
    shift 4
    local dir limit=60000 ended want logged
    dir=$(windows_path "$work/$medium")
    [ "$status" != visible ] || limit=5000
    logged=$(wc -l <"$log")
    run_runner "${before_lines[@]}" \
        "$(printf 'run\t%s\televated\t\t\t%s\t%s\tsetup.exe%s' "$limit" "$dir\\setup.exe" "$dir" "${parameters:+ $parameters}")" \
        "$(printf 'values\tafter\t%s\t%s' "$root" "$reg_key")"
    before_lines=()
    want="exit $status"
    ended=$(tr -d '\r' <"$work/runner.out" | sed -n 's/^run setup\.exe //p')
    if [ "$status" = visible ]; then
        want="a wait for input or a status other than 0"
        [[ $ended == "timeout $limit" || ($ended == "exit "* && $ended != "exit 0") ]] && want=$ended
    fi
    [ "$ended" = "$want" ] || fail "setup.exe${parameters:+ $parameters} in $medium ended with ${ended:-nothing}, expected $want:
$(cat "$work/runner.out")"
    local runs
    runs=$(tail -n +"$((logged + 1))" "$log" | tr -d '\r' | paste -sd ';' -)
    want=$(printf '%s\n' "$@" | paste -sd ';' -)
    [ "$runs" = "$want" ] || fail "setup.exe${parameters:+ $parameters} ran [${runs}], expected [${want}]"
}

# runner_value NAME: "TYPE HEX" of the value NAME as the runner's last
# listing "after" shows it, "none" when there is no such value, and "no key"
# when there is no key; sz TEXT and dword N write a REG_SZ and a REG_DWORD so.
runner_value() {
    tr -d '\r' <"$work/runner.out" | awk -F '\t' -v name="$1" '
        $0 == "after missing" { missing = 1 }
        $1 == "after value " && $2 == name { found = $3 " " $4 }
        END { print missing ? "no key" : found != "" ? found : "none" }'
}
sz() {
    printf '1 %s00' "$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')"
}
dword() {
    printf '4 %02x000000' "$1"
}
# expect_value NAME WANT: runner_value NAME is WANT.
expect_value() {
    local got
    got=$(runner_value "$1")
    [ "$got" = "$2" ] || fail "$1 under the key is [$got], expected [$2]:
$(cat "$work/runner.out")"
}

# uninstall ROOT: the uninstaller of ROOT's installation, silent. It copies
# itself away and runs from there, so the end is told by its log line.
uninstall() {
    local before
    before=$(wc -l <"$log")
    timeout 30 wine "${install_dir[$1]}/uninstall.exe" /S || fail "uninstall.exe /S failed"
    local waited=0
    until tail -n +"$((before + 1))" "$log" | grep -q '^uninstall'; do
        [ $waited -lt 300 ] || fail "the uninstaller wrote nothing to its log within 30 s"
        sleep 0.1
        waited=$((waited + 1))
    done
    expect_absent "$1"
}

# The include's runs, each installer started on its own as a user would start
# it, per machine and per user: a whole run (NSIS's /S keeps it from waiting
# for clicks) while Restart is 1, as a start with parameters is never the
# second run; a newer marker installed, in the hidden run and in a whole one;
# uninstalling; and a key it may not write. (The hidden and the second run
# come with the launcher's starts below.)
for variant in machine:HKLM user:HKCU; do
    medium=${variant%%:*}-$marker root=${variant#*:}
    step="$medium on its own, a whole run while Restart is 1"
    before "$(printf 'delete\t%s\t%s' "$root" "$reg_key")" \
        "$(printf 'set\t%s\t%s\tRestart\tREG_DWORD\t01000000' "$root" "$reg_key")"
    alone "$medium" "$root" /S 0 "whole $marker"
    expect_value "$reg_value" "$(sz "$marker")"
    expect_value Restart none
    expect_installed "$root" "$marker"
    step="$medium on its own, the hidden run with a newer marker installed"
    before "$(printf 'set\t%s\t%s\t%s\tREG_SZ\t%s' "$root" "$reg_key" "$reg_value" "$(sz "$newer" | cut -d' ' -f2)")"
    alone "$medium" "$root" /h 0
    expect_value "$reg_value" "$(sz "$newer")"
    expect_value Restart none
    step="$medium on its own, a whole run with a newer marker installed"
    alone "$medium" "$root" /S 0
    expect_value "$reg_value" "$(sz "$newer")"
    step="$medium on its own, uninstalling"
    uninstall "$root"
    step="$medium on its own, the hidden run on a key it may not write"
    before "$(printf 'protect\t%s\t%s\tread-only' "$root" "$reg_key")"
    alone "$medium" "$root" /h 2 "failed $marker"
    expect_value "$reg_value" none
    expect_value Restart none
    step="$medium on its own, a whole run on a key it may not write"
    alone "$medium" "$root" /S 2 "failed $marker"
    expect_value "$reg_value" none
    run_runner "$(printf 'delete\t%s\t%s' "$root" "$reg_key")"
    uninstall "$root"
done
# Started by hand with no parameters and no request, the run is whole and
# visible: it installs nothing by itself.
step="user-$marker on its own, a whole, visible run"
alone "user-$marker" HKCU "" visible
expect_value "$reg_value" "no key"
expect_absent HKCU

# What tools read from setup.exe alone, in a Unicode build and in the
# guide's, built with Unicode false.
step="version information"
version_lines=()
for name in QuorvinRegKey QuorvinRegValue QuorvinMarker; do
    for medium in "machine-$marker" guide-second; do
        version_lines+=("$(printf 'version\t%s\t%s\t%s' "$medium" "$(windows_path "$work/$medium/setup.exe")" "$name")")
    done
done
run_runner "${version_lines[@]}"
expected_versions=$(printf '%s version %s\t%s\n' \
    "machine-$marker" QuorvinRegKey "$reg_key" guide-second QuorvinRegKey "$guide_key" \
    "machine-$marker" QuorvinRegValue "$reg_value" guide-second QuorvinRegValue "$guide_value" \
    "machine-$marker" QuorvinMarker "$marker" guide-second QuorvinMarker "$guide_marker")
[ "$(tr -d '\r' <"$work/runner.out" | grep ' version ')" = "$expected_versions" ] ||
    fail "the version information reads:
$(cat "$work/runner.out")
rather than:
$expected_versions"

step="per user, first start"
start_from "user-$marker" "$tail" "hidden $marker" "second $marker"
expect_installed HKCU "$marker"
expect_absent HKLM

step="per user, second start"
start_from "user-$marker" "$tail"
expect_installed HKCU "$marker"

step="per user, uninstalling"
uninstall HKCU

# The 64-bit pitfall, made in the script: its own registry calls in the 64-bit
# view. The include's go to the 32-bit view all the same, so the launcher
# sees the marker, and leave the script's view as it was: on 64-bit Windows
# the script's own values, among them one after QuorvinDone, are in the 64-bit
# view; on 32-bit Windows they fail, and the include's calls do not.
step="the script's SetRegView 64, first start"
start_from "view64-$marker" "$tail" "hidden $marker" "second $marker"
step="the script's SetRegView 64, second start"
start_from "view64-$marker" "$tail"
view32_values=$(reg_query HKLM) || fail "no key HKLM\\$reg_key in the 32-bit view"
[ "$(reg_data "$view32_values" "$reg_value")" = "$marker" ] || fail "no $reg_value=$marker in the 32-bit view:
$view32_values"
[ -z "$(reg_data "$view32_values" AfterDone)$(reg_data "$view32_values" InstallLocation)" ] ||
    fail "the script's own values are in the 32-bit view:
$view32_values"
if [ "$arch" = win64 ]; then
    view64_values=$(reg_query HKLM 64) || fail "no key HKLM\\$reg_key in the 64-bit view"
    [ "$(reg_data "$view64_values" AfterDone)" = second ] && [ -n "$(reg_data "$view64_values" InstallLocation)" ] ||
        fail "the script's own values are not in the 64-bit view:
$view64_values"
    [ -z "$(reg_data "$view64_values" "$reg_value")$(reg_data "$view64_values" Restart)" ] ||
        fail "the include wrote to the 64-bit view:
$view64_values"
fi
step="the script's SetRegView 64, uninstalling"
uninstall HKLM
[ "$arch" != win64 ] || timeout 30 wine reg delete "HKLM\\$reg_key" /reg:64 /f >/dev/null 2>&1 ||
    fail "could not delete the 64-bit key"

step="per machine, first start"
start_from "machine-$marker" "$tail" "hidden $marker" "second $marker"
expect_installed HKLM "$marker"
expect_absent HKCU

step="per machine, second start"
start_from "machine-$marker" "$tail"
expect_installed HKLM "$marker"

# The key as Windows leaves it after an elevated per-machine install, and the
# medium started as autorun or a shortcut starts it: the marker is read from
# the key that may only be read, and nothing runs.
step="per machine, started not elevated"
run_runner "$(printf 'protect\tHKLM\t%s\tper-machine' "$reg_key")"
start_from --not-elevated "machine-$marker" "$tail"
expect_check_says "key HKLM       (32-bit view) opened for reading only"
expect_installed HKLM "$marker"

step="per machine, newer medium"
start_from "machine-$newer" "/$newer" "hidden $newer" "second $newer"
expect_installed HKLM "$newer"

# The example refuses a downgrade: the older medium's hidden run ends before
# it changes anything (it logs nothing), and asks for no second run, at every
# start.
step="per machine, older medium"
start_from --installer-runs "machine-$marker" "$tail"
expect_installed HKLM "$newer"
step="per machine, older medium again"
start_from --installer-runs "machine-$marker" "$tail"
expect_installed HKLM "$newer"

step="per machine, uninstalling"
uninstall HKLM

# Below a vendor's key: the uninstaller leaves the vendor's key while another
# product of the vendor is below it, and removes it with the last one.
vendor_uninstall() {
    local reg_key=$vendor_reg_key
    uninstall HKLM
}
step="per machine below a vendor's key, with another product of the vendor"
timeout 30 wine reg add "HKLM\\$vendor_key\\Other Product" /reg:32 /f >/dev/null 2>&1 || fail "could not add another product"
start_from "vendor-$marker" "$tail" "hidden $marker" "second $marker"
vendor_uninstall
timeout 30 wine reg query "HKLM\\$vendor_key\\Other Product" /reg:32 >/dev/null 2>&1 ||
    fail "the uninstaller removed the other product of HKLM\\$vendor_key"
step="per machine below a vendor's key, the vendor's last product"
timeout 30 wine reg delete "HKLM\\$vendor_key\\Other Product" /reg:32 /f >/dev/null 2>&1 || fail "could not delete the other product"
start_from "vendor-$marker" "$tail" "hidden $marker" "second $marker"
vendor_uninstall
! timeout 30 wine reg query "HKLM\\$vendor_key" /reg:32 >/dev/null 2>&1 || fail "the uninstaller left HKLM\\$vendor_key behind"

step="per machine, start after uninstalling"
start_from "machine-$marker" "$tail" "hidden $marker" "second $marker"
expect_installed HKLM "$marker"

# The local-machine key hides the current user's: a per-user installer run
# after a per-machine installation writes where the launcher does not look,
# so its hidden run comes at every start and its second run never does (the
# launcher reads Restart under the key it opened).
step="per user, newer medium after a per-machine installation"
start_from "user-$newer" "/$newer" "hidden $newer"
expect_installed HKLM "$marker"
[ "$(reg_data "$(reg_query HKCU)" Restart)" = 0x1 ] || fail "no Restart=1 under HKCU\\$reg_key"

step="per user, that medium again"
start_from "user-$newer" "/$newer" "hidden $newer"

# The guide's script, as an author builds it from the guide alone, behind the
# launcher: per machine, per user, and with a second run (built with Unicode
# false), whose hidden run started on its own leaves only the request. Each
# uninstaller removes the key and the vendor's key with it; it runs in place
# ("_?=", the rest of its command line as it is, which the runner passes on),
# so that it is waited for.
guide_program=$(sed -n 's/^  InstallDir "\$PROGRAMFILES\\\(.*\)"$/\1/p' "$guide_script")
[ -n "$guide_program" ] || fail "the guide's script installs into no folder of Program Files"
guide_dir() {
    case $1 in
        HKLM) echo "$program_files/$guide_program" ;;
        HKCU) echo "$prefix/drive_c/users/$(id -un)/AppData/Local/Programs/$guide_program" ;;
    esac
}
for variant in guide-machine:HKLM guide-user:HKCU guide-second:HKLM; do
    medium=${variant%%:*} root=${variant#*:}
    reg_key=$guide_key reg_value=$guide_value
    if [ "$medium" = guide-second ]; then
        step="$medium on its own, the hidden run"
        alone "$medium" "$root" /h 0
        expect_value "$reg_value" none
        expect_value Restart "$(dword 1)"
        [ ! -e "$(guide_dir "$root")/finished.txt" ] || fail "the hidden run did the second run's work"
    fi
    step="$medium, first start"
    start_from --installer-runs "$medium" "/$guide_marker"
    values=$(reg_query "$root") || fail "no key $root\\$reg_key"
    [ "$(reg_data "$values" "$reg_value")" = "$guide_marker" ] && [ -z "$(reg_data "$values" Restart)" ] ||
        fail "$root\\$reg_key holds no $reg_value=$guide_marker alone:
$values"
    [ -f "$(guide_dir "$root")/readme.txt" ] || fail "no $(guide_dir "$root")/readme.txt"
    [ "$medium" != guide-second ] || [ -f "$(guide_dir "$root")/finished.txt" ] || fail "no second run"
    step="$medium, second start"
    start_from "$medium" "/$guide_marker"
    step="$medium, uninstalling"
    installed=$(windows_path "$(guide_dir "$root")")
    run_runner "$(printf 'run\t30000\televated\t\t\t%s\t%s\tuninstall.exe /S _?=%s' \
        "$installed\\uninstall.exe" "$installed" "$installed")"
    grep -qx 'run uninstall\.exe exit 0' <(tr -d '\r' <"$work/runner.out") || fail "uninstall.exe /S failed:
$(cat "$work/runner.out")"
    reg_key=$guide_vendor_key
    ! reg_query "$root" >/dev/null || fail "the uninstaller left $root\\$guide_vendor_key behind"
    [ ! -e "$(guide_dir "$root")/readme.txt" ] || fail "the uninstaller left $(guide_dir "$root")/readme.txt"
done
reg_key=$(sample_value "$settings" RegKey) reg_value=$(sample_value "$settings" RegValue)

step="done"
awk -v arch="$arch" -v began="$began" -v ready="$prefix_ready" -v ended="$(date +%s.%N)" 'BEGIN {
    printf "nsis.%s: every step passed; the prefix took %.1f s, the steps %.1f s\n", arch, ready - began, ended - ready
}'
