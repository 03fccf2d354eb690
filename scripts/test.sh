#!/usr/bin/env bash
# Runs every test, from the unit tests on the host to quorvin.exe under Wine,
# in one ctest run that starts as many at once as there are cores.
# Installs what is missing first. The build lands in build/ (or $QUORVIN_BUILD).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVIN_BUILD:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
