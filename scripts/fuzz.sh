#!/usr/bin/env bash
# Runs one libFuzzer target of the sanitized build for a time: CTest's short
# run (cmake/sanitizers.cmake) and a longer one by hand alike.
#
#   scripts/fuzz.sh TARGET SECONDS [BUILD_DIR]     (BUILD_DIR defaults to build/)
#
# TARGET is one of the folders of tests/fuzz/corpus/ (command_tail,
# launch_sequence). The fuzzer starts from those seeds and from what earlier
# runs found, which it keeps in BUILD_DIR/sanitized/fuzz-corpus/TARGET:
# libFuzzer adds new inputs to the first corpus folder it is given, and that
# must not be the source tree. A failing input is saved as
# BUILD_DIR/sanitized/fuzz-artifacts/TARGET-*; running the target on it alone
# shows the report again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/fuzz.sh TARGET SECONDS [BUILD_DIR]"
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "$usage" >&2
    exit 2
fi
target=$1 seconds=$2 build=${3:-$root/build}
seeds=$root/tests/fuzz/corpus/$target
if [[ ! $target =~ ^[a-z_]+$ ]] || [ ! -d "$seeds" ]; then
    echo "fuzz.sh: no fuzz target '$target': it is one of: $(cd "$root/tests/fuzz/corpus" && echo *)" >&2
    exit 2
fi
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: SECONDS is a whole number above 0, not '$seconds'" >&2
    exit 2
fi
sanitized=$build/sanitized
fuzzer=$sanitized/bin/fuzz_$target
if [ ! -x "$fuzzer" ]; then
    echo "fuzz.sh: $fuzzer is missing: build first (cmake --build $build)" >&2
    exit 2
fi

# -timeout: an input that takes this long is reported as a hang.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -create_missing_dirs=1 -artifact_prefix="$sanitized/fuzz-artifacts/$target-" \
    "$sanitized/fuzz-corpus/$target" "$seeds"
