#!/usr/bin/env bash
# Requires that the Windows tree's compile and link lines hold exactly the
# flags that cmake/windows.cmake lists, and nothing that CMake or the
# environment adds of its own (a build type's -O3 -DNDEBUG, an import library,
# an image version). Usage: flags_test.sh WINDOWS_BUILD_DIR TARGET...
set -euo pipefail

dir=$1
shift
failures=0
for target in "$@"; do
    listed=$dir/listed-flags/$target.txt
    if [ ! -f "$listed" ]; then
        echo "FAIL: $target: no list of flags ($listed)"
        failures=$((failures + 1))
        continue
    fi
    lines=$(sed -n 's/^CXX_FLAGS = //p' "$dir/CMakeFiles/$target.dir/flags.make")
    if [ -f "$dir/CMakeFiles/$target.dir/link.txt" ]; then
        lines+=" $(cat "$dir/CMakeFiles/$target.dir/link.txt")"
    fi
    # Options only; -o is followed by the output's name.
    for flag in $lines; do
        case $flag in
            -o | -*.obj) continue ;;
            -*) grep -qxF -- "$flag" "$listed" || {
                    echo "FAIL: $target: $flag is not listed in cmake/windows.cmake"
                    failures=$((failures + 1))
                } ;;
        esac
    done
done
[ $failures -eq 0 ] || exit 1
echo "only listed flags: $*"
