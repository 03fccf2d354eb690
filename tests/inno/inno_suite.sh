#!/usr/bin/env bash
# The Inno Setup include (tools/inno/Quorvin.iss) under Wine, on a fresh
# prefix: the example installer built on it (examples/inno/setup.iss) by the
# real ISCC, as the package holds both, behind quorvin.exe and started on its
# own.
#
#   inno_suite.sh ARCH WORK WINDOWS_DIR PACKAGE_DIR
#
# ARCH is win64 or win32; the prefix, the media and the installers' log go to
# WORK; WINDOWS_DIR holds quorvin.exe; PACKAGE_DIR is the package as the build
# lays it out. ISCC and ISCC_PREFIX as iscc.sh takes them. Each medium is a
# folder with quorvin.exe, a quorvin.ini and one build as setup.exe. Which
# runs of the example happened is read from the log that it writes when
# compiled with LOG_FILE (the outer runs that only start the installer again,
# silently, log nothing). An Inno Setup installer needs a screen even when it
# shows nothing, so the suite starts a virtual one. Wine starts every program
# here with its own, elevated token: the launcher as the consent prompt
# leaves it where Windows asks.
set -euo pipefail

arch=$1
work=$2
windows=$3
package=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
launcher=$windows/quorvin.exe

# shellcheck source=../../tools/wine/wine-session.sh
. "$root/tools/wine/wine-session.sh"
# shellcheck source=../wine/installed.sh
. "$root/tests/wine/installed.sh"

step="setting up"
fail() {
    echo "inno.$arch: step '$step' failed: $*" >&2
    exit 1
}
trap 'echo "inno.$arch: step '\''$step'\'' failed: $BASH_COMMAND (line $LINENO) ended with $?" >&2' ERR

rm -rf "$work"
mkdir -p "$work"
log=$work/runs.log
: >"$log"

