# The 32-bit Windows build of both programs without the C runtime: quorvin.exe
# for the GUI subsystem and quorvin-check.exe for the console, with the flags
# they and their libraries are built with.

# Only the libraries that each target names; the launcher must not pick up
# stray imports.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# The flags listed in this file are the only ones that reach the compiler and
# the linker, whatever the build type: CMake's own per-configuration defaults
# (-O3 -DNDEBUG for Release, -g for Debug) and any CFLAGS, CXXFLAGS or LDFLAGS
# from the environment are dropped, and the link rule is written out, so that
# CMake adds no import library and no image version of its own. The one flag
# CMake still adds is the project's language standard (-std=c++17).
foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS "")
    foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
        set(CMAKE_${lang}_FLAGS_${config} "")
    endforeach()
    set(CMAKE_${lang}_LINK_EXECUTABLE
        "<CMAKE_${lang}_COMPILER> <FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
endforeach()
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS "")
    foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
        set(CMAKE_${kind}_LINKER_FLAGS_${config} "")
    endforeach()
endforeach()

set(QUORVIN_COMPILE_FLAGS
    -Os                                 # size matters more than speed here
    -ffreestanding                      # no C runtime to lean on
    -fno-exceptions -fno-rtti           # neither is used; both drag in runtime support
    -fno-asynchronous-unwind-tables     # no unwinding, so no unwind tables
    -fno-stack-protector                # the guard lives in the C runtime
    -mno-stack-arg-probe                # every frame is small; no __chkstk to call
    -mpreferred-stack-boundary=2        # Win32 keeps the stack 4-byte aligned; nothing here
                                        # needs more, so no padding around each call
    -fno-threadsafe-statics             # one thread, and no runtime guard functions
    -fno-tree-loop-distribute-patterns  # keeps GCC from turning our loops back into memset
    -ffunction-sections                 # lets the linker drop code that is not called
    -fno-ident                          # no compiler banner in the image
    -flto                               # modules inlined into each other at link time:
                                        # about a sixth less code
    -Wall -Wextra -Werror)              # the shipped program builds without a warning
foreach(library IN LISTS QUORVIN_CRT_FREE_LIBRARIES)
    target_compile_options(${library} PRIVATE ${QUORVIN_COMPILE_FLAGS})
endforeach()

# The programs that use the C runtime (the suites' helpers and try-judge.exe)
# link it and everything else statically, so that Wine needs no MinGW DLLs to
# run them and the package ships none.
set(QUORVIN_RUNTIME_PROGRAM_LINK_OPTIONS -static -static-libgcc -static-libstdc++)

# try-judge.exe (programs/try-judge/), which the package ships in tools/, and the
# libraries with the C runtime (QUORVIN_RUNTIME_LIBRARIES): its modules and
# the start code that it shares with the Wine suite's runner. It runs only
# under Wine, beside the programs it judges.
set(QUORVIN_JUDGE_COMPILE_FLAGS
    -Os                                 # it ships: small
    -D_WIN32_WINNT=0x0600               # the calls of Windows Vista it needs: filtered
                                        # tokens, job reports, process image names
    -Wall -Wextra -Werror)              # it ships without a warning
set(QUORVIN_JUDGE_LINK_FLAGS
    ${QUORVIN_RUNTIME_PROGRAM_LINK_OPTIONS}  # (above) no MinGW DLL to ship beside it
    -Wl,--no-insert-timestamp           # same sources, same bytes
    -s)                                 # no symbol table in the shipped file

foreach(library IN LISTS QUORVIN_RUNTIME_LIBRARIES)
    target_compile_options(${library} PRIVATE ${QUORVIN_JUDGE_COMPILE_FLAGS})
endforeach()

# The inputs of an image without the C runtime, which no library compiles
# (image/): the section layout, memset, the manifest and the version resource.
set(QUORVIN_IMAGE_DIR ${PROJECT_SOURCE_DIR}/image)

set(QUORVIN_LINK_FLAGS
    -Os -flto                           # the code is generated at link time: same goals
    -Wl,-T,${QUORVIN_IMAGE_DIR}/quorvin.ld  # constants merged into .text
    -nostdlib                           # no default libraries and no start-up files
    -Wl,--no-insert-timestamp           # same sources, same bytes
    -Wl,--nxcompat                      # data is never executable (DEP)
    -Wl,--dynamicbase                   # loaded at a random address (ASLR) ...
    -Wl,--enable-reloc-section          # ... which needs the relocations kept
    -Wl,--file-alignment,512            # the smallest alignment every loader accepts
    -Wl,--gc-sections                   # drop unreferenced sections
    -s)                                 # no symbol table in the shipped file

