#!/usr/bin/env bash
# Tries a medium under Wine as a new machine would see it, and says whether
# it behaves: try-medium.sh --help tells how.
#
# This script only lays the machine: it finds what is installed, copies the
# media, lays a throwaway Wine prefix over a cached one, starts a sandbox with
# a virtual screen, runs the judge (try-judge.exe, which makes every start and
# every judgement inside Wine), cleans up and maps the exit status. It keeps
# none of the launcher's rules. Every step of that is checked, and its failure
# is the caller's (status 2 with the cause), never the medium's.
#
# The script runs in three more ways, each started by itself (the first word
# says which), never by a user:
#   --internal-layers WORK SOURCE -- COMMAND...   in a mount namespace of its
#       own: WORK/prefix becomes an overlay with SOURCE as its read-only
#       layer, then COMMAND runs (the sandbox)
#   --internal-session WORK ARCH D_TYPE E_TYPE LIMIT -- JUDGE_ARG...   inside
#       the sandbox: the drives, the screen, the wineserver and the judge
#   --internal-prefix PREFIX ARCH   inside the sandbox: a fresh prefix, which
#       becomes the cached one
set -uo pipefail

usage() {
    cat <<'EOF'
usage: try-medium.sh [OPTION]... MEDIUM

Tries the medium in the folder MEDIUM (quorvin.exe, quorvin.ini, setup.exe,
and autorun.inf for a CD or start.cmd for a USB stick or a download) under
Wine, as a new Windows machine would start it: the first start on a clean
machine, the same start again, the start not elevated and, with --newer, a
newer medium. The judge, try-judge.exe, shows each start as it goes, what ran
and how it ended, and, where a step fails, what failed and its likely cause;
a table at the end sums up.

  --tail /MARKER      the command tail; default: the one of autorun.inf's
                      open= line, or of start.cmd's quorvin.exe line
  --newer MEDIUM2     a last step with MEDIUM2, a newer medium
  --arch win32        a 32-bit machine; default: win64
  --timeout SECONDS   the longest a start may take, 120 by default; a start
                      that takes longer is stopped (the installer waits for
                      input), and a PNG of the screen is saved
  --screenshots DIR   where the PNGs go; default: the work folder with
                      --keep, else a folder that the tool names when it
                      saves one
  --junit FILE        the steps as a JUnit XML report too, for CI
  --keep              keep the work folder (the machine's prefix, the media's
                      copies, the screenshots), and say where
  --quiet             print only the summary table (and errors)
  --no-sandbox        run without bubblewrap, where it cannot run: the
                      installer then runs as you, can read your files and
                      reach the network
  --help              this text

The machine: a Wine prefix laid over one that the first run makes per --arch
(in about 30 s) and keeps in ~/.cache/quorvin/try-medium/ ($XDG_CACHE_HOME);
nothing a run does reaches that one. Its drives: C:, D: the medium's copy (a
read-only CD-ROM drive when the medium has autorun.inf, else a writable
removable drive), E: the newer medium's, no drive for the root folder. The
copies are whole, links followed, or the run stops. Every start runs in a
bubblewrap sandbox: the system read-only, the home folders hidden, a home and
a temporary folder of its own, no network, a virtual screen (Xvfb), and
nothing left running when the tool ends. MEDIUM, your home folder and your
own Wine prefix are never changed, and nothing is left in TMPDIR but the
screenshots of a run without --screenshots or --keep.

Needs Debian or Ubuntu with wine, bubblewrap and xvfb, and beside this script
try-judge.exe, wine-session.sh and wine.env, as in the package's tools/.
Exit status: 0 when every step passed, 1 when one failed, 2 when the medium
could not be tried (bad usage, a program missing, a medium that cannot be
copied or judged, Wine failing); Ctrl-C stops the run and cleans up.
EOF
}

self=$(readlink -f "${BASH_SOURCE[0]}")
tool_dir=$(dirname "$self")

# Where the judge writes its exit status, in its output folder (W:\).
judge_status_file=judge-status.txt

# die MESSAGE...: says why the medium cannot be tried, and ends with status 2.
die() {
    printf 'try-medium.sh: %s\n' "$@" >&2
    exit 2
}

