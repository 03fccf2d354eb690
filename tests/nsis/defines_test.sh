#!/usr/bin/env bash
# The defines of Quorvin.nsh, one table of cases: each builds defines.nsi with
# makensis, and either it builds (warnings failing it) or makensis stops with
# the rule's text.
#
#   defines_test.sh WORK INCLUDE_DIR
#
# WORK is the cases' own folder; INCLUDE_DIR holds Quorvin.nsh and the
# QuorvinRules.nsh that the build writes beside it (the package's
# tools/nsis/); MAKENSIS names makensis.
set -euo pipefail

work=$1 include_dir=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# case | QUORVIN_KEY | QUORVIN_VALUE | QUORVIN_MARKER | options | what makensis
# says, or "builds". "~" leaves a define out; in key, value and marker, \t is
# a tab and $(repeat N C) N times C.
# Each option word is defined: QUORVIN_PER_USER, QUORVIN_OWN_VIPRODUCTVERSION,
# and those of defines.nsi.
cases=(
    'per machine|Software\Quorvin Example|Version|2.1.0||builds'
    'per user|Software\Quorvin Example|Version|2.1.0|QUORVIN_PER_USER|builds'
    'Unicode false|Software\Example Corp\Example Writer|Version|2026.03.14|ANSI QUORVIN_PER_USER|builds'
    'the default value|Software\Quorvin Example||2.1.0||builds'
    'its own VIProductVersion|Software\Quorvin Example|Version|2.1.0|OWN_VERSION QUORVIN_OWN_VIPRODUCTVERSION|builds'
    'its own VIProductVersion, untold|Software\Quorvin Example|Version|2.1.0|OWN_VERSION|VIProductVersion already defined!'
    'no key|~|Version|2.1.0||define QUORVIN_KEY before including it'
    'no value|Software\Quorvin Example|~|2.1.0||define QUORVIN_VALUE before including it'
    'no marker|Software\Quorvin Example|Version|~||define QUORVIN_MARKER before including it'
    'marker of 49 bytes|Software\Quorvin Example|Version|2000000000000000000000000000000000000000000000000||builds'
    'marker of 50 bytes|Software\Quorvin Example|Version|20000000000000000000000000000000000000000000000000||is longer than 49 bytes'
    'marker 3.0|Software\Quorvin Example|Version|3.0||does not begin with "2"'
    'marker 12|Software\Quorvin Example|Version|12||does not begin with "2"'
    'empty marker|Software\Quorvin Example|Version|||does not begin with "2"'
    'marker with a blank|Software\Quorvin Example|Version|2.1 beta||holds a blank or a quote'
    'marker with a tab|Software\Quorvin Example|Version|2.1\tbeta||holds a blank or a quote'
    'marker with a quote|Software\Quorvin Example|Version|2.1"||holds a blank or a quote'
    'marker with a $|Software\Quorvin Example|Version|2.1$0||holds "$"'
    'marker with a %|Software\Quorvin Example|Version|2.1%OS%||holds "%", one of %^&|<>, which cmd.exe reads as its own'
    'marker with a ^|Software\Quorvin Example|Version|2.1^||holds "^", one of'
    'marker with a &|Software\Quorvin Example|Version|2.1&2||holds "&", one of'
    'marker with a >|Software\Quorvin Example|Version|2.1>x||holds ">", one of'
    'marker beyond ASCII|Software\Quorvin Example|Version|2.1é||holds "é"'
    'key with HKLM\|HKLM\Software\Quorvin Example|Version|2.1.0||begins with the hive'"'"'s name'
    'key with hkey_current_user\|hkey_current_user\Software\Quorvin Example|Version|2.1.0||begins with the hive'"'"'s name'
    'key that is a hive|HKCU|Version|2.1.0||begins with the hive'"'"'s name'
    'key with HKEY_USERS\|HKEY_USERS\S-1-5-18\Software|Version|2.1.0||begins with the hive'"'"'s name HKEY_USERS'
    'key with a hive further in|Software\HKLM\Quorvin Example|Version|2.1.0||builds'
    'key beginning with \|\Software\Quorvin Example|Version|2.1.0||begins or ends with a backslash'
    'key ending with \|Software\Quorvin Example\|Version|2.1.0||begins or ends with a backslash'
    'key with \\|Software\\Quorvin Example|Version|2.1.0||begins or ends with a backslash'
    'empty key||Version|2.1.0||QUORVIN_KEY is empty'
    'key of 159 bytes|Software\$(repeat 150 k)|Version|2.1.0||builds'
    'key of 160 bytes|Software\$(repeat 151 k)|Version|2.1.0||QUORVIN_KEY "Software\kkk'
    'key ending with a blank|Software\Quorvin Example |Version|2.1.0||begins or ends with a blank, which Windows drops'
    'key beginning with a tab|\tSoftware\Quorvin Example|Version|2.1.0||the key (RegKey) is printable ASCII'
    'key in quotes|"Software\Quorvin Example"|Version|2.1.0||is in quotes, which Windows drops'
    'key with a quote inside|Software\Quorvin "Example"|Version|2.1.0||builds'
    'key beyond ASCII|Software\Quorvín|Version|2.1.0||holds "í"'
    'value of 79 bytes|Software\Quorvin Example|$(repeat 79 v)|2.1.0||builds'
    'value of 80 bytes|Software\Quorvin Example|$(repeat 80 v)|2.1.0||is longer than 79 bytes'
    'value beginning with a blank|Software\Quorvin Example| Version|2.1.0||QUORVIN_VALUE " Version" begins or ends with a blank'
    "value in quotes|Software\\Quorvin Example|'Version'|2.1.0||is in quotes"
    'no QuorvinInit|Software\Quorvin Example|Version|2.1.0|NO_INIT|insert_QuorvinInit_in_.onInit'
    'no QuorvinInit nor QuorvinDone|Software\Quorvin Example|Version|2.1.0|NO_INIT NO_DONE|insert_QuorvinInit_in_.onInit'
    'no QuorvinDone|Software\Quorvin Example|Version|2.1.0|NO_DONE|insert_QuorvinDone_at_the_end_of_the_install_section'
    'QuorvinInit in a section|Software\Quorvin Example|Version|2.1.0|INIT_IN_SECTION|QuorvinInit goes in Function .onInit'
    'QuorvinDone in the uninstaller|Software\Quorvin Example|Version|2.1.0|DONE_IN_UNINSTALLER|QuorvinDone goes in the installer'
    'QuorvinRemove in the installer|Software\Quorvin Example|Version|2.1.0|REMOVE_IN_INSTALLER|QuorvinRemove goes in the uninstall section'
)

