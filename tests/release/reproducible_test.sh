#!/usr/bin/env bash
# Builds quorvin.exe from the same sources in two different folders and
# requires the two files to be byte for byte the same.
# Usage: reproducible_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source_dir=$1 work=$2
rm -rf "$work"
for side in a b; do
    cmake -S "$source_dir" -B "$work/folder-$side" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-mingw.cmake" >/dev/null
    cmake --build "$work/folder-$side" --target quorvin >/dev/null
done
if ! cmp "$work/folder-a/quorvin.exe" "$work/folder-b/quorvin.exe"; then
    echo "FAIL: two builds of the same sources differ"
    exit 1
fi
echo "identical: $(sha256sum "$work/folder-a/quorvin.exe" | cut -d' ' -f1)"
rm -rf "$work"
