#!/usr/bin/env bash
# record-command.sh FOLDER COMMAND...: runs COMMAND, a compile or a link, and
# first writes its arguments, one a line, to a file in FOLDER named for what
# follows -o (its slashes as "_"). An argument @FILE, a response file, is
# written as the arguments that FILE holds, split at blanks and spelled as
# there (quotes kept): the build may delete the file once the command has run.
set -euo pipefail

folder=$1
shift
output=
previous=
for argument in "$@"; do
    if [ "$previous" = -o ]; then
        output=$argument
    fi
    previous=$argument
done
if [ -z "$output" ]; then
    echo "record-command.sh: no -o OUTPUT in: $*" >&2
    exit 1
fi

mkdir -p "$folder"
for argument in "$@"; do
    case $argument in
        @*) tr -s '[:space:]' '\n' <"${argument#@}" | sed '/^$/d' ;;
        *) printf '%s\n' "$argument" ;;
    esac
done >"$folder/${output//\//_}"
exec "$@"
