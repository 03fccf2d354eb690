#!/usr/bin/env bash
# Builds quorvin.exe and runs it under Wine on a sample install folder, the way
# it sits on a medium: quorvin.exe, quorvin.ini and setup.exe side by side.
# The launcher itself shows and prints nothing, so what happened is told from
# the log that the sample installer keeps; before each start, quorvin-check
# tells what the launcher is about to do. Installs what is missing first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVIN_BUILD:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target windows_build >/dev/null
exe=$build/windows/quorvin.exe
echo "Built $exe ($(stat -c %s "$exe") bytes)"

source "$root/tools/wine/wine-session.sh"
source "$root/scripts/sample-medium.sh"
sample_runner=$build/windows/tests/programs/wine_runner.exe
start_wine_session "$build/demo-prefix"

# The sample medium: the sample settings of examples/ and an installer that,
# run with /h, records the medium's marker and asks to be run once more; run
# without parameters, it withdraws the request.
media=$build/demo/media
rm -rf "$media"
mkdir -p "$media"
cp "$exe" "$media/quorvin.exe"
cp "$build/windows/quorvin-check.exe" "$media/quorvin-check.exe"
cp "$build/windows/tests/programs/standin_setup.exe" "$media/setup.exe"
cp "$root/examples/quorvin.ini" "$root/examples/autorun.inf" "$media/"
write_sample_installer "$media"
key=$(sample_value "$media/quorvin.ini" RegKey)
tail=$(sample_command_tail "$media")
forget_installation "$key"
echo "Sample medium: $media"
echo

# start TAIL: one start of the launcher, told from the installer's log. The
# installer's command tails are quoted as the log has them, escaped the way
# tests/programs/standin_setup.cpp describes.
start() {
    local check=0 report
    echo "\$ quorvin-check.exe $1"
    report=$(cd "$media" && wine quorvin-check.exe "$1") || check=$?
    tr -d '\r' <<<"$report" | sed -n 's/^decision */  /p'
    echo "  quorvin-check.exe ended with exit status $check"
    echo "\$ quorvin.exe $1"
    rm -f "$media/setup.log"
    local status=0
    (cd "$media" && wine quorvin.exe "$1") || status=$?
    if [ -f "$media/setup.log" ]; then
        tr -d '\r' <"$media/setup.log" | sed -e 's/^start \[\(.*\)\]$/  setup.exe started with "\1"/' \
                                             -e 's/^end \[\(.*\)\]$/  setup.exe with "\1" ended/'
    else
        echo "  setup.exe was not started"
    fi
    echo "  quorvin.exe ended with exit status $status"
    echo
}

echo "First start: nothing is installed yet, so the installer runs with /h;"
echo "it asks for a restart, so it runs once more without parameters."
start "$tail"
echo "Second start: the installed version equals the medium's, so nothing runs."
start "$tail"
echo "A newer medium: the versions differ, so the installer runs again, as on the first start."
start /2.2.0
