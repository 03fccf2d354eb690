# Sourced by the demo and the package test, which run the launcher on the
# sample medium: the sample quorvin.ini and autorun.inf of examples/, with the
# Wine suite's stand-in installer as setup.exe.
#
#   sample_value FILE NAME         the value of NAME= in FILE, such as RegKey in
#                                  quorvin.ini or open in autorun.inf
#   sample_command_tail DIR        the launcher's command tail that DIR/autorun.inf
#                                  starts it with: the medium's marker, /2.1.0
#   write_sample_installer DIR     writes DIR/standin.ini, so that the stand-in
#                                  installer acts as the medium's installer
#
# The sample installer, run with /h, records the medium's marker in the current
# user's key that DIR/quorvin.ini names and asks to be run once more; run
# without parameters, it withdraws the request.

sample_value() {
    awk -v name="$2" '
        { sub(/\r$/, "") }
        index($0, name "=") == 1 { print substr($0, length(name) + 2); found = 1; exit }
        END { exit !found }
    ' "$1"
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

write_sample_installer() {
    local key value tail
    key=$(sample_value "$1/quorvin.ini" RegKey) || return
    value=$(sample_value "$1/quorvin.ini" RegValue) || return
    tail=$(sample_command_tail "$1") || return
    printf '%s\r\n' "[/h]" "Hive=HKCU" "Key=$key" "MarkerName=$value" "Marker=${tail#/}" "Restart=1" \
                    "[none]" "Hive=HKCU" "Key=$key" "Restart=delete" >"$1/standin.ini"
}