bad_usage() {
    echo "try-medium.sh: $*" >&2
    echo "Try 'try-medium.sh --help'." >&2
    exit 2
}

# The tool's own notes (not the judge's output), on stderr, so that --quiet
# leaves only the summary table on stdout.
note() { [ "$quiet" = yes ] || printf '%s\n' "$@" >&2; }
say() { [ "$quiet" = yes ] || printf '%s\n' "$@"; }

# remove_tree DIR: DIR and everything in it, read-only parts included (a
# medium copied from a CD, the tools, what an installer marked read-only, the
# overlay's own work folder). Links are removed, never followed.
remove_tree() {
    [ -n "$1" ] && [ -e "$1" ] || return 0
    chmod -R u+rwX "$1" 2>/dev/null
    rm -rf "$1"
}

# ---------------------------------------------------------------------------
# Inside: in the mount namespace, in the sandbox.

# --internal-layers WORK SOURCE -- COMMAND...
# WORK/layers holds lower, upper and work; SOURCE is mounted read-only on
# lower, so that even a process that finds it cannot write to the cache. The
# paths of the overlay's options are relative, so that no folder name can be
# taken for one of their separators.
mount_layers() {
    local work=$1 source=$2
    shift 3
    cd "$work/layers" || exit 2
    mount --bind "$source" lower &&
        mount -o remount,bind,ro lower &&
        mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work "$work/prefix" || exit 2
    cd / && exec "$@"
}

# --internal-prefix PREFIX ARCH: a fresh prefix, made as the tests make
# theirs, its server ended.
make_prefix_inside() {
    require_inside wine wineserver wineboot
    # shellcheck source=../../scripts/wine-session.sh
    source "$tool_dir/wine-session.sh"
    if ! prepare_wine_prefix "$1" "$2" 2>"$1.messages"; then
        cat "$1.messages" >&2
        tail -n 20 "$1.log" >&2
        exit 2
    fi
    stop_wine_server
}

