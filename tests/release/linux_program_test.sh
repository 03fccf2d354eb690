#!/usr/bin/env bash
# Requires that the shipped Linux program runs on any x86-64 Linux: an x86-64
# ELF executable linked statically (no interpreter, no shared library), with
# no build id and no path of the checkout or the build folder in its bytes,
# which would make its bytes depend on the folder it was built in; and that
# it starts (its --help).
# Usage: linux_program_test.sh PROGRAM SOURCE_DIR BUILD_DIR
set -euo pipefail

program=$1 source_dir=$2 build_dir=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

header=$(readelf -h "$program")
grep -q 'Class: *ELF64' <<<"$header" || fail "$program is no 64-bit ELF file"
grep -q 'Machine: *Advanced Micro Devices X86-64' <<<"$header" || fail "$program is not for x86-64"
segments=$(readelf -lW "$program")
! grep -q 'INTERP' <<<"$segments" || fail "$program names a dynamic loader: it is not linked statically"
! grep -q 'DYNAMIC' <<<"$segments" || fail "$program has a dynamic section"
! readelf -n "$program" | grep -q 'NT_GNU_BUILD_ID' || fail "$program carries a build id"
for folder in "$source_dir" "$build_dir"; do
    ! grep -qaF -- "$folder" "$program" || fail "$program holds the path $folder"
done
"$program" --help | grep -q '^usage: try-medium' || fail "$program --help says no usage"

[ "$failures" -eq 0 ] || exit 1
echo "release.linux: $program is a static x86-64 program without a build id or a path of its build"