# expand TEXT: TEXT with each $(repeat N C) as N times C, and \t as a tab.
expand() {
    local text=$1 count char run
    while [[ $text =~ \$\(repeat\ ([0-9]+)\ (.)\) ]]; do
        count=${BASH_REMATCH[1]} char=${BASH_REMATCH[2]}
        printf -v run '%*s' "$count" ''
        text=${text/"${BASH_REMATCH[0]}"/${run// /$char}}
    done
    printf '%s' "${text//\\t/$'\t'}"
}

rm -rf "$work"
mkdir -p "$work"
# build N: makensis on case N, its output and exit status in WORK/N.*.
build() {
    local name key value marker options said
    IFS='|' read -r name key value marker options said <<<"${cases[$1]}"
    local defines=()
    [ "$key" = '~' ] || defines+=("-DQUORVIN_KEY=$(expand "$key")")
    [ "$value" = '~' ] || defines+=("-DQUORVIN_VALUE=$(expand "$value")")
    [ "$marker" = '~' ] || defines+=("-DQUORVIN_MARKER=$(expand "$marker")")
    local option
    for option in $options; do
        defines+=("-D$option")
    done
    local status=0
    timeout 60 "${MAKENSIS:-makensis}" -V2 -WX -X"!addincludedir \"$include_dir\"" "${defines[@]}" \
        -DOUTFILE="$work/$1.exe" "$here/defines.nsi" >"$work/$1.log" 2>&1 || status=$?
    echo "$status" >"$work/$1.status"
}
pids=()
for i in "${!cases[@]}"; do
    build "$i" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid"
done

failures=0
for i in "${!cases[@]}"; do
    IFS='|' read -r name _ _ _ _ said <<<"${cases[$i]}"
    status=$(cat "$work/$i.status")
    if [ "$said" = builds ]; then
        [ "$status" -eq 0 ] && continue
        echo "FAIL: $name: makensis ended with $status:"
    else
        [ "$status" -ne 0 ] && grep -qF -- "$said" "$work/$i.log" && continue
        echo "FAIL: $name: makensis ended with $status, without saying '$said':"
    fi
    sed 's/^/    /' "$work/$i.log"
    failures=$((failures + 1))
done
[ $failures -eq 0 ] || exit 1
echo "defines: ${#cases[@]} cases as the table says"
rm -rf "$work"
