#!/usr/bin/env bash
# The inside of try-medium.sh: what runs in the mount namespace and in the
# sandbox that try-medium.sh lays, never started by a user. Its first word
# says which part:
#
#   try-sandbox.sh layers WORK SOURCE -- COMMAND...
#       in a mount namespace of its own: WORK/prefix becomes an overlay with
#       SOURCE as its read-only layer, then COMMAND runs (the sandbox)
#   try-sandbox.sh prefix PREFIX ARCH
#       in the sandbox: a fresh prefix, which becomes the cached one
#   try-sandbox.sh session WORK ARCH D_TYPE E_TYPE LIMIT -- JUDGE_ARG...
#       in the sandbox: the drives, the screen, the wineserver and the judge,
#       whose status goes to WORK/status
#
# The programs it runs (wine, wineserver, wineboot, Xvfb, timeout) are those
# that try-medium.sh found outside, linked in WORK/bin, which comes first on
# PATH here; judge.env, wine-session.sh and wine.env are beside this script.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# fail MESSAGE...: this part cannot go on, which is the caller's fault, not
# the medium's: status 2, and the session's status file says so.
fail() {
    printf 'try-medium.sh: %s\n' "$@" >&2
    [ -z "${status_file:-}" ] || echo 2 >"$status_file"
    exit 2
}

# layers WORK SOURCE -- COMMAND...
# WORK/layers holds lower, upper and work; SOURCE is mounted read-only on
# lower, so that even a process that finds it cannot write to the cache. The
# paths of the overlay's options are relative, so that no folder name can be
# taken for one of their separators.
lay_layers() {
    local work=$1 source=$2
    shift 3
    cd "$work/layers" || exit 2
    mount --bind "$source" lower &&
        mount -o remount,bind,ro lower &&
        mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work "$work/prefix" || exit 2
    cd / && exec "$@"
}

# prefix PREFIX ARCH: a fresh prefix, made as the tests make theirs, its
# server ended.
make_prefix() {
    # shellcheck source=../../scripts/wine-session.sh
    source "$here/wine-session.sh"
    if ! prepare_wine_prefix "$1" "$2" 2>"$1.messages"; then
        # The log goes with the half-made prefix: its end is shown here.
        cat "$1.messages" >&2
        echo "The end of Wine's log:" >&2
        tail -n 20 "$1.log" >&2
        exit 2
    fi
    stop_wine_server
}

# The session's end, on every path out of it: the wineserver with whatever
# still runs in the prefix, then the screen.
end_session() {
    [ -z "${judge_pid:-}" ] || kill -TERM "$judge_pid" 2>/dev/null
    stop_wine_server >/dev/null 2>&1
    if [ -n "${screen_pid:-}" ]; then
        kill -TERM "$screen_pid" 2>/dev/null
        wait "$screen_pid" 2>/dev/null
    fi
}

# session WORK ARCH D_TYPE E_TYPE LIMIT -- JUDGE_ARG...
# D_TYPE and E_TYPE are the drive types of D: and E: as Wine names them
# (cdrom, floppy; "-" for no E:).
run_session() {
    local work=$1 arch=$2 d_type=$3 e_type=$4 limit=$5
    shift 6
    status_file=$work/status
    # shellcheck source=judge.env
    source "$here/judge.env" || fail "cannot read $here/judge.env"
    # shellcheck source=../../scripts/wine-session.sh
    source "$here/wine-session.sh"
    trap end_session EXIT
    trap 'exit 2' INT TERM HUP
    prepare_wine_prefix "$work/prefix" "$arch" ||
        fail "Wine refused the prefix:" "$(tail -n 20 "$work/prefix.log")"

    # The drives: the links of dosdevices, and their types, which Wine's mount
    # manager reads from the registry when it starts. The server is not up
    # yet, so they go into the registry file that it loads.
    local devices=$WINEPREFIX/dosdevices
    local d=${JUDGE_MEDIUM_DRIVE,,}: e=${JUDGE_NEWER_DRIVE,,}:
    ln -s "$work/medium" "$devices/$d" && ln -s "$work/tools" "$devices/${JUDGE_TOOLS_DRIVE,,}:" &&
        ln -s "$work/output" "$devices/${JUDGE_OUTPUT_DRIVE,,}:" || fail "the drives could not be laid in $devices"
    if [ "$e_type" != - ]; then
        ln -s "$work/newer" "$devices/$e" || fail "drive $JUDGE_NEWER_DRIVE: could not be laid"
    fi
    {
        printf '\n[Software\\\\Wine\\\\Drives]\n"%s"="%s"\n' "$d" "$d_type"
        [ "$e_type" = - ] || printf '"%s"="%s"\n' "$e" "$e_type"
    } >>"$WINEPREFIX/system.reg" || fail "the drive types could not be written"

    # The screen: a window that waits for a click waits here as on Windows.
    # Xvfb says its display's number once it takes connections.
    : >"$work/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" </dev/null \
        >"$work/xvfb.log" 2>&1 &
    screen_pid=$!
    local waited
    for ((waited = 0; waited < 100; waited++)); do
        [ ! -s "$work/display" ] || break
        kill -0 "$screen_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not start:" "$(tail -n 20 "$work/xvfb.log")"
    DISPLAY=:$(tr -dc 0-9 <"$work/display")
    export DISPLAY

    start_wine_server || fail "the wineserver did not start:" "$(tail -n 20 "$work/prefix.log")"
    cd "$work/output" || fail "no output folder"
    local judge_status_file=judge-status.txt ended=0 written="" status
    timeout -k 10 "$limit" wine "$JUDGE_TOOLS_DRIVE:\\try-judge.exe" \
        --status "$JUDGE_OUTPUT_DRIVE:\\$judge_status_file" "$@" </dev/null &
    judge_pid=$!
    wait "$judge_pid" || ended=$?
    judge_pid=""
    # The verdict is the judge's status file alone: Wine passes on only the
    # low byte of the judge's exit status, so that a crash whose code ends in
    # 00 or 01 would read as a verdict. The exit status must agree with it.
    [ ! -f "$judge_status_file" ] || written=$(cat "$judge_status_file")
    case $ended:$written in
        124:* | 137:*)
            echo "try-medium.sh: the judge did not end within $limit s and was stopped" >&2
            status=2
            ;;
        0:0 | 1:1 | 2:2) status=$written ;;
        *)
            local file_says="is missing"
            [ ! -f "$judge_status_file" ] || file_says="holds \"$written\""
            echo "try-medium.sh: the judge did not finish: it ended with status $ended under Wine, and its status file $file_says" >&2
            status=2
            ;;
    esac
    echo "$status" >"$status_file"
    exit "$status"
}

part=${1:-}
shift || true
case $part in
    layers) lay_layers "$@" ;;
    prefix) make_prefix "$@" ;;
    session) run_session "$@" ;;
    *) echo "try-sandbox.sh: runs only inside try-medium.sh's sandbox; see try-medium.sh --help" >&2; exit 2 ;;
esac
