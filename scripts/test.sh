#!/usr/bin/env bash
# Runs every test: the unit tests on the host, then quorvin.exe under Wine.
# Installs what is missing first. The build lands in build/ (or $QUORVIN_BUILD).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVIN_BUILD:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