# require_inside PROGRAM...: the programs found outside must be there inside
# too, where the home folders and /tmp are hidden.
require_inside() {
    local program
    for program in "$@"; do
        command -v "$program" >/dev/null && continue
        echo "try-medium.sh: $program is not on PATH inside the sandbox, which hides the home folders and /tmp: install it elsewhere (PATH=$PATH)" >&2
        exit 2
    done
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

# session_fails MESSAGE: the session cannot go on; the caller's fault.
session_fails() {
    echo "try-medium.sh: $*" >&2
    echo 2 >"$work/status"
    exit 2
}

# --internal-session WORK ARCH D_TYPE E_TYPE LIMIT -- JUDGE_ARG...
# D_TYPE and E_TYPE are the drive types of D: and E: as Wine names them
# (cdrom, floppy; "-" for no E:). The judge's status goes to WORK/status.
run_session() {
    work=$1
    local arch=$2 d_type=$3 e_type=$4 limit=$5
    shift 6
    require_inside wine wineserver Xvfb timeout
    # shellcheck source=../../scripts/wine-session.sh
    source "$tool_dir/wine-session.sh"
    trap end_session EXIT
    trap 'exit 2' INT TERM HUP
    prepare_wine_prefix "$work/prefix" "$arch" ||
        session_fails "Wine refused the prefix:" "$(tail -n 20 "$work/prefix.log")"

    # The drives: the links of dosdevices, and their types, which Wine's mount
    # manager reads from the registry when it starts. The server is not up
    # yet, so they go into the registry file that it loads.
    local devices=$WINEPREFIX/dosdevices
    ln -s "$work/medium" "$devices/d:" && ln -s "$work/tools" "$devices/t:" &&
        ln -s "$work/output" "$devices/w:" || session_fails "the drives could not be laid in $devices"
    if [ "$e_type" != - ]; then
        ln -s "$work/newer" "$devices/e:" || session_fails "drive E: could not be laid"
    fi
    {
        printf '\n[Software\\\\Wine\\\\Drives]\n"d:"="%s"\n' "$d_type"
        [ "$e_type" = - ] || printf '"e:"="%s"\n' "$e_type"
    } >>"$WINEPREFIX/system.reg" || session_fails "the drive types could not be written"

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
    [ -s "$work/display" ] || session_fails "Xvfb did not start:" "$(tail -n 20 "$work/xvfb.log")"
    DISPLAY=:$(tr -dc 0-9 <"$work/display")
    export DISPLAY

    start_wine_server || session_fails "the wineserver did not start:" "$(tail -n 20 "$work/prefix.log")"
    cd "$work/output" || session_fails "no output folder"
    local ended=0 written="" status
    timeout -k 10 "$limit" wine 'T:\try-judge.exe' --status "W:\\$judge_status_file" "$@" </dev/null &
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
    echo "$status" >"$work/status"
    exit "$status"
}

# ---------------------------------------------------------------------------
# Outside: the caller's side.

medium="" newer="" tail="" tail_given=no arch=win64 timeout_s=120 keep=no quiet=no
screens="" junit="" sandbox=yes

parse_options() {
    while [ $# -gt 0 ]; do
        case $1 in
            --tail | --newer | --arch | --timeout | --screenshots | --junit)
                [ $# -ge 2 ] || bad_usage "$1 needs a value"
                case $1 in
                    --tail) tail=$2 tail_given=yes ;;
                    --newer) newer=$2 ;;
                    --arch) arch=$2 ;;
                    --timeout) timeout_s=$2 ;;
                    --screenshots) screens=$2 ;;
                    --junit) junit=$2 ;;
                esac
                shift 2
                ;;
            --keep) keep=yes; shift ;;
            --quiet) quiet=yes; shift ;;
            --no-sandbox) sandbox=no; shift ;;
            --help | -h) usage; exit 0 ;;
            --) shift; break ;;
            -*) bad_usage "unknown option $1" ;;
            *)
                [ -z "$medium" ] || bad_usage "one MEDIUM only"
                medium=$1
                shift
                ;;
        esac
    done
    if [ $# -gt 0 ]; then
        [ -z "$medium" ] && [ $# -eq 1 ] || bad_usage "one MEDIUM only"
        medium=$1
    fi
    [ -n "$medium" ] || bad_usage "no MEDIUM given"
    case $arch in win64 | win32) ;; *) bad_usage "--arch is win32 or win64, not '$arch'" ;; esac
    [[ $timeout_s =~ ^[1-9][0-9]{0,5}$ ]] || bad_usage "--timeout takes whole seconds, not '$timeout_s'"
}

# absolute_folder PATH: PATH as an absolute path without links, for a folder
# that exists.
absolute_folder() { (cd "$1" 2>/dev/null && pwd -P); }

# The options' paths, checked before anything is made.
check_paths() {
    [ -d "$medium" ] || bad_usage "$medium is not a folder"
    medium=$(absolute_folder "$medium") || bad_usage "$medium cannot be entered"
    if [ -n "$newer" ]; then
        [ -d "$newer" ] || bad_usage "$newer is not a folder"
        newer=$(absolute_folder "$newer") || bad_usage "$newer cannot be entered"
    fi
    if [ -n "$junit" ]; then
        local folder
        folder=$(absolute_folder "$(dirname "$junit")") || bad_usage "--junit: no folder $(dirname "$junit")"
        junit=$folder/$(basename "$junit")
        [ ! -d "$junit" ] || bad_usage "--junit: $junit is a folder"
    fi
    if [ -n "$screens" ]; then
        [ ! -e "$screens" ] || [ -d "$screens" ] || bad_usage "--screenshots: $screens is not a folder"
        local parent
        parent=$(absolute_folder "$(dirname "$screens")") || bad_usage "--screenshots: no folder $(dirname "$screens")"
        screens=$parent/$(basename "$screens")
    fi
}

# The caller's own settings that would change what is tried.
check_environment() {
    if [ -n "${WINEARCH:-}" ] && [ "$WINEARCH" != "$arch" ]; then
        die "WINEARCH=$WINEARCH is exported, but this run tries a $arch machine: the tool chooses the prefix with --arch (win64 unless you give --arch win32) and never reads WINEARCH; unset it or give the --arch you meant"
    fi
}

