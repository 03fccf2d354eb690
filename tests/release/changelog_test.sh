#!/usr/bin/env bash
# CHANGELOG.md must have a dated entry for the version that CMakeLists.txt
# declares; the package's files take that date. A few small changelogs check
# that the entry is found only for exactly that version and a real date.
# Usage: changelog_test.sh SOURCE_DIR PROJECT_VERSION WORK_DIR
set -euo pipefail

source_dir=$1 version=$2 work=$3
release_date=$source_dir/scripts/release-date.sh
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if date=$(bash "$release_date" "$version" "$source_dir/CHANGELOG.md"); then
    echo "CHANGELOG.md: $version released $date"
else
    fail "CHANGELOG.md has no dated entry for the project's version $version"
fi

rm -rf "$work"
mkdir -p "$work"
# changelog lines | version asked for | date expected, or "none"
cases=(
    '## 1.0.0-rc1 - 2026-11-02\n## 1.0.0 - 2026-12-21\n## 0.9.0 - 2026-10-01|1.0.0|2026-12-21'
    '## 1.0.10 - 2026-01-01\n## 11.0.1 - 2026-01-02\n## 1x0x1 - 2026-01-03|1.0.1|none'
    '## 1.0.0 - soon|1.0.0|none'
    '## 1.0.0 - 2026-02-30|1.0.0|none'
    '## 1.0.0 - 2026-12-21\n## 1.0.0 - 2026-12-22|1.0.0|none'
)
for case in "${cases[@]}"; do
    IFS='|' read -r lines asked expected <<<"$case"
    printf '# Changelog\n\n%b\n' "$lines" >"$work/CHANGELOG.md"
    got=$(bash "$release_date" "$asked" "$work/CHANGELOG.md" 2>/dev/null) || got=none
    [ "$got" = "$expected" ] || fail "$asked in \"$lines\": got $got, expected $expected"
done
rm -rf "$work"
[ $failures -eq 0 ]
