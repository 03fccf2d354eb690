# Sourced by the scripts that run Windows programs under Wine.

# start_wine_session PREFIX: uses the 64-bit Wine prefix PREFIX, creating it
# when missing, with one wineserver that stays up until the calling script
# exits. The server's output goes nowhere, so that it holds no pipe open.
start_wine_session() {
    export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
    # No Mono or Gecko installers, and no debugger when a program crashes.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    mkdir -p "$WINEPREFIX"
    wineserver -k >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating a 64-bit Wine prefix in $WINEPREFIX ..."
        wineboot -i </dev/null >/dev/null 2>&1
    fi
}