# require PROGRAM INSTALL [NOTE]: PROGRAM must be on PATH; INSTALL is how
# Debian's packages bring it.
require() {
    command -v "$1" >/dev/null && return
    echo "try-medium.sh: $1 is missing. On Debian or Ubuntu, as root:" >&2
    echo "  $2" >&2
    [ -z "${3:-}" ] || echo "$3" >&2
    exit 2
}

find_programs() {
    local wine_packages="dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386"
    [ "$arch" = win32 ] || wine_packages+=" wine64"
    require wine "$wine_packages"
    require wineserver "$wine_packages"
    require wineboot "$wine_packages"
    require Xvfb "apt-get install xvfb"
    [ "$sandbox" = no ] || require bwrap "apt-get install bubblewrap" \
        "(--no-sandbox runs without it, and without its protection)"
}

# The parts: in the package, beside this script; in a source tree, the Wine
# session in scripts/ and the judge in the build (QUORVIN_BUILD, or build/).
find_parts() {
    local root
    root=$(cd "$tool_dir/../.." && pwd)
    if [ -f "$tool_dir/wine-session.sh" ]; then
        session_script=$tool_dir/wine-session.sh
        judge=$tool_dir/try-judge.exe
    elif [ -f "$root/scripts/wine-session.sh" ] && [ -f "$root/tools/try-medium/try-medium.sh" ]; then
        session_script=$root/scripts/wine-session.sh
        local build=${QUORVIN_BUILD:-$root/build}
        judge=$build/windows/tools/try-medium/try-judge.exe
    else
        die "no wine-session.sh beside $self"
    fi
    [ -f "$(dirname "$session_script")/wine.env" ] || die "no wine.env beside $session_script"
    [ -f "$judge" ] || die "no try-judge.exe at $judge (in a source tree: build it, or set QUORVIN_BUILD to the build folder)"
    # shellcheck source=../../scripts/wine-session.sh
    source "$session_script"
}

# Refuses to go on where bubblewrap cannot make a sandbox.
check_sandbox() {
    [ "$sandbox" = yes ] || return 0
    local error
    error=$(bwrap --ro-bind / / --dev /dev --proc /proc --unshare-all --die-with-parent \
                  --new-session true 2>&1) && return 0
    die "bubblewrap cannot make a sandbox here: ${error:-it failed}" \
        "It needs user namespaces, which this system does not give you (on Debian: sysctl kernel.unprivileged_userns_clone=1; on Ubuntu: AppArmor's kernel.apparmor_restrict_unprivileged_userns=0), or root." \
        "--no-sandbox runs without it: the installer then runs as you, can read your files and reach the network."
}

work="" staging="" named_screens="" session_pid=""

# copy_medium SOURCE COPY: SOURCE whole into COPY, links followed, no special
# file and no executable bit: either all of it or the run stops.
copy_medium() {
    local odd
    # find -L follows links as the copy will, reports a loop or a folder it
    # cannot read as an error, and leaves as links only those that lead nowhere.
    odd=$(find -L "$1" ! -type f ! -type d 2>&1) || die "$1 cannot be copied whole:" "$odd"
    [ -z "$odd" ] || die "$1 cannot be copied whole: it holds what is neither a file nor a folder (a device, a pipe, a socket, or a link that leads nowhere):" "$odd"
    local error
    # Modes are not kept: no executable bit, so that nothing in the copy can
    # run as a Linux program.
    error=$(cp -RL --no-preserve=all "$1/." "$2" 2>&1) || die "$1 cannot be copied whole:" "$error"
}

# has_autorun DIR: whether DIR holds autorun.inf, in any case of its name.
has_autorun() {
    [ -n "$(find "$1" -mindepth 1 -maxdepth 1 -type f -iname autorun.inf -print -quit)" ]
}

