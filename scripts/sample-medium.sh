# The sample medium of examples/: what its quorvin.ini and autorun.inf say, the
# Wine suite's stand-in installer acting as its setup.exe, and forgetting what
# that installer recorded. DIR is a folder that holds the two sample files,
# examples/ itself or a medium made from it. The files are read as Windows
# reads them, through its profile calls, by the Wine suite's runner, whose
# path the caller sets in sample_runner, in the current Wine prefix (with
# wine-session.sh sourced).
#
#   sample_value FILE NAME         the value of NAME in FILE, such as RegKey in
#                                  quorvin.ini ([Quorvin]) or open in autorun.inf
#                                  ([autorun])
#   sample_command_tail DIR        the launcher's command tail that DIR/autorun.inf
#                                  starts it with: the medium's marker, /2.1.0
#   sample_marker DIR              that marker without its slash: 2.1.0
#   write_sample_installer DIR     writes DIR/standin.ini, so that the stand-in
#                                  installer acts as the medium's installer
#   forget_installation KEY        deletes the installation key KEY, under the
#                                  current user and in the local machine's 32-bit
#                                  view, in the current Wine prefix: the next start
#                                  installs as on a fresh machine
#
# The sample installer, run with /h, records the medium's marker in the current
# user's key that DIR/quorvin.ini names and asks to be run once more; run
# without parameters, it withdraws the request.

sample_value() {
    local section
    case ${1##*/} in
        quorvin.ini) section=Quorvin ;;
        autorun.inf) section=autorun ;;
        *) echo "sample_value: $1 is neither quorvin.ini nor autorun.inf" >&2; return 1 ;;
    esac
    [ -n "${sample_runner:-}" ] || { echo "sample_value: sample_runner is not set" >&2; return 1; }
    local script output line
    script=$(mktemp) || return
    printf 'setting\tsample\t%s\t%s\t%s\n' "$(windows_path "$(cd "$(dirname "$1")" && pwd)/${1##*/}")" \
        "$section" "$2" >"$script"
    # Into a file, not a pipe: the programs that Wine starts with its first
    # one (its services) keep the output they were given open.
    timeout 60 wine "$sample_runner" "$(windows_path "$script")" </dev/null >"$script.out" 2>&1
    output=$(tr -d '\r' <"$script.out")
    rm -f "$script" "$script.out"
    line=$(grep -F "sample setting $2"$'\t' <<<"$output") || {
        echo "sample_value: $1 has no $2 in [$section]: $output" >&2
        return 1
    }
    printf '%s\n' "${line#*$'\t'}"
}

sample_command_tail() {
    local open
    open=$(sample_value "$1/autorun.inf" open) || return
    if [ "${open#quorvin.exe }" = "$open" ]; then
        echo "sample_command_tail: $1/autorun.inf does not start quorvin.exe: open=$open" >&2
        return 1
    fi
    echo "${open#quorvin.exe }"
}

sample_marker() {
    local tail
    tail=$(sample_command_tail "$1") || return
    if [ "${tail#/}" = "$tail" ] || [ -z "${tail#/}" ]; then
        echo "sample_marker: $1/autorun.inf does not start quorvin.exe /MARKER: quorvin.exe $tail" >&2
        return 1
    fi
    echo "${tail#/}"
}

write_sample_installer() {
    local key value marker
    key=$(sample_value "$1/quorvin.ini" RegKey) || return
    value=$(sample_value "$1/quorvin.ini" RegValue) || return
    marker=$(sample_marker "$1") || return
    printf '%s\r\n' "[/h]" "Hive=HKCU" "Key=$key" "MarkerName=$value" "Marker=$marker" "Restart=1" \
                    "[none]" "Hive=HKCU" "Key=$key" "Restart=delete" >"$1/standin.ini"
}

# A key that is not there is no failure: there is nothing to forget.
forget_installation() {
    timeout 60 wine reg delete "HKCU\\$1" /f >/dev/null 2>&1 || true
    timeout 60 wine reg delete "HKLM\\$1" /f /reg:32 >/dev/null 2>&1 || true
}