# The installers, compiled in parallel from the package's example: per
# machine for two markers, and per user below a vendor's key.
marker=2.1.0
newer=2.2.0
product="Quorvin Example"
machine_key="Software\\$product"
vendor_key="Software\\Quorvin Tests"
user_key="$vendor_key\\$product"
example=$work/example
cp -r "$package/examples/inno" "$example"
cp "$package/tools/inno/Quorvin.iss" "$package/tools/inno/QuorvinRules.iss" "$example/"
declare -A builds=(
    [machine-$marker]="/DMARKER=$marker"
    [machine-$newer]="/DMARKER=$newer"
    [user-$marker]="/DPER_USER|/DREG_KEY=$user_key"
)
declare -A keys=(
    [machine-$marker]=$machine_key
    [machine-$newer]=$machine_key
    [user-$marker]=$user_key
)
# The guide's complete script, as an author copies it, with the package's
# include beside it: per machine, per user, and with a second run.
guide_script=$work/guide.iss
awk '/^### The Inno Setup include$/ { section = 1 } section && /^```iss$/ { code = 1; next }
     code && /^```$/ { exit } code { print }' "$root/docs/guide.md" >"$guide_script"
guide_define() {
    sed -n "s/^#define $1 \"\(.*\)\"\$/\1/p" "$guide_script"
}
guide_key=$(guide_define QUORVIN_KEY) guide_marker=$(guide_define QUORVIN_MARKER)
[ -n "$guide_key" ] && [ "$(guide_define QUORVIN_VALUE)" = Version ] && [ -n "$guide_marker" ] ||
    fail "found no complete script with QUORVIN_KEY, QUORVIN_VALUE (Version) and QUORVIN_MARKER under \"The Inno Setup include\" in the guide"
guide_product=$(sed -n 's/^AppName=//p' "$guide_script")
declare -A guide_options=(
    [guide-machine]=""
    [guide-user]="/DQUORVIN_PER_USER"
    [guide-second]="/DSECOND_RUN"
)
for medium in "${!guide_options[@]}"; do
    mkdir -p "$work/$medium"
    cp "$guide_script" "$work/$medium/setup.iss"
    cp "$package/tools/inno/Quorvin.iss" "$package/tools/inno/QuorvinRules.iss" "$work/$medium/"
    echo "The guide's example" >"$work/$medium/readme.txt"
done

pids=()
for medium in "${!guide_options[@]}"; do
    # The options are words without blanks.
    # shellcheck disable=SC2086
    bash "$here/iscc.sh" "$work/$medium/setup.iss" ${guide_options[$medium]} >"$work/$medium.iscc.log" 2>&1 &
    pids+=($!)
done
for medium in "${!builds[@]}"; do
    mkdir -p "$work/$medium"
    IFS='|' read -r -a options <<<"${builds[$medium]}"
    bash "$here/iscc.sh" "$example/setup.iss" "${options[@]}" "/DLOG_FILE=$(windows_path "$log")" \
        "/DOUTPUT_DIR=$(windows_path "$work/$medium")" >"$work/$medium.iscc.log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || fail "ISCC failed; see $work/*.iscc.log:
$(cat "$work"/*.iscc.log)"
done
for medium in "${!guide_options[@]}"; do
    keys[$medium]=$guide_key
done
for medium in "${!keys[@]}"; do
    [ -f "$work/$medium/setup.exe" ] || fail "ISCC wrote no $work/$medium/setup.exe"
    cp "$launcher" "$work/$medium/"
    printf '[Quorvin]\r\nRegKey=%s\r\nRegValue=Version\r\n' "${keys[$medium]}" >"$work/$medium/quorvin.ini"
done

step="creating the $arch prefix"
began=$(date +%s.%N)
stop_screen() {
    [ -z "${screen:-}" ] || kill "$screen" 2>/dev/null
}
start_wine_session "$work/prefix" "$arch" stop_screen || fail "no Wine session; see $work/prefix.log"
prefix_ready=$(date +%s.%N)
# Xvfb says its display's number once it takes connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
screen=$!
for _ in $(seq 100); do
    [ ! -s "$work/display" ] || break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

program_files=$WINEPREFIX/drive_c/"Program Files"
[ "$arch" = win64 ] && program_files+=" (x86)"
declare -A install_dir=(
    [HKLM]="$program_files/$product"
    [HKCU]="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/$product"
)

# logged_since LINES: the log's lines after the first LINES, joined by ";".
logged_since() {
    tail -n +"$(($1 + 1))" "$log" | tr -d '\r' | paste -sd ';' -
}

# start MEDIUM [RUN...]: the launcher in MEDIUM with the marker it was
# compiled for; RUN... are the runs of the installer expected, as logged.
start() {
    local medium=$1
    shift
    local before status=0 runs want
    before=$(wc -l <"$log")
    (cd "$work/$medium" && timeout 120 wine quorvin.exe "/${medium#*-}") || status=$?
    [ "$status" = 0 ] || fail "quorvin.exe in $medium exited $status"
    runs=$(logged_since "$before")
    want=$(printf '%s\n' "$@" | paste -sd ';' -)
    [ "$runs" = "$want" ] || fail "the installer ran [$runs], expected [$want]"
}

# alone MEDIUM STATUS RUN PARAMETER...: the medium's setup.exe started on its
# own with PARAMETERs; it must end with STATUS and log RUN ("" for nothing).
alone() {
    local medium=$1 want_status=$2 want_run=$3 before status=0 runs
    shift 3
    before=$(wc -l <"$log")
    (cd "$work/$medium" && timeout 120 wine setup.exe "$@") || status=$?
    [ "$status" = "$want_status" ] || fail "setup.exe $* in $medium exited $status, expected $want_status"
    runs=$(logged_since "$before")
    [ "$runs" = "$want_run" ] || fail "setup.exe $* ran [$runs], expected [$want_run]"
}

# uninstall ROOT KEY: the installation's uninstaller, silent. It starts a copy
# of itself and ends, so its end is told by its log line; then neither KEY
# nor the installation folder is left.
uninstall() {
    local before waited=0
    before=$(wc -l <"$log")
    timeout 60 wine "${install_dir[$1]}/unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES ||
        fail "unins000.exe /VERYSILENT failed"
    until logged_since "$before" | grep -q 'uninstall'; do
        [ $waited -lt 600 ] || fail "the uninstaller wrote nothing to its log within 60 s"
        sleep 0.1
        waited=$((waited + 1))
    done
    # It removes its own files after its log line.
    for _ in $(seq 100); do
        [ -e "${install_dir[$1]}" ] || break
        sleep 0.1
    done
    ! reg_values "$1" "$2" >/dev/null || fail "$1\\$2 is there after uninstalling:
$(reg_values "$1" "$2")"
    [ ! -e "${install_dir[$1]}" ] || fail "${install_dir[$1]} is there after uninstalling"
}

step="per machine, first start: the hidden run asks for the second"
start "machine-$marker" "hidden $marker" "second $marker"
expect_installed_under HKLM "$machine_key" Version "$marker"
step="per machine, second start"
start "machine-$marker"
step="per machine, newer medium"
start "machine-$newer" "hidden $newer" "second $newer"
expect_installed_under HKLM "$machine_key" Version "$newer"
# The older medium's hidden run ends before it changes anything, at every
# start.
step="per machine, older medium"
start "machine-$marker"
expect_installed_under HKLM "$machine_key" Version "$newer"
step="per machine, older medium on its own, a whole run"
alone "machine-$marker" 1 "" /VERYSILENT /SUPPRESSMSGBOXES
expect_installed_under HKLM "$machine_key" Version "$newer"
step="per machine, uninstalling"
uninstall HKLM "$machine_key"

# Started by hand, even with Restart left at 1, the run is whole: it installs
# everything at once and clears the request.
step="per machine on its own, a whole run while Restart is 1"
timeout 30 wine reg add "HKLM\\$machine_key" /reg:32 /v Restart /t REG_DWORD /d 1 /f >/dev/null 2>&1 ||
    fail "could not set Restart"
alone "machine-$marker" 0 "whole $marker" /VERYSILENT /SUPPRESSMSGBOXES
expect_installed_under HKLM "$machine_key" Version "$marker"
step="per machine on its own, uninstalling"
uninstall HKLM "$machine_key"

# The hidden run on its own leaves only the request, and ends with status 1
# (it starts itself again, silently, and ends before installing).
step="per user on its own, the hidden run"
alone "user-$marker" 1 "hidden $marker" /h
listing=$(reg_values HKCU "$user_key") || fail "no key HKCU\\$user_key"
[ -z "$(reg_data "$listing" Version)" ] && [ "$(reg_data "$listing" Restart)" = 0x1 ] ||
    fail "HKCU\\$user_key holds more or less than Restart=1:
$listing"
step="per user, first start"
start "user-$marker" "hidden $marker" "second $marker"
expect_installed_under HKCU "$user_key" Version "$marker"
! reg_values HKLM "$user_key" >/dev/null || fail "the per-user installer wrote HKLM\\$user_key"
step="per user, second start"
start "user-$marker"
# Below a vendor's key: the uninstaller removes the vendor's key with its
# last product.
step="per user, uninstalling"
uninstall HKCU "$user_key"
! reg_values HKCU "$vendor_key" >/dev/null || fail "the uninstaller left HKCU\\$vendor_key behind"

# The guide's script behind the launcher, which it starts with the guide's
# marker (the medium's name is not the marker here): per machine, per user,
# and with a second run, whose hidden run leaves only the request. Each
# uninstaller removes the key and the vendor's key with it.
guide_vendor_key=${guide_key%\\*}
install_dir[HKLM]="$program_files/$guide_product"
install_dir[HKCU]="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/$guide_product"
for variant in guide-machine:HKLM guide-user:HKCU guide-second:HKLM; do
    medium=${variant%%:*} hive=${variant#*:}
    step="$medium, first start"
    (cd "$work/$medium" && timeout 120 wine quorvin.exe "/$guide_marker") || fail "quorvin.exe in $medium failed"
    listing=$(reg_values "$hive" "$guide_key") || fail "no key $hive\\$guide_key"
    [ "$(reg_data "$listing" Version)" = "$guide_marker" ] && [ -z "$(reg_data "$listing" Restart)" ] ||
        fail "$hive\\$guide_key holds no Version=$guide_marker alone:
$listing"
    [ -f "${install_dir[$hive]}/readme.txt" ] || fail "no ${install_dir[$hive]}/readme.txt"
    [ "$medium" != guide-second ] || [ -f "${install_dir[$hive]}/finished.txt" ] || fail "no second run"
    step="$medium, uninstalling"
    timeout 60 wine "${install_dir[$hive]}/unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES || fail "unins000.exe failed"
    for _ in $(seq 300); do
        ! reg_values "$hive" "$guide_vendor_key" >/dev/null || { sleep 0.1; continue; }
        break
    done
    ! reg_values "$hive" "$guide_vendor_key" >/dev/null || fail "the uninstaller left $hive\\$guide_vendor_key behind"
done

step="done"
awk -v arch="$arch" -v began="$began" -v ready="$prefix_ready" -v ended="$(date +%s.%N)" 'BEGIN {
    printf "inno.%s: every step passed; the prefix took %.1f s, the steps %.1f s\n", arch, ready - began, ended - ready
}'
