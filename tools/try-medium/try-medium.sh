#!/usr/bin/env bash
# The medium tester where the guide starts it, `bash tools/try-medium.sh`:
# the program try-medium beside this script does all of it (try-medium
# --help tells how).
exec "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/try-medium" "$@"
