#!/usr/bin/env bash
# Builds the release package from the same sources in two different folders,
# under different umasks and time zones, and requires quorvin.exe, the zip and
# SHA256SUMS to be byte for byte the same.
# Usage: reproducible_test.sh SOURCE_DIR WORK_DIR PACKAGE_NAME
set -euo pipefail

source_dir=$1 work=$2 package=$3
rm -rf "$work"
build() {
    local folder=$work/$1
    mkdir -p "$folder"
    (
        umask "$2"
        export TZ=$3
        cmake -S "$source_dir" -B "$folder" -DQUORVIN_SANITIZERS=OFF >"$folder.log" 2>&1
        cmake --build "$folder" --target package -j"$(nproc)" >>"$folder.log" 2>&1
    ) || { cat "$folder.log"; echo "FAIL: building the package in $folder"; exit 1; }
}
build folder-a 022 UTC
build elsewhere/folder-b 077 Asia/Tokyo

failures=0
for file in windows/quorvin.exe "$package" SHA256SUMS; do
    if ! cmp "$work/folder-a/$file" "$work/elsewhere/folder-b/$file"; then
        echo "FAIL: two builds of the same sources give different $file"
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ] || exit 1
echo "identical: $(cat "$work/folder-a/SHA256SUMS")"
rm -rf "$work"
