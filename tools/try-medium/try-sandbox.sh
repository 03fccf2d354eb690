#!/usr/bin/env bash
# The inside of try-medium.sh: what runs in the mount namespace and in the
# sandboxes that try-medium.sh lays, never started by a user. Its first word
# says which part:
#
#   try-sandbox.sh layers WORK [overlay=SOURCE] [making=STAGING] [user=UID:GID] -- COMMAND...
#       in a mount namespace of its own: the work folder's file systems (for
#       each side, an overlay with SOURCE as its read-only layer on
#       SIDE/prefix; the limits), then COMMAND, as USER where one is given
#   try-sandbox.sh control WORK
#       in that namespace, outside every sandbox: the judge's sandbox, and a
#       sandbox of its own for each start that the judge asks for
#   try-sandbox.sh prefix PREFIX ARCH
#       in a sandbox: a fresh prefix, which becomes the cached one
#   try-sandbox.sh session ROLE WORK ARCH D_TYPE E_TYPE LIMIT -- JUDGE_ARG...
#       in a sandbox: the drives, the screen, the wineserver and try-judge.exe,
#       in the side of ROLE: the judge, whose status goes to WORK/judge/status,
#       or one start
#
# The work folder has two sides, each with its prefix, home, temporary folder
# and output (drive W:): WORK/machine, the machine that the medium's programs
# run on, a start at a time, and WORK/judge, a machine of its own on which the
# judge decides, where nothing of the medium runs. The judge sees the registry
# that a start left only as data, after everything of that start has ended.
# WORK/control is the controller's own, in no sandbox.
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

# The sides of the work folder: the machine, where the starts run, and the
# judge's.
sides=(machine judge)

# layers WORK [overlay=SOURCE] [making=STAGING] [user=UID:GID] -- COMMAND...
# In a mount namespace of its own, where this runs as root, the work folder is
# laid, and COMMAND (the controller, or a sandbox) runs in it:
#  - WORK runs no programs, nor does anything mounted in it below: nothing
#    that a start writes, nor the media's copies, can be executed, not even
#    through the dynamic loader;
#  - each side's tmp (its sandbox's TMPDIR) is a tmpfs of JUDGE_DISK_CAP_MB;
#  - with overlay=, each side's prefix becomes an overlay with SOURCE, mounted
#    read-only on SIDE/layers/lower, as its read-only layer (so that even a
#    process that finds it cannot write to the cache), and its writable layer
#    on a tmpfs of JUDGE_DISK_CAP_MB: the judge's prefix is the cached one as
#    it is, whatever the starts did to theirs; the paths of the overlay's
#    options are relative, so that no folder name can be taken for one of
#    their separators;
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
    local side
    for side in "${sides[@]}"; do
        local folder=$work/$side
        [ -d "$folder" ] || continue
        mount -t tmpfs -o "$tmpfs_options" tmpfs "$folder/tmp" || exit 2
        [ -n "$source" ] || continue
        mount -t tmpfs -o "$tmpfs_options" tmpfs "$folder/layers" &&
            mkdir "$folder/layers/lower" "$folder/layers/upper" "$folder/layers/work" &&
            cd "$folder/layers" &&
            mount --bind "$source" lower &&
            mount -o remount,bind,ro lower &&
            mount -t overlay overlay -o noexec,lowerdir=lower,upperdir=upper,workdir=work "$folder/prefix" &&
            chown "$owner" "$folder/prefix" upper || exit 2
        cd / || exit 2
    done
    if [ -n "$staging" ]; then
        mount --bind "$staging" "$work/making" && remount_noexec "$work/making" || exit 2
    fi
    if [ -n "$user" ]; then
        exec setpriv --reuid="${user%%:*}" --regid="${user##*:}" --clear-groups --inh-caps=-all "$@"
    fi
    exec "$@"
}

# alive PID: whether the child PID still runs (a child that ended and was not
# waited for yet is a zombie, to which kill -0 still answers).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# plain_file FILE MAX: whether FILE, which a sandbox could write, is a plain
# file of at most MAX bytes, reached through no link (neither FILE nor a
# folder on its way, whatever they lead to); says why not in $why.
plain_file() {
    why=""
    if [ "$(readlink -f -- "$1")" != "$1" ]; then
        why="reached through a link"
    elif [ -L "$1" ] || [ ! -f "$1" ]; then
        why="not a plain file"
    elif [ "$(stat -c %s -- "$1")" -gt "$2" ]; then
        why="larger than $2 bytes"
    fi
    [ -z "$why" ]
}

