#!/usr/bin/env bash
# A Wine prefix of the end-to-end tests, as a CTest fixture:
#
#   wine_prefix.sh start PREFIX [ARCH]  creates a prefix of ARCH (as
#                                       tools/wine/wine-session.sh takes it) in
#                                       PREFIX unless a ready one is there,
#                                       and leaves one
#                                       wineserver running for the tests that
#                                       follow;
#   wine_prefix.sh stop PREFIX          ends that wineserver and every process
#                                       still running in the prefix;
#   wine_prefix.sh template PREFIX ARCH the prefix alone, with no server left
#                                       running, for tests that copy it.
set -euo pipefail
source "$(dirname "$0")/../../tools/wine/wine-session.sh"

case "${1:-} $#" in
    "start 2" | "start 3")
        prepare_wine_prefix "${@:2}" || {
            cat "$WINEPREFIX.log"
            exit 1
        }
        start_wine_server
        ;;
    "template 3")
        prepare_wine_prefix "${@:2}" || {
            cat "$WINEPREFIX.log"
            exit 1
        }
        stop_wine_server
        ;;
    "stop 2")
        use_wine_prefix "$2"
        stop_wine_server
        ;;
    *)
        echo "usage: wine_prefix.sh start PREFIX [ARCH] | stop PREFIX | template PREFIX ARCH" >&2
        exit 2
        ;;
esac
