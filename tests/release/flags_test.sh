#!/usr/bin/env bash
# Requires that every compile and link of the shipped programs and of their
# libraries, as the Windows tree's build ran it, holds exactly the flags that
# cmake/windows.cmake lists, and nothing that CMake or the environment adds of
# its own (a build type's -O3 -DNDEBUG, -flto=auto, an import library, an
# image version), with either generator; and that the programs link no library
# of the tree but the LIBRARYs, which are checked with them.
# Usage: flags_test.sh WINDOWS_BUILD_DIR PROGRAM... -- LIBRARY...
set -euo pipefail

dir=$1
shift
programs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    programs+=("$1")
    shift
done
[ $# -eq 0 ] || shift
libraries=("$@")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
commands=0

# check TARGET LINKS: TARGET's recorded commands, of which LINKS (1 for a
# program, 0 for a library, whose archive takes no flags) are links.
check() {
    local target=$1 expected_links=$2
    local listed=$dir/flags/$target/listed ran=$dir/flags/$target/ran
    if [ ! -f "$listed" ]; then
        fail "$target: no list of flags ($listed)"
        return
    fi
    local record compiles=0 links=0
    for record in "$ran"/*; do
        [ -f "$record" ] || continue
        local arguments skip=0 argument
        mapfile -t arguments <"$record"
        if printf '%s\n' "${arguments[@]}" | grep -qxF -- -c; then
            compiles=$((compiles + 1))
        else
            links=$((links + 1))
        fi
        # The first argument is the compiler; the build's own arguments are
        # file names, the target's include folders and libraries, and -c and
        # the dependency file's options of the compile rule.
        for argument in "${arguments[@]:1}"; do
            if [ $skip -eq 1 ]; then
                skip=0
                continue
            fi
            case $argument in
                -o | -MT | -MF) skip=1 ;;
                -c | -MD | -I* | -l*) ;;
                -*) grep -qxF -- "$argument" "$listed" ||
                        fail "$target: $argument (in ${record##*/}) is not listed in cmake/windows.cmake" ;;
                *.a)
                    local library=${argument##*/}
                    library=${library#lib}
                    library=${library%.a}
                    printf '%s\n' "${libraries[@]}" | grep -qxF -- "$library" ||
                        fail "$target links $argument, which is not among the checked libraries (QUORVIN_LIBRARIES)" ;;
            esac
        done
        commands=$((commands + 1))
    done
    [ $compiles -gt 0 ] || fail "$target: no compile recorded in $ran; build the Windows tree first"
    [ $links -eq "$expected_links" ] || fail "$target: $links links recorded in $ran, not $expected_links"
}

for program in "${programs[@]}"; do
    check "$program" 1
done
for library in "${libraries[@]}"; do
    check "$library" 0
done
[ $failures -eq 0 ] || exit 1
echo "only listed flags in $commands commands: ${programs[*]} ${libraries[*]}"
