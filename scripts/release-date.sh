#!/usr/bin/env bash
# Prints the date of a release as CHANGELOG.md records it:
#   release-date.sh VERSION CHANGELOG   ->  2026-12-21
# The entry must be headed "## VERSION - YYYY-MM-DD" with a real date. Fails
# with a message naming what is missing otherwise.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 VERSION CHANGELOG" >&2
    exit 2
fi
version=$1 changelog=$2
if [ ! -f "$changelog" ]; then
    echo "release-date.sh: no such file: $changelog" >&2
    exit 1
fi

# The version is matched as text, so that 1.0.0 never matches 1x0x0 or 11.0.0.
dates=$(awk -v version="$version" '
    index($0, "## " version " - ") == 1 { print substr($0, length("## " version " - ") + 1) }
' "$changelog")
if [ -z "$dates" ]; then
    echo "release-date.sh: $changelog has no entry \"## $version - YYYY-MM-DD\"" >&2
    exit 1
fi
if [ "$(wc -l <<<"$dates")" -ne 1 ]; then
    echo "release-date.sh: $changelog has more than one entry for $version" >&2
    exit 1
fi
if ! [[ $dates =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || [ "$(date -u -d "$dates" +%F 2>/dev/null)" != "$dates" ]; then
    echo "release-date.sh: the entry for $version in $changelog has no date YYYY-MM-DD: \"$dates\"" >&2
    exit 1
fi
echo "$dates"
