#!/usr/bin/env bash
# Times quorvin.exe under Wine and prints its size and imports, and the size of
# quorvin-check.exe. Not a test:
# it prints figures and judges nothing.
#
#   bench/run.sh [BUILD_DIR] [RUNS] [BASELINE_EXE]
#                       (defaults: build/, 25 runs of each side, no baseline)
#
# (a) the path that ends at once (marker equal) against a floor program that
#     does only that path's work, and against an empty program;
# (b) the path that runs the installer, with an installer that ends at once,
#     against starting that installer directly;
# (c) with BASELINE_EXE, another build of quorvin.exe (an earlier release, say),
#     on both paths, so that a change is measured against what it replaces.
# Each pair is started alternately A B A B by one timer inside one Wine
# session with a persistent wineserver; medians are compared.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-25}
baseline=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
windows=$build/windows

if [ ! -f "$windows/quorvin.exe" ] || [ ! -f "$windows/bench/bench_timer.exe" ]; then
    cmake --build "$build" --target windows_build >/dev/null
fi

source "$root/tools/wine/wine-session.sh"
start_wine_session "$build/bench-prefix" >/dev/null

folder=$build/bench-folder
rm -rf "$folder"
mkdir -p "$folder"
cp "$windows/quorvin.exe" "$windows/bench/bench_floor.exe" "$windows/bench/bench_empty.exe" "$folder/"
cp "$windows/bench/bench_empty.exe" "$folder/setup.exe"
if [ -n "$baseline" ]; then
    cp "$baseline" "$folder/baseline.exe"
fi
printf '[Quorvin]\r\nRegKey=Software\\QuorvinBench\r\nRegValue=Version\r\n' >"$folder/quorvin.ini"
wine reg add 'HKLM\Software\QuorvinBench' /v Version /d 2.0.0 /f /reg:32 >/dev/null 2>&1

dir=$(winepath -w "$folder")
# timer "A" "B": program names in the folder, each with its command tail.
timer() {
    local a=(${1}) b=(${2})
    wine "$windows/bench/bench_timer.exe" "$runs" "$dir" \
        "\"$dir\\${a[0]}\"${a[1]:+ ${a[1]}}" "\"$dir\\${b[0]}\"${b[1]:+ ${b[1]}}" 2>/dev/null | tr -d '\r'
}

echo "medians over $runs runs of each, started alternately under Wine $(wine --version)"
printf '%-44s %11s %11s %7s\n' "" "A" "B" "A/B"
printf '%-44s %s\n' "(a) marker equal: quorvin.exe vs floor" "$(timer 'quorvin.exe /2.0.0' 'bench_floor.exe')"
printf '%-44s %s\n' "(a) marker equal: quorvin.exe vs empty" "$(timer 'quorvin.exe /2.0.0' 'bench_empty.exe')"
printf '%-44s %s\n' "(b) marker differs: quorvin.exe vs setup.exe" "$(timer 'quorvin.exe /1.0' 'setup.exe /h')"
if [ -n "$baseline" ]; then
    printf '%-44s %s\n' "(c) marker equal: quorvin.exe vs baseline" "$(timer 'quorvin.exe /2.0.0' 'baseline.exe /2.0.0')"
    printf '%-44s %s\n' "(c) marker differs: quorvin.exe vs baseline" "$(timer 'quorvin.exe /1.0' 'baseline.exe /1.0')"
fi

wine reg delete 'HKLM\Software\QuorvinBench' /f /reg:32 >/dev/null 2>&1
echo
echo "quorvin.exe: $(stat -c %s "$windows/quorvin.exe") bytes"
echo "quorvin-check.exe: $(stat -c %s "$windows/quorvin-check.exe") bytes"
echo "imports: $(i686-w64-mingw32-objdump -p "$windows/quorvin.exe" | awk '/DLL Name:/ { print $3 }' | tr '\n' ' ')"
