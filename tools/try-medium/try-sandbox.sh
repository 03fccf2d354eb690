#!/usr/bin/env bash
# The inside of try-medium.sh: what runs in the mount namespace and in the
# sandbox that try-medium.sh lays, never started by a user. Its first word
# says which part:
#
#   try-sandbox.sh layers WORK [overlay=SOURCE] [making=STAGING] [user=UID:GID] -- COMMAND...
#       in a mount namespace of its own: the work folder's file systems (an
#       overlay with SOURCE as its read-only layer on WORK/prefix, limits),
#       then COMMAND (the sandbox), as USER where one is given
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

# The caps of a run, JUDGE_PROCESS_CAP and JUDGE_DISK_CAP_MB among them.
# shellcheck source=judge.env
source "$here/judge.env" || { echo "try-medium.sh: cannot read $here/judge.env" >&2; exit 2; }

# limit_processes: this shell and all it starts may have at most
# JUDGE_PROCESS_CAP processes at once. Set in the sandbox, whose user
# namespace counts only its own (set before it, the count would be of every
# process of the user's on the machine), and for good: nothing in the sandbox
# may raise it.
limit_processes() {
    local inside outside count
    read -r inside outside count </proc/self/uid_map
    # Without a sandbox (--no-sandbox), in the machine's own user namespace,
    # there is no such count.
    [ "$count" != 4294967295 ] || return 0
    ulimit -u "$JUDGE_PROCESS_CAP" || fail "cannot limit the sandbox to $JUDGE_PROCESS_CAP processes"
}

# remount_noexec FOLDER: FOLDER, a mount point, no longer runs programs. The
# options that the mount has already are kept: in a user namespace, a remount
# that drops one of them is refused.
remount_noexec() {
    local options
    options=$(findmnt -n -o VFS-OPTIONS --target "$1") || return
    mount -o "remount,bind,noexec,$options" "$1"
}

# layers WORK [overlay=SOURCE] [making=STAGING] [user=UID:GID] -- COMMAND...
# In a mount namespace of its own, where this runs as root, the work folder is
# laid, and COMMAND (the sandbox) runs in it:
#  - WORK runs no programs, nor does anything mounted in it below: nothing
#    that a start writes, nor the media's copies, can be executed, not even
#    through the dynamic loader;
#  - WORK/tmp (the sandbox's TMPDIR) is a tmpfs of JUDGE_DISK_CAP_MB;
#  - with overlay=, WORK/prefix becomes an overlay with SOURCE, mounted
#    read-only on WORK/layers/lower, as its read-only layer (so that even a
#    process that finds it cannot write to the cache), and its writable layer
#    on a tmpfs of JUDGE_DISK_CAP_MB; the paths of the overlay's options are
#    relative, so that no folder name can be taken for one of their
#    separators;
#  - with making=, STAGING (where a cached prefix is made) is WORK/making;
#  - with user=, COMMAND runs as that user, who owns WORK, with no
#    capabilities and no supplementary groups (the tool was started as root).
lay_layers() {
    local work=$1 source="" staging="" user=""
    shift
    while [ "$1" != -- ]; do
        case $1 in
            overlay=*) source=${1#overlay=} ;;
            making=*) staging=${1#making=} ;;
            user=*) user=${1#user=} ;;
            *) echo "try-sandbox.sh layers: unknown $1" >&2; exit 2 ;;
        esac
        shift
    done
    shift
    local owner=${user:-$(id -u):$(id -g)}
    local tmpfs_options="noexec,nosuid,nodev,size=${JUDGE_DISK_CAP_MB}m,mode=0700,uid=${owner%%:*},gid=${owner##*:}"
    # First the work folder, then what is mounted in it, each without
    # programs too.
    mount --bind "$work" "$work" && remount_noexec "$work" || exit 2
    mount -t tmpfs -o "$tmpfs_options" tmpfs "$work/tmp" || exit 2
    if [ -n "$source" ]; then
        mount -t tmpfs -o "$tmpfs_options" tmpfs "$work/layers" &&
            mkdir "$work/layers/lower" "$work/layers/upper" "$work/layers/work" &&
            cd "$work/layers" &&
            mount --bind "$source" lower &&
            mount -o remount,bind,ro lower &&
            mount -t overlay overlay -o noexec,lowerdir=lower,upperdir=upper,workdir=work "$work/prefix" &&
            chown "$owner" "$work/prefix" upper || exit 2
        cd / || exit 2
    fi
    if [ -n "$staging" ]; then
        mount --bind "$staging" "$work/making" && remount_noexec "$work/making" || exit 2
    fi
    if [ -n "$user" ]; then
        exec setpriv --reuid="${user%%:*}" --regid="${user##*:}" --clear-groups --inh-caps=-all "$@"
    fi
    exec "$@"
}

# prefix PREFIX ARCH: a fresh prefix, made as the tests make theirs, its
# server ended.
make_prefix() {
    limit_processes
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
    limit_processes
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
