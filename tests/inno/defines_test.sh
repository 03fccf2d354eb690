#!/usr/bin/env bash
# The defines of Quorvin.iss, one table of cases: each compiles a script of
# the case's defines on the package's include with ISCC, and either it
# compiles or ISCC stops with the rule's text.
#
#   defines_test.sh WORK INCLUDE_DIR
#
# WORK is the cases' own folder, INCLUDE_DIR the package's tools/inno/
# (Quorvin.iss and QuorvinRules.iss); ISCC and ISCC_PREFIX as iscc.sh takes
# them.
set -euo pipefail

work=$1 include_dir=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# case | QUORVIN_KEY | QUORVIN_VALUE | QUORVIN_MARKER | what ISCC says, or
# "compiles". "~" leaves a define out; a define's text is an ISPP string in
# single quotes. "per user" defines QUORVIN_PER_USER besides.
cases=(
    'per machine|Software\Quorvin Example|Version|2.1.0|compiles'
    'per user|Software\Example Corp\Example Writer|Version|2026.03.14|compiles'
    'the default value|Software\Quorvin Example||2.1.0|compiles'
    'a quote of Pascal in the marker|Software\Quorvin Example|Version|2.1'"''"'0|compiles'
    'no key|~|Version|2.1.0|define QUORVIN_KEY before including it'
    'no value|Software\Quorvin Example|~|2.1.0|define QUORVIN_VALUE before including it'
    'no marker|Software\Quorvin Example|Version|~|define QUORVIN_MARKER before including it'
    'marker of 49 bytes|Software\Quorvin Example|Version|2000000000000000000000000000000000000000000000000|compiles'
    'marker of 50 bytes|Software\Quorvin Example|Version|20000000000000000000000000000000000000000000000000|QUORVIN_MARKER is longer than the launcher reads'
    'marker 3.0|Software\Quorvin Example|Version|3.0|does not begin with "2"'
    'marker 12|Software\Quorvin Example|Version|12|does not begin with "2"'
    'empty marker|Software\Quorvin Example|Version||does not begin with "2"'
    'marker with a blank|Software\Quorvin Example|Version|2.1 beta|holds a blank or a quote'
    'marker with a quote|Software\Quorvin Example|Version|2.1"|holds a blank or a quote'
    'marker with a %|Software\Quorvin Example|Version|2.1%OS%|cmd.exe reads as its own in start.cmd'
    'marker with a &|Software\Quorvin Example|Version|2.1&x|cmd.exe reads as its own in start.cmd'
    'marker beyond ASCII|Software\Quorvin Example|Version|2.1é|QUORVIN_MARKER holds a character beyond printable ASCII'
    'key with HKLM\|HKLM\Software\Quorvin Example|Version|2.1.0|begins with the hive'"'"'s name'
    'key with hkey_current_user\|hkey_current_user\Software\Quorvin Example|Version|2.1.0|begins with the hive'"'"'s name'
    'key that is a hive|HKCU|Version|2.1.0|begins with the hive'"'"'s name'
    'key with a hive further in|Software\HKLM\Quorvin Example|Version|2.1.0|compiles'
    'key beginning with \|\Software\Quorvin Example|Version|2.1.0|begins or ends with a backslash'
    'key ending with \|Software\Quorvin Example\|Version|2.1.0|begins or ends with a backslash'
    'key with \\|Software\\Quorvin Example|Version|2.1.0|begins or ends with a backslash'
    'key beyond ASCII|Software\Quorvín|Version|2.1.0|QUORVIN_KEY holds a character beyond printable ASCII'
    'key of 160 bytes|Software\kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk|Version|2.1.0|QUORVIN_KEY is longer than the launcher reads'
    'empty key||Version|2.1.0|QUORVIN_KEY is empty'
    'value of 80 bytes|Software\Quorvin Example|vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv|2.1.0|QUORVIN_VALUE is longer than the launcher reads'
)

rm -rf "$work"
mkdir -p "$work"
cp "$include_dir/Quorvin.iss" "$include_dir/QuorvinRules.iss" "$work/"
# compile N: ISCC on case N's script, its output and exit status in WORK/N.*.
# The script is UTF-8 with its byte-order mark, as ISCC reads text beyond
# ASCII.
compile() {
    local name key value marker said
    IFS='|' read -r name key value marker said <<<"${cases[$1]}"
    {
        printf '\xef\xbb\xbf'
        [ "$key" = '~' ] || printf "#define QUORVIN_KEY '%s'\n" "$key"
        [ "$value" = '~' ] || printf "#define QUORVIN_VALUE '%s'\n" "$value"
        [ "$marker" = '~' ] || printf "#define QUORVIN_MARKER '%s'\n" "$marker"
        [ "$name" != "per user" ] || printf '#define QUORVIN_PER_USER\n'
        printf '[Setup]\nAppName=Defines\nAppVersion=1\nDefaultDirName={autopf}\\Defines\nOutputDir=.\nOutputBaseFilename=%s\n' "$1"
        printf '#include "Quorvin.iss"\n'
    } >"$work/$1.iss"
    local status=0
    bash "$here/iscc.sh" "$work/$1.iss" >"$work/$1.out" 2>&1 || status=$?
    echo "$status" >"$work/$1.status"
}
pids=()
for i in "${!cases[@]}"; do
    compile "$i" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

failed=0
for i in "${!cases[@]}"; do
    IFS='|' read -r name _ _ _ said <<<"${cases[$i]}"
    status=$(cat "$work/$i.status")
    if [ "$said" = compiles ]; then
        [ "$status" = 0 ] && [ -f "$work/$i.exe" ] && continue
        echo "inno.defines: '$name' did not compile (status $status):" >&2
    else
        [ "$status" = 2 ] && grep -qF -- "Quorvin.iss: " "$work/$i.out" && grep -qF -- "$said" "$work/$i.out" && continue
        echo "inno.defines: '$name' did not stop with \"$said\" (status $status):" >&2
    fi
    cat "$work/$i.out" >&2
    failed=1
done
[ $failed = 0 ] || exit 1
echo "inno.defines: every case passed"
