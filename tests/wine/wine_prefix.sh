#!/usr/bin/env bash
# The Wine prefix of the end-to-end tests, as a CTest fixture:
#
#   wine_prefix.sh start PREFIX   creates a 64-bit prefix in PREFIX unless a
#                                 ready one is there, and leaves one wineserver
#                                 running for the tests that follow;
#   wine_prefix.sh stop PREFIX    ends that wineserver and every process still
#                                 running in the prefix.
set -euo pipefail
source "$(dirname "$0")/../../scripts/wine-session.sh"

case "${1:-} $#" in
    "start 2")
        prepare_wine_prefix "$2" || {
            cat "$WINEPREFIX.log"
            exit 1
        }
        start_wine_server
        ;;
    "stop 2")
        use_wine_prefix "$2"
        stop_wine_server
        ;;
    *)
        echo "usage: wine_prefix.sh start|stop PREFIX" >&2
        exit 2
        ;;
esac