# words FILE: the last words of FILE, a start's messages, on one line of
# printable characters: whatever a start wrote there can neither end a line
# nor steer a terminal.
words() {
    tail -c 400 -- "$1" 2>/dev/null | LC_ALL=C tr -c '[:print:]' ' ' | LC_ALL=C tr -s ' '
}

# encoded FILE: the first line of FILE (a process's name), percent-encoded
# as the judge's files encode a value, read as bytes; "(unnamed)" for none.
encoded() {
    local hex out=""
    for hex in $(head -n 1 -- "$1" 2>/dev/null | head -c 64 | LC_ALL=C od -An -tx1 -v); do
        local byte=$((16#$hex))
        if [ "$hex" = 0a ]; then
            break
        elif ((byte < 0x21 || byte > 0x7e || byte == 0x25 || byte == 0x3d)); then
            out+="%${hex^^}"
        else
            local character
            printf -v character "\\x$hex"
            out+=$character
        fi
    done
    # A process may have made its name empty; the account names none so.
    printf '%s' "${out:-(unnamed)}"
}

# count_left PID: the processes that descend from PID, the start's sandbox,
# and live in its PID namespace (one level below the controller's), but for
# its own two (the sandbox's first process and the session, 1 and 2 there):
# their number in $left_count, and the encoded names of the first 16 of
# them, between blanks, in $left_names. Without a sandbox (--no-sandbox)
# there is no such namespace, and none is counted.
count_left() {
    local pid parent rest
    local -A children=()
    for pid in /proc/[0-9]*; do
        read -r _ rest 2>/dev/null <"$pid/stat" || continue
        # STATE PARENT ...: one that has ended (a zombie) is not alive.
        rest=${rest##*) }
        [ "${rest%% *}" != Z ] || continue
        parent=${rest#* } parent=${parent%% *}
        children[$parent]+=" ${pid#/proc/}"
    done
    local queue=(${children[$1]:-}) names=() own
    own=$(sed -n 's/^NSpid:[[:space:]]*//p' "/proc/$BASHPID/status")
    read -r -a own <<<"$own"
    left_count=0
    while [ ${#queue[@]} -gt 0 ]; do
        pid=${queue[0]} queue=("${queue[@]:1}")
        queue+=(${children[$pid]:-})
        local levels
        levels=$(sed -n 's/^NSpid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null) || continue
        read -r -a levels <<<"$levels"
        [ ${#levels[@]} -eq $((${#own[@]} + 1)) ] || continue
        [ "${levels[-1]}" != 1 ] && [ "${levels[-1]}" != 2 ] || continue
        left_count=$((left_count + 1))
        [ ${#names[@]} -ge 16 ] || names+=("$(encoded "/proc/$pid/comm")")
    done
    left_names="${names[*]}"
}

# make_start WORK N: the judge's Nth start, which it asked for in
# judge/output/starts/start-N.request: its own sandbox on the machine's side,
# started afresh, and, once that sandbox has ended with everything that ran in
# it, what the judge decides by, taken out only as plain files of bounded size:
# the runner's record, the registry files of the machine's prefix and the
# screenshot that the request names. start-N.done, written last, is the
# controller's account of what it saw of the start from outside (timedOut,
# stopped, runnerStatus, left, leftNames, picture), or "failed" and why.
#
# The session tells on its fd 6 when the runner starts ("runner"), when it
# has ended ("ran") and when Wine has ended too ("ended"), and then waits for
# the end of its fd 5, which the controller closes once it has counted what
# is still alive in the sandbox. Anything in the sandbox can write there
# too: an early "runner" starts the clock early, and an early "ended" counts
# Wine's processes as left, both to its own harm; an early "ran" stops the
# clock early, so the judge takes a time-out that the runner's record says,
# too. The clock takes in the runner's own start under Wine, a second or two.
make_start() {
    local work=$1 n=$2
    local starts=$work/judge/output/starts out=$work/machine/output
    local request=$starts/start-$n.request done=$starts/start-$n.done log=$work/control/start-$n.log
    local result=ok why="" account=""
    finish_start() {
        local answer="$result${why:+ $why}"$'\n'
        [ "$result" != ok ] || answer=$account
        printf '%s' "$answer" >"$done.new" && mv -f -- "$done.new" "$done" ||
            echo "try-medium.sh: cannot answer the judge in $starts" >&2
    }
    if ! plain_file "$request" "$JUDGE_RECORD_MAX_BYTES"; then
        result=failed why="its request start-$n.request is $why"
        finish_start
        return
    fi
    local limit
    limit=$(sed -n 's/^timeLimit=\([0-9]\{1,6\}\)\r\{0,1\}$/\1/p' "$request")
    [ -n "$limit" ] || { result=failed why="its request start-$n.request has no time limit"; finish_start; return; }
    # What an earlier start left where this one's request and record go is
    # removed, links as links, the output folder itself where it is one.
    if [ -L "$out" ] || [ ! -d "$out" ]; then
        rm -f -- "$out" && mkdir "$out"
    fi
    rm -rf -- "$out/request" "$out/record" "$out/screens" && mkdir "$out/screens" &&
        cp -- "$request" "$out/request" || { result=failed why="cannot lay its request in $out"; finish_start; return; }
    local tell=$work/control/start-$n.tell hold=$work/control/start-$n.hold tell_fd hold_fd
    rm -f -- "$tell" "$hold"
    mkfifo -m 600 "$tell" "$hold" && exec {tell_fd}<>"$tell" {hold_fd}<>"$hold" ||
        { result=failed why="cannot make its pipes in $work/control"; finish_start; return; }
    local status=0
    # Its messages: the first 64 kB kept, the rest read and dropped, so that a
    # start that writes on never finds its standard error closed.
    # The controller's own ends of the pipes stay its own: a sandbox that
    # held the writing end of fd 5 would wait for its end for ever.
    "${start_jail[@]}" </dev/null >/dev/null 5<"$hold" 6>"$tell" {tell_fd}>&- {hold_fd}>&- \
        2> >(head -c 65536 >"$log"; cat >/dev/null) &
    start_pid=$!
    # The controller's own clock: the time limit runs from the runner's
    # start, the deadline (the limit and JUDGE_START_SLACK) from the
    # sandbox's.
    local began=${EPOCHREALTIME/./} runner_began="" ran=no now line ended=no timed_out=0 stopped=0
    local deadline=$((began + (limit + JUDGE_START_SLACK) * 1000000))
    while alive "$start_pid"; do
        # At most 16 bytes a read: what the sandbox writes never grows here.
        if read -r -t 0.1 -n 16 -u "$tell_fd" line; then
            [ "$line" != runner ] || [ -n "$runner_began" ] || runner_began=${EPOCHREALTIME/./}
            [ "$line" != ran ] || [ -z "$runner_began" ] || ran=yes
            [ "$line" != ended ] || { ended=yes; break; }
        fi
        now=${EPOCHREALTIME/./}
        [ -z "$runner_began" ] || [ $ran = yes ] || ((now - runner_began < limit * 1000000)) || timed_out=1
        ((now < deadline)) || { stopped=1 timed_out=1; break; }
    done
    [ -z "$runner_began" ] || [ $ran = yes ] || ((${EPOCHREALTIME/./} - runner_began < limit * 1000000)) ||
        timed_out=1
    left_count=0 left_names=""
    [ $ended = no ] && [ $stopped = 0 ] || count_left "$start_pid"
    exec {hold_fd}>&- {tell_fd}>&-
    [ $stopped = 0 ] || kill -KILL "$start_pid" 2>/dev/null
    wait "$start_pid" || status=$?
    start_pid=""
    rm -f -- "$tell" "$hold"
    local runner_status=$status
    [ $stopped = 0 ] && ((status <= 128)) || runner_status=-1
    # The record, the registry, the picture: nothing of that start runs now.
    local file
    if [ $stopped = 0 ] && [ "$runner_status" = 0 ] && ! plain_file "$out/record" "$JUDGE_RECORD_MAX_BYTES"; then
        result=failed why="the start's sandbox ended with status $status, and its record is $why: $(words "$log")"
    fi
    [ "$runner_status" = 0 ] || [ $stopped = 1 ] ||
        echo "try-medium.sh: start $n: the runner ended with status $status: $(words "$log")" >&2
    for file in system.reg user.reg; do
        [ "$result" = ok ] || break
        if plain_file "$work/machine/prefix/$file" "$JUDGE_HIVE_MAX_BYTES"; then
            cp -- "$work/machine/prefix/$file" "$starts/start-$n.$file" ||
                { result=failed why="cannot copy the machine's $file"; }
        else
            result=failed why="the machine's $file after the start is $why"
        fi
    done
    if [ "$result" = ok ] && plain_file "$out/record" "$JUDGE_RECORD_MAX_BYTES"; then
        cp -- "$out/record" "$starts/start-$n.record" || result=failed why="cannot copy its record"
    fi
    # The screen at the time limit, under the one name that the request
    # gives, of a start that the controller saw time out. The runner took it
    # in the start's sandbox; the judge checks that it is a PNG of the
    # screen's size.
    local picture taken=0
    picture=$(sed -n 's/^screenshotFile=.*\\//p' "$request" | tr -d '\r')
    if [[ $picture =~ ^[a-z0-9-]+\.png$ ]] && { [ -e "$out/screens/$picture" ] || [ -L "$out/screens/$picture" ]; }; then
        if [ $timed_out = 0 ]; then
            echo "try-medium.sh: not taken from the sandbox: screens/$picture, of a start that did not time out" >&2
        elif ! plain_file "$out/screens/$picture" "$JUDGE_OUTPUT_MAX_BYTES"; then
            echo "try-medium.sh: not taken from the sandbox: screens/$picture, $why" >&2
        elif [ "$(LC_ALL=C od -An -tx1 -N8 -- "$out/screens/$picture" | tr -d ' \n')" != 89504e470d0a1a0a ]; then
            echo "try-medium.sh: not taken from the sandbox: screens/$picture, not a PNG" >&2
        elif cp --no-preserve=all -- "$out/screens/$picture" "$work/judge/output/screens/$picture"; then
            taken=1
        else
            echo "try-medium.sh: cannot take screens/$picture from the sandbox" >&2
        fi
    fi
    local left
    while IFS= read -r -d '' left; do
        [ "${left##*/}" = "$picture" ] || echo "try-medium.sh: not taken from the sandbox: screens/${left##*/}, not the judge's picture" >&2
    done < <(find "$out/screens" -mindepth 1 -maxdepth 1 -print0 2>/dev/null)
    account="timedOut=$timed_out"$'\n'"stopped=$stopped"$'\n'"runnerStatus=$runner_status"$'\n'
    account+="left=$left_count"$'\n'"leftNames=$left_names"$'\n'"picture=$taken"$'\n'"end=1"$'\n'
    finish_start
}

# control WORK: the run. The judge's sandbox starts, and the controller waits
# for it, making each start that it asks for, until it ends; the exit status
# is the judge's sandbox's. The two sandboxes' commands are in
# WORK/control/judge.argv and start.argv, each argument ended by a null.
run_control() {
    local work=$1
    mapfile -d '' judge_jail <"$work/control/judge.argv" && mapfile -d '' start_jail <"$work/control/start.argv" ||
        { echo "try-medium.sh: no sandbox commands in $work/control" >&2; exit 2; }
    judge_pid="" start_pid=""
    stop_control() {
        local pid
        for pid in $start_pid $judge_pid; do kill -TERM "$pid" 2>/dev/null; done
        wait 2>/dev/null
    }
    trap stop_control EXIT
    trap 'exit 2' INT TERM HUP
    "${judge_jail[@]}" </dev/null &
    judge_pid=$!
    local n=1
    while :; do
        if [ -f "$work/judge/output/starts/start-$n.request" ]; then
            make_start "$work" "$n"
            n=$((n + 1))
        elif alive "$judge_pid"; then
            sleep 0.1
        else
            break
        fi
    done
    local status=0
    wait "$judge_pid" || status=$?
    judge_pid=""
    exit "$status"
}

# prefix PREFIX ARCH: a fresh prefix, made as the tests make theirs, its
# server ended.
make_prefix() {
    limit_processes
    # shellcheck source=../../tools/wine/wine-session.sh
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
# still runs in the prefix (which saves the registry), then the screen.
end_session() {
    [ -z "${judge_pid:-}" ] || kill -TERM "$judge_pid" 2>/dev/null
    stop_wine_server >/dev/null 2>&1
    if [ -n "${screen_pid:-}" ]; then
        kill -TERM "$screen_pid" 2>/dev/null
        wait "$screen_pid" 2>/dev/null
    fi
}

# session ROLE WORK ARCH D_TYPE E_TYPE LIMIT -- JUDGE_ARG...
# ROLE is judge (try-judge.exe JUDGE_ARG..., whose verdict this session's exit
# status and WORK/judge/status give) or start (try-judge.exe --start
# JUDGE_ARG..., one start on the machine). D_TYPE and E_TYPE are the drive
# types of D: and E: as Wine names them (cdrom, floppy; "-" for no E:).
run_session() {
    local role=$1 work=$2 arch=$3 d_type=$4 e_type=$5 limit=$6
    shift 7
    local side=$work/judge
    [ "$role" = judge ] || side=$work/machine
    [ "$role" != judge ] || status_file=$side/status
    limit_processes
    # shellcheck source=../../tools/wine/wine-session.sh
    source "$here/wine-session.sh"
    trap end_session EXIT
    trap 'exit 2' INT TERM HUP
    prepare_wine_prefix "$side/prefix" "$arch" ||
        fail "Wine refused the prefix:" "$(tail -n 20 "$side/prefix.log")"

    # The drives: the links of dosdevices, laid anew for every session (what
    # a start made of them is not the next one's), and their types, which
    # Wine's mount manager reads from the registry when it starts: the server
    # is not up yet, so they go into the registry file that it loads, once.
    local devices=$WINEPREFIX/dosdevices
    local d=${JUDGE_MEDIUM_DRIVE,,}: e=${JUDGE_NEWER_DRIVE,,}:
    rm -f "$devices/$d" "$devices/$e" "$devices/${JUDGE_TOOLS_DRIVE,,}:" "$devices/${JUDGE_OUTPUT_DRIVE,,}:"
    ln -s "$work/medium" "$devices/$d" && ln -s "$work/tools" "$devices/${JUDGE_TOOLS_DRIVE,,}:" &&
        ln -s "$side/output" "$devices/${JUDGE_OUTPUT_DRIVE,,}:" || fail "the drives could not be laid in $devices"
    if [ "$e_type" != - ]; then
        ln -s "$work/newer" "$devices/$e" || fail "drive $JUDGE_NEWER_DRIVE: could not be laid"
    fi
    if [ ! -e "$side/drives-laid" ]; then
        {
            printf '\n[Software\\\\Wine\\\\Drives]\n"%s"="%s"\n' "$d" "$d_type"
            [ "$e_type" = - ] || printf '"%s"="%s"\n' "$e" "$e_type"
        } >>"$WINEPREFIX/system.reg" && : >"$side/drives-laid" || fail "the drive types could not be written"
    fi

    if [ "$role" != judge ]; then
        # The screen: a window that waits for a click waits here as on
        # Windows. Xvfb says its display's number once it takes connections.
        : >"$side/display"
        Xvfb -displayfd 3 -nolisten tcp -screen 0 "${JUDGE_SCREEN_WIDTH}x${JUDGE_SCREEN_HEIGHT}x24" \
            3>"$side/display" </dev/null \
            >"$side/xvfb.log" 2>&1 &
        screen_pid=$!
        local waited
        for ((waited = 0; waited < 100; waited++)); do
            [ ! -s "$side/display" ] || break
            kill -0 "$screen_pid" 2>/dev/null || break
            sleep 0.1
        done
        [ -s "$side/display" ] || fail "Xvfb did not start:" "$(tail -n 20 "$side/xvfb.log")"
        DISPLAY=:$(tr -dc 0-9 <"$side/display")
        export DISPLAY
    fi

    start_wine_server || fail "the wineserver did not start:" "$(tail -n 20 "$side/prefix.log")"
    cd "$side/output" || fail "no output folder"
    if [ "$role" != judge ]; then
        # One start: the runner's record says what it saw; the controller
        # takes it once this sandbox has ended, and counts what Wine's end
        # left alive here first (make_start).
        echo runner >&6
        local ran=0
        timeout -k 10 "$limit" wine "$JUDGE_TOOLS_DRIVE:\\try-judge.exe" --start "$@" </dev/null 5<&- 6>&- || ran=$?
        echo ran >&6
        trap - EXIT
        end_session
        echo ended >&6
        exec 6>&-
        read -r -u 5 _ || true
        exit "$ran"
    fi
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
    control) run_control "$@" ;;
    prefix) make_prefix "$@" ;;
    session) run_session "$@" ;;
    *) echo "try-sandbox.sh: runs only inside try-medium.sh's sandbox; see try-medium.sh --help" >&2; exit 2 ;;
esac