# For the check that nothing else reaches the compiler or the linker
# (tests/release/flags_test.sh), whichever generator builds this tree:
# flags/TARGET/listed holds every flag listed here for TARGET, one a line, and
# flags/TARGET/ran/ each of its compiles and links as it was run, which the
# build runs through cmake/record-command.sh. A change of that script runs
# them again, and so does a tree built before it.
set(QUORVIN_FLAGS_DIR ${CMAKE_BINARY_DIR}/flags)
set(QUORVIN_COMMAND_RECORDER ${PROJECT_SOURCE_DIR}/cmake/record-command.sh)
# record_flags(TARGET COMPILE_FLAGS LINK_FLAG...): COMPILE_FLAGS names the list
# of TARGET's compile flags.
function(record_flags target compile_flags)
    string(REPLACE ";" "\n" flags "${${compile_flags}};${ARGN};-std=c++${CMAKE_CXX_STANDARD}")
    file(WRITE ${QUORVIN_FLAGS_DIR}/${target}/listed "${flags}\n")
    set(recorder bash ${QUORVIN_COMMAND_RECORDER} ${QUORVIN_FLAGS_DIR}/${target}/ran)
    set_target_properties(${target} PROPERTIES
        CXX_COMPILER_LAUNCHER "${recorder}"
        CXX_LINKER_LAUNCHER "${recorder}")
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS ${QUORVIN_COMMAND_RECORDER})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUORVIN_COMMAND_RECORDER})
endfunction()
foreach(library IN LISTS QUORVIN_CRT_FREE_LIBRARIES)
    record_flags(${library} QUORVIN_COMPILE_FLAGS)
endforeach()
foreach(library IN LISTS QUORVIN_RUNTIME_LIBRARIES)
    record_flags(${library} QUORVIN_JUDGE_COMPILE_FLAGS)
endforeach()

# add_crt_free_executable(TARGET ENTRY SUBSYSTEM SOURCES...): a program
# without the C runtime, built and linked the way quorvin.exe is, starting at
# the C function ENTRY, for the GUI (windows) or the console subsystem.
function(add_crt_free_executable target entry subsystem)
    add_executable(${target} ${ARGN})
    target_compile_options(${target} PRIVATE ${QUORVIN_COMPILE_FLAGS})
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${QUORVIN_IMAGE_DIR}/quorvin.ld)
    set(own
        -Wl,-e,_${entry}                # our own entry point instead of the runtime's
        -Wl,--subsystem,${subsystem}:4.0)  # runs on every Windows since 4.0
    target_link_options(${target} PRIVATE ${QUORVIN_LINK_FLAGS} ${own})
    record_flags(${target} QUORVIN_COMPILE_FLAGS ${QUORVIN_LINK_FLAGS} ${own})
endfunction()

enable_language(RC)
configure_file(${QUORVIN_IMAGE_DIR}/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/version.h @ONLY)

# Both programs carry the manifest and the version resource, which the
# resource compiler includes from image/.
set(QUORVIN_RESOURCE_INCLUDES ${CMAKE_CURRENT_BINARY_DIR}/generated ${QUORVIN_IMAGE_DIR})
set(QUORVIN_RESOURCE_DEPENDS
    ${QUORVIN_IMAGE_DIR}/quorvin.manifest
    ${QUORVIN_IMAGE_DIR}/version_info.rc)

add_crt_free_executable(quorvin QuorvinEntry windows
    programs/launcher/entry.cpp image/runtime.cpp programs/launcher/quorvin.rc)
target_include_directories(quorvin PRIVATE ${QUORVIN_RESOURCE_INCLUDES})
# Dependencies of the resource script that CMake cannot see.
set_source_files_properties(programs/launcher/quorvin.rc PROPERTIES OBJECT_DEPENDS "${QUORVIN_RESOURCE_DEPENDS}")
# The shell is loaded at run time, only when the installer is to be started.
# The import libraries come last: ld (2.40) crashes when an LTO archive follows them.
target_link_libraries(quorvin PRIVATE quorvin_launch quorvin_common kernel32 advapi32)

# quorvin-check.exe: the same rules, a console and no launch sequence.
add_crt_free_executable(quorvin_check QuorvinCheckEntry console
    programs/check/check_main.cpp image/runtime.cpp programs/check/quorvin-check.rc)
set_target_properties(quorvin_check PROPERTIES OUTPUT_NAME quorvin-check)
target_include_directories(quorvin_check PRIVATE ${QUORVIN_RESOURCE_INCLUDES})
set_source_files_properties(programs/check/quorvin-check.rc PROPERTIES OBJECT_DEPENDS "${QUORVIN_RESOURCE_DEPENDS}")
target_link_libraries(quorvin_check PRIVATE quorvin_report quorvin_common kernel32 advapi32)