# The work folder: the media's copies, the tools, the output, a home and a
# temporary folder for the sandbox, and the prefix.
lay_work() {
    local tmp_root=${TMPDIR:-/tmp}
    work=$(mktemp -d "$tmp_root/try-medium.XXXXXX") || die "cannot make a work folder in $tmp_root"
    [ -n "$work" ] && [ -d "$work" ] || die "cannot make a work folder in $tmp_root"
    mkdir -p "$work/medium" "$work/tools" "$work/output/screens" "$work/home" "$work/tmp" "$work/prefix" ||
        die "cannot lay out the work folder $work"
    copy_medium "$medium" "$work/medium"
    [ -z "$newer" ] || { mkdir "$work/newer" && copy_medium "$newer" "$work/newer"; } ||
        die "cannot copy $newer"
    cp "$self" "$work/tools/try-medium.sh" && cp "$session_script" "$work/tools/wine-session.sh" &&
        cp "$(dirname "$session_script")/wine.env" "$work/tools/wine.env" &&
        cp "$judge" "$work/tools/try-judge.exe" && chmod -R a-w "$work/tools" ||
        die "cannot copy the tools into $work/tools"
    if [ -z "$screens" ]; then
        if [ "$keep" = yes ]; then
            screens=$work/output/screens
        else
            named_screens=$(mktemp -d "$tmp_root/try-medium-screenshots.XXXXXX") ||
                die "cannot make a folder for screenshots in $tmp_root"
            screens=$named_screens
        fi
    fi
}

