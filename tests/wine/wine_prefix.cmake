# Starts and stops the Wine environment the end-to-end tests run in.
#
#   cmake -DACTION=start|stop -DWINEPREFIX=DIR -DWINE_BOOT=... -DWINE_SERVER=... -P wine_prefix.cmake
#
# start: creates a 64-bit prefix in DIR unless a complete one is there, and
#        leaves one wineserver running for the tests that follow;
# stop:  ends that wineserver and every process still running in the prefix.
#
# Output of the Wine tools goes to files: a server that outlives this script
# must not hold on to the output pipe that CTest waits on.
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEARCH} win64)
set(ENV{WINEDEBUG} -all)
# No Mono or Gecko installers, and no debugger when a test program crashes.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winedbg.exe=d")
# Headless: no display, so Wine never waits for one.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

set(complete "${WINEPREFIX}.complete")
set(log "${WINEPREFIX}.log")

# run_wine_tool(LIMIT_SECONDS MUST_SUCCEED|MAY_FAIL COMMAND...)
function(run_wine_tool limit check)
    execute_process(COMMAND ${ARGN}
        OUTPUT_FILE "${log}.out" ERROR_FILE "${log}.err"
        TIMEOUT ${limit} RESULT_VARIABLE result)
    file(READ "${log}.err" errors)
    string(JOIN " " command ${ARGN})
    file(APPEND "${log}" "$ ${command}: ${result}\n${errors}")
    if(check STREQUAL "MUST_SUCCEED" AND NOT result EQUAL 0)
        message(FATAL_ERROR "${command}: ${result}\n${errors}")
    endif()
endfunction()

if(ACTION STREQUAL "start")
    file(WRITE "${log}" "")
    # A server left over from an interrupted run goes first, with whatever it
    # still runs; it answers with a failure when there is none.
    run_wine_tool(30 MAY_FAIL "${WINE_SERVER}" -k)
    run_wine_tool(60 MUST_SUCCEED "${WINE_SERVER}" -w)
    if(NOT EXISTS "${complete}")
        # Whatever an interrupted earlier attempt left is started over.
        file(REMOVE_RECURSE "${WINEPREFIX}")
        run_wine_tool(240 MUST_SUCCEED "${WINE_BOOT}" -i)
        run_wine_tool(120 MUST_SUCCEED "${WINE_SERVER}" -w)
        if(NOT IS_DIRECTORY "${WINEPREFIX}/drive_c/windows/syswow64")
            message(FATAL_ERROR "${WINEPREFIX} is not a 64-bit prefix")
        endif()
        file(WRITE "${complete}" "")
    endif()
    run_wine_tool(30 MUST_SUCCEED "${WINE_SERVER}" -p)
elseif(ACTION STREQUAL "stop")
    run_wine_tool(30 MAY_FAIL "${WINE_SERVER}" -k)
    run_wine_tool(60 MUST_SUCCEED "${WINE_SERVER}" -w)
else()
    message(FATAL_ERROR "ACTION must be start or stop")
endif()
