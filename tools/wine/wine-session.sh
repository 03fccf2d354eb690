# Wine prefixes and their wineserver for the scripts that run Windows
# programs: a prefix in the environment of wine.env (the file beside this one:
# tools/wine/ in the sources, tools/ in the package), created when it is not
# ready yet, and one server that the programs started in it share.
#
#   use_wine_prefix PREFIX            the environment of wine.env, in PREFIX
#   prepare_wine_prefix PREFIX [ARCH] the same, creating PREFIX unless it is ready
#   start_wine_session PREFIX [ARCH [CLEANUP]]
#                                     the same, with one wineserver that stays up
#                                     until the calling script exits; CLEANUP, a
#                                     command, runs at that exit just before the
#                                     server ends
#   start_wine_server, stop_wine_server   that server alone, in the current prefix
#   windows_path PATH                 PATH, absolute, as Windows programs under Wine
#                                     name it: drive Z: is the root folder
#   wine_prefix_ready_mark PREFIX     the file that says PREFIX is ready
#   wine_cached_prefix CACHE_HOME ARCH VERSION
#                                     where try-medium.sh keeps its cached prefix
#
# ARCH is win64 (the default, so that the 32-bit programs see the registry as
# on a 64-bit Windows) or win32. Output of the Wine tools goes to PREFIX.log,
# never to the caller's output: a server that outlives the caller must not hold
# a pipe open that someone waits on. The session owns the caller's EXIT trap:
# what else must happen at exit is its CLEANUP, never a trap of the caller's.

wine_session_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

use_wine_prefix() {
    # Wine wants an absolute path.
    mkdir -p "$(dirname "$1")"
    export WINEPREFIX
    WINEPREFIX=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    local line
    while IFS= read -r line; do
        case $line in
            '' | '#'*) ;;
            *=*) export "$line" ;;
            *) unset "$line" ;;
        esac
    done <"$wine_session_dir/wine.env"
}

windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# A prefix is ready when this file in it names its architecture; it is written
# last, so that a prefix whose creation was cut short is started over.
wine_prefix_ready_mark() {
    echo "$1/quorvin-prefix-ready"
}

# wine_tool SECONDS COMMAND...: runs a Wine tool with its output in the log.
wine_tool() {
    local limit=$1
    shift
    echo "\$ $*" >>"$WINEPREFIX.log"
    timeout "$limit" "$@" </dev/null >>"$WINEPREFIX.log" 2>&1
}

prepare_wine_prefix() {
    local arch=${2:-win64}
    case $arch in
        win64 | win32) ;;
        *)
            echo "prepare_wine_prefix: the architecture is win64 or win32, not '$arch'" >&2
            return 2
            ;;
    esac
    use_wine_prefix "$1" || return
    local mark
    mark=$(wine_prefix_ready_mark "$WINEPREFIX")
    : >"$WINEPREFIX.log"
    # A server left over from an interrupted run goes first, with whatever it
    # still runs.
    stop_wine_server || return
    if [ "$(cat "$mark" 2>/dev/null)" = "$arch" ]; then
        return 0
    fi
    # Whatever an interrupted earlier attempt, or a prefix of the other
    # architecture, left is started over.
    echo "Creating a $arch Wine prefix in $WINEPREFIX ..." >&2
    rm -rf "$WINEPREFIX"
    if ! wine_tool 240 env WINEARCH="$arch" wineboot -i || ! wine_tool 120 wineserver -w; then
        echo "prepare_wine_prefix: creating $WINEPREFIX failed; see $WINEPREFIX.log" >&2
        return 1
    fi
    # A 64-bit prefix keeps its 32-bit system files in syswow64, a 32-bit one
    # has none.
    local wow=no expected=no
    [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] && wow=yes
    [ "$arch" = win64 ] && expected=yes
    if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ] || [ $wow != $expected ]; then
        echo "prepare_wine_prefix: $WINEPREFIX did not become a $arch prefix; see $WINEPREFIX.log" >&2
        return 1
    fi
    echo "$arch" >"$mark" || return
}

# One wineserver for the prefix, up until stopped: every Wine program started
# meanwhile finds it running instead of starting and ending one of its own.
start_wine_server() {
    wine_tool 30 wineserver -p
}

# Ends the prefix's wineserver and every process still running in the prefix.
# The server answers with a failure when there is none.
stop_wine_server() {
    wine_tool 30 wineserver -k || true
    wine_tool 60 wineserver -w
}

start_wine_session() {
    prepare_wine_prefix "${@:1:2}" || return
    start_wine_server || return
    wine_session_cleanup=${3:-}
    trap end_wine_session EXIT
}

# The session's exit: the caller's cleanup, and then the server with whatever
# still runs in the prefix. The cleanup runs in a subshell, so that even an
# error that ends a shell (an unset variable under set -u) cannot keep the
# server up.
end_wine_session() {
    (eval "$wine_session_cleanup") || true
    stop_wine_server || true
}

# wine_cached_prefix CACHE_HOME ARCH VERSION: the prefix of ARCH that
# try-medium.sh keeps below the cache folder CACHE_HOME ($XDG_CACHE_HOME) for
# the Wine whose `wine --version` says VERSION; it is ready when its
# wine_prefix_ready_mark names ARCH.
wine_cached_prefix() {
    local version
    version=$(printf '%s' "$3" | LC_ALL=C tr -cs 'A-Za-z0-9.~+' '-')
    printf '%s/quorvin/try-medium/%s-%s\n' "$1" "$2" "${version%-}"
}