# sandbox_command [FOLDER]... -- COMMAND...: the sandbox around COMMAND, in
# the array jail: bubblewrap, or with --no-sandbox a cleared environment
# alone. Inside, only the work folder and each FOLDER can be written, a
# FOLDER given as ro:FOLDER (within the work folder) not even that.
jail=()
sandbox_command() {
    local folders=()
    while [ "$1" != -- ]; do
        folders+=("$1")
        shift
    done
    shift
    local user
    user=$(id -un)
    local environment=(HOME="$work/home" USER="$user" LOGNAME="$user" PATH="$PATH")
    local name
    for name in LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES TZ; do
        [ -z "${!name+set}" ] || environment+=("$name=${!name}")
    done
    if [ "$sandbox" = no ]; then
        jail=(env -i "${environment[@]}" TMPDIR="$work/tmp" "$@")
        return
    fi
    jail=(bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /run --tmpfs /home --tmpfs /root)
    # The caller's home, wherever it is, and through it the caller's Wine
    # prefix, desktop and shell folders.
    case ${HOME:-} in
        / | /home | /home/* | /root | /root/* | "" | [!/]*) ;;
        *) [ ! -d "$HOME" ] || jail+=(--tmpfs "$HOME") ;;
    esac
    jail+=(--bind "$work/tmp" /tmp --bind "$work" "$work" --ro-bind "$work/tools" "$work/tools")
    [ ! -d "$work/layers" ] || jail+=(--tmpfs "$work/layers")
    local folder
    for folder in "${folders[@]}"; do
        case $folder in
            ro:*) jail+=(--ro-bind "${folder#ro:}" "${folder#ro:}") ;;
            *) jail+=(--bind "$folder" "$folder") ;;
        esac
    done
    jail+=(--unshare-all --die-with-parent --new-session --uid "$(id -u)" --gid "$(id -g)"
           --chdir "$work" --clearenv --setenv TMPDIR /tmp)
    local pair
    for pair in "${environment[@]}"; do
        jail+=(--setenv "${pair%%=*}" "${pair#*=}")
    done
    jail+=("$@")
}

# run_guarded COMMAND...: runs COMMAND in the background and waits for it, so
# that a signal to this script reaches the trap at once; its status in
# $guarded_status.
run_guarded() {
    "$@" </dev/null &
    session_pid=$!
    guarded_status=0
    wait "$session_pid" || guarded_status=$?
    session_pid=""
}

# Ends what run_guarded started: the sandbox ends with bubblewrap, the
# session without one cleans up its Wine and its screen on SIGTERM.
stop_session() {
    [ -n "$session_pid" ] || return 0
    kill -TERM "$session_pid" 2>/dev/null
    local waited
    for ((waited = 0; waited < 100; waited++)); do
        kill -0 "$session_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$session_pid" 2>/dev/null
    wait "$session_pid" 2>/dev/null
    session_pid=""
}

# The mount namespace for an overlay: a user namespace of its own unless this
# is root.
unshare_command=(unshare -m)
[ "$(id -u)" -eq 0 ] || unshare_command=(unshare -Urm)

# Whether this system lets the tool lay an overlay (a kernel that allows it in
# a user namespace), tried on empty folders.
overlay_works() {
    local probe=$work/probe
    mkdir -p "$probe/layers/lower" "$probe/layers/upper" "$probe/layers/work" "$probe/prefix" "$probe/source" ||
        return 1
    "${unshare_command[@]}" bash "$work/tools/try-medium.sh" --internal-layers "$probe" "$probe/source" -- true \
        >/dev/null 2>&1
    local status=$?
    remove_tree "$probe"
    return $status
}

# The cached prefix for this architecture and this Wine, made unless it is
# ready, in $cached. It is made in a folder of its own beside it, with the
# sandbox's private home (so no link leads into the caller's), and renamed
# into place last: a prefix under that name is whole.
cache_prefix() {
    [ -n "${XDG_CACHE_HOME:-}" ] || [ -n "${HOME:-}" ] ||
        die "neither XDG_CACHE_HOME nor HOME is set, so there is no cache folder for the prefix"
    local cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quorvin/try-medium
    local version
    version=$(wine --version 2>/dev/null | LC_ALL=C tr -cs 'A-Za-z0-9.~+' '-') || die "wine --version failed"
    cached=$cache_root/$arch-${version%-}
    [ "$(cat "$(wine_prefix_ready_mark "$cached")" 2>/dev/null)" != "$arch" ] || return 0

    note "Making the $arch machine that every run starts from, once: $cached (about 30 s) ..."
    mkdir -p "$cache_root" || die "cannot make $cache_root"
    staging=$(mktemp -d "$cache_root/.making-$arch.XXXXXX") || die "cannot make a folder in $cache_root"
    sandbox_command "$staging" -- bash "$work/tools/try-medium.sh" --internal-prefix "$staging/prefix" "$arch"
    run_guarded "${jail[@]}"
    [ "$guarded_status" -eq 0 ] || die "Wine could not make a $arch prefix (status $guarded_status); see above"

    # No drive but C: (Wine maps Z: to the root folder), no name of the
    # server's folder of the run that made it (Debian's Wine keeps one there),
    # and the shell folders that Wine linked to the home folder become folders
    # of their own.
    find "$staging/prefix/dosdevices" -mindepth 1 -maxdepth 1 ! -name c: -exec rm -f {} + &&
        rm -f "$staging/prefix/wineserver" || die "cannot tidy the new prefix"
    local link
    while IFS= read -r -d '' link; do
        [[ $(readlink "$link") == /* ]] || continue
        rm -f "$link" && mkdir "$link" || die "cannot replace the link $link"
    done < <(find "$staging/prefix/drive_c" -type l -print0)

    if ! mv -T "$staging/prefix" "$cached" 2>/dev/null; then
        # Another run made it meanwhile; that one is as good.
        [ "$(cat "$(wine_prefix_ready_mark "$cached")" 2>/dev/null)" = "$arch" ] ||
            die "cannot move the new prefix to $cached"
    fi
    remove_tree "$staging"
    staging=""
    # Prefixes of an earlier Wine are of no more use.
    local old
    for old in "$cache_root/$arch"-*; do
        [ "$old" = "$cached" ] || [ ! -d "$old" ] || remove_tree "$old"
    done
}

# The run's prefix over the cached one: an overlay where the system allows
# one, else a copy (and with --keep, which leaves a prefix that Wine can start
# again without the tool).
lay_prefix() {
    layers=no
    if [ "$keep" = no ] && overlay_works; then
        mkdir -p "$work/layers/lower" "$work/layers/upper" "$work/layers/work" || die "cannot lay $work/layers"
        layers=yes
        return
    fi
    [ "$keep" = yes ] || note "This system lays no overlay here; copying the cached prefix instead, which is slower ..."
    local error
    error=$(cp -a --reflink=auto "$cached/." "$work/prefix" 2>&1) || die "cannot copy the cached prefix:" "$error"
}

# The whole run in the sandbox: its exit status is the judge's, mapped.
run_judge() {
    local d_type=floppy e_type=- folders=()
    if has_autorun "$work/medium"; then
        d_type=cdrom
        folders+=("ro:$work/medium")
    fi
    if [ -n "$newer" ]; then
        e_type=floppy
        if has_autorun "$work/newer"; then
            e_type=cdrom
            folders+=("ro:$work/newer")
        fi
    fi
    [ "$sandbox" = yes ] || {
        [ "$d_type" = floppy ] || chmod -R a-w "$work/medium"
        [ "$e_type" != cdrom ] || chmod -R a-w "$work/newer"
    }

    local arguments=()
    [ "$tail_given" = no ] || arguments+=(--tail "$tail")
    [ -z "$newer" ] || arguments+=(--newer 'E:\')
    arguments+=(--timeout "$timeout_s")
    [ "$quiet" = no ] || arguments+=(--quiet)
    [ -z "$junit" ] || arguments+=(--junit 'W:\junit.xml')
    arguments+=(--screenshots 'W:\screens' "$screens" 'D:\')
    # Time for every start the judge makes, and for Wine to come up.
    local limit=$((6 * (timeout_s + 60)))

    sandbox_command "${folders[@]}" -- bash "$work/tools/try-medium.sh" --internal-session \
        "$work" "$arch" "$d_type" "$e_type" "$limit" -- "${arguments[@]}"
    if [ "$layers" = yes ]; then
        jail=("${unshare_command[@]}" bash "$work/tools/try-medium.sh" --internal-layers "$work" "$cached" --
              "${jail[@]}")
    fi
    run_guarded "${jail[@]}"
    if [ ! -s "$work/status" ]; then
        die "the sandbox ended with status $guarded_status before the judge could give a verdict"
    fi
    status=$(cat "$work/status")
}

# What the judge wrote for the caller: the JUnit report and the screenshots.
deliver_output() {
    if [ -n "$junit" ]; then
        if [ -f "$work/output/junit.xml" ]; then
            cp "$work/output/junit.xml" "$junit" || die "cannot write $junit"
        elif [ "$status" -ne 2 ]; then
            die "the judge wrote no JUnit report"
        fi
    fi
    if [ "$screens" != "$work/output/screens" ] &&
        [ -n "$(find "$work/output/screens" -mindepth 1 -print -quit)" ]; then
        mkdir -p "$screens" && cp -R "$work/output/screens/." "$screens/" || die "cannot copy the screenshots to $screens"
    fi
}

finish() {
    stop_session
    if [ -n "$work" ]; then
        if [ "$keep" = yes ]; then
            echo "Kept: $work: the prefix in $work/prefix (WINEPREFIX=$work/prefix wine ...), the media's copies, the judge's output in $work/output" >&2
        else
            remove_tree "$work"
        fi
    fi
    remove_tree "$staging"
    [ -z "$named_screens" ] || rmdir "$named_screens" 2>/dev/null
}

# Ctrl-C, SIGTERM, SIGHUP: the run stops, everything is cleaned up, and the
# script ends by the same signal, as the caller's shell expects.
on_signal() {
    trap - INT TERM HUP
    echo "try-medium.sh: stopped by SIG$1; cleaning up" >&2
    finish
    trap - EXIT
    kill -s "$1" $$
    exit 2
}

main() {
    parse_options "$@"
    check_paths
    check_environment
    find_programs
    find_parts
    check_sandbox
    trap finish EXIT
    trap 'on_signal INT' INT
    trap 'on_signal TERM' TERM
    trap 'on_signal HUP' HUP
    lay_work
    say "Medium: $medium (drive D:)${newer:+; newer medium: $newer (drive E:)}"
    cache_prefix
    lay_prefix
    status=2
    run_judge
    deliver_output
    exit "$status"
}

case ${1:-} in
    --internal-layers) shift; mount_layers "$@" ;;
    --internal-session) shift; run_session "$@" ;;
    --internal-prefix) shift; make_prefix_inside "$@" ;;
    *) main "$@" ;;
esac
