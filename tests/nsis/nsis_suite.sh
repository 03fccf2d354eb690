#!/usr/bin/env bash
# The example NSIS installer (examples/nsis/setup.nsi) behind quorvin.exe, under
# Wine, on a fresh prefix:
#
#   nsis_suite.sh ARCH WORK WINDOWS_DIR
#
# ARCH is win64 or win32; the prefix, the media and the installers' log go to
# WORK; WINDOWS_DIR holds quorvin.exe and quorvin-check.exe, and the Wine
# suite's runner. Each medium is a folder with quorvin.exe, the sample
# quorvin.ini and one build of the example as setup.exe. Every start is
# preceded by quorvin-check.exe, whose answer must agree with what the launcher
# then does. Which runs of the installer happened is read from the log that the
# example writes when built with LOG_FILE.
set -euo pipefail

arch=$1
work=$2
windows=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
examples=$root/examples
example=$examples/nsis/setup.nsi
settings=$examples/quorvin.ini
launcher=$windows/quorvin.exe
check=$windows/quorvin-check.exe
runner=$windows/tests/programs/wine_runner.exe

# shellcheck source=../../scripts/wine-session.sh
. "$root/scripts/wine-session.sh"
# shellcheck source=../../scripts/sample-medium.sh
. "$root/scripts/sample-medium.sh"

step="setting up"
fail() {
    echo "nsis.$arch: step '$step' failed: $*" >&2
    exit 1
}
trap 'echo "nsis.$arch: step '\''$step'\'' failed: $BASH_COMMAND (line $LINENO) ended with $?" >&2' ERR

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
for program in "$launcher" "$check" "$runner"; do
    [ -f "$program" ] || fail "$program is missing"
done

rm -rf "$work"
mkdir -p "$work"
log=$work/runs.log
: >"$log"

# A copy of the example with the mistake of "The 64-bit pitfall" in the
# README: every registry call in the 64-bit view.
view64=$work/view64
cp -r "$(dirname "$example")" "$view64"
sed -i 's/^Function \.onInit$/&\n  SetRegView 64/' "$view64/setup.nsi"
grep -q '^  SetRegView 64$' "$view64/setup.nsi" || fail "found no .onInit in $example to add SetRegView 64 to"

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
    timeout 60 "${MAKENSIS:-makensis}" -V2 -WX -DLOG_FILE="$(windows_path "$log")" "$@" \
        -DOUTFILE="$work/$name.exe" "$script" >"$work/$name.makensis.log" 2>&1
}
pids=()
for medium in "${!medium_options[@]}"; do
    # The options are words without blanks.
    # shellcheck disable=SC2086
    build_installer "$medium" ${medium_options[$medium]} &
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

step="creating the $arch prefix"
prefix=$work/prefix
began=$(date +%s.%N)
stop_desktop_keeper() {
    kill "$keeper" 2>/dev/null
}
start_wine_session "$prefix" "$arch" stop_desktop_keeper || fail "no Wine session; see $prefix.log"
prefix_ready=$(date +%s.%N)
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

# start_from [--not-elevated] MEDIUM TAIL [RUN...]: asks quorvin-check, then
# starts the launcher in MEDIUM with TAIL; RUN... are the installer runs
# expected, as logged. Wine starts both as Windows starts an elevated program;
# with --not-elevated the runner starts them with the token that User Account
# Control gives a program that autorun or a shortcut starts.
start_from() {
    local not_elevated=no
    if [ "$1" = --not-elevated ]; then
        not_elevated=yes
        shift
    fi
    local medium=$1 tail=$2
    shift 2
    local expected=1
    [ $# -eq 0 ] && expected=0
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
    local view=()
    [ "$1" = HKLM ] && view=("/reg:${2:-32}")
    timeout 30 wine reg query "$1\\$reg_key" "${view[@]}" 2>/dev/null | tr -d '\r'
}

# reg_data VALUES NAME: the data of NAME in reg_query's listing.
reg_data() {
    printf '%s\n' "$1" | sed -n "s/^    $2    REG_[A-Z_]*    //p"
}

# expect_installed ROOT MARKER: the marker under ROOT's key (the 32-bit view for
# HKLM, and nothing in the 64-bit one), no restart request, and the payload.
expect_installed() {
    local values
    values=$(reg_query "$1") || fail "no key $1\\$reg_key (in the 32-bit view): do examples/nsis/setup.nsi and $settings agree?"
    [ "$(reg_data "$values" "$reg_value")" = "$2" ] || fail "$1\\$reg_key holds no $reg_value=$2:
$values"
    [ -z "$(reg_data "$values" Restart)" ] || fail "$1\\$reg_key still holds Restart:
$values"
    if [ "$1" = HKLM ] && [ "$arch" = win64 ]; then
        ! reg_query HKLM 64 >/dev/null || fail "the key is in HKLM's 64-bit view"
    fi
    local dir=${install_dir[$1]}
    [ -f "$dir/readme.txt" ] || fail "no $dir/readme.txt"
    [ "$(tr -d '\r' <"$dir/version.txt")" = "$2" ] || fail "$dir/version.txt does not hold $2"
}

# expect_absent ROOT: neither key nor installation folder of ROOT's variant.
expect_absent() {
    ! reg_query "$1" >/dev/null || fail "$1\\$reg_key is there"
    [ ! -e "${install_dir[$1]}" ] || fail "${install_dir[$1]} is there"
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

step="per user, first start"
start_from "user-$marker" "$tail" "hidden $marker" "finish $marker"
expect_installed HKCU "$marker"
expect_absent HKLM

step="per user, second start"
start_from "user-$marker" "$tail"
expect_installed HKCU "$marker"

step="per user, uninstalling"
uninstall HKCU

# The 64-bit pitfall. On 64-bit Windows the marker and Restart go to the view
# that the launcher does not read, so the hidden run comes at every start and
# the second never; on 32-bit Windows the registry calls fail.
if [ "$arch" = win64 ]; then
    step="64-bit view, first start"
    start_from "view64-$marker" "$tail" "hidden $marker"
    ! reg_query HKLM >/dev/null || fail "the key is in HKLM's 32-bit view"
    [ "$(reg_data "$(reg_query HKLM 64)" Restart)" = 0x1 ] || fail "no Restart=1 in HKLM's 64-bit view"
    step="64-bit view, second start"
    start_from "view64-$marker" "$tail" "hidden $marker"
    expect_check_says "the 64-bit registry view holds this key"
    timeout 30 wine reg delete "HKLM\\$reg_key" /reg:64 /f >/dev/null 2>&1 || fail "could not delete the 64-bit key"
else
    step="64-bit view on 32-bit Windows, first start"
    start_from "view64-$marker" "$tail" "failed the installation key"
    step="64-bit view on 32-bit Windows, second start"
    start_from "view64-$marker" "$tail" "failed the installation key"
    ! reg_query HKLM >/dev/null || fail "HKLM\\$reg_key is there"
fi
rm -rf "${install_dir[HKLM]}"

step="per machine, first start"
start_from "machine-$marker" "$tail" "hidden $marker" "finish $marker"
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
start_from "machine-$newer" "/$newer" "hidden $newer" "finish $newer"
expect_installed HKLM "$newer"

# The example refuses a downgrade: the older medium's hidden run ends before
# it changes anything, and asks for no second run, at every start.
step="per machine, older medium"
start_from "machine-$marker" "$tail" "refused $marker"
expect_installed HKLM "$newer"
step="per machine, older medium again"
start_from "machine-$marker" "$tail" "refused $marker"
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
start_from "vendor-$marker" "$tail" "hidden $marker" "finish $marker"
vendor_uninstall
timeout 30 wine reg query "HKLM\\$vendor_key\\Other Product" /reg:32 >/dev/null 2>&1 ||
    fail "the uninstaller removed the other product of HKLM\\$vendor_key"
step="per machine below a vendor's key, the vendor's last product"
timeout 30 wine reg delete "HKLM\\$vendor_key\\Other Product" /reg:32 /f >/dev/null 2>&1 || fail "could not delete the other product"
start_from "vendor-$marker" "$tail" "hidden $marker" "finish $marker"
vendor_uninstall
! timeout 30 wine reg query "HKLM\\$vendor_key" /reg:32 >/dev/null 2>&1 || fail "the uninstaller left HKLM\\$vendor_key behind"

step="per machine, start after uninstalling"
start_from "machine-$marker" "$tail" "hidden $marker" "finish $marker"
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

step="done"
awk -v arch="$arch" -v began="$began" -v ready="$prefix_ready" -v ended="$(date +%s.%N)" 'BEGIN {
    printf "nsis.%s: every step passed; the prefix took %.1f s, the steps %.1f s\n", arch, ready - began, ended - ready
}'
