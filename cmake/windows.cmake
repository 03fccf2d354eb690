# quorvin.exe: 32-bit, GUI subsystem, no C runtime.

# Only the libraries that each target names; the launcher must not pick up
# stray imports.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

set(QUORVIN_COMPILE_FLAGS
    -Os                                 # size matters more than speed here
    -ffreestanding                      # no C runtime to lean on
    -fno-exceptions -fno-rtti           # neither is used; both drag in runtime support
    -fno-asynchronous-unwind-tables     # no unwinding, so no unwind tables
    -fno-stack-protector                # the guard lives in the C runtime
    -mno-stack-arg-probe                # every frame is small; no __chkstk to call
    -fno-threadsafe-statics             # one thread, and no runtime guard functions
    -fno-tree-loop-distribute-patterns  # keeps GCC from turning our loops back into memset
    -ffunction-sections                 # lets the linker drop code that is not called
    -fno-ident                          # no compiler banner in the image
    -Wall -Wextra)
target_compile_options(quorvin_logic PRIVATE ${QUORVIN_COMPILE_FLAGS})

# Link-time optimization: the launcher's modules are inlined into each other,
# which takes about a sixth off the code.
set_target_properties(quorvin_logic PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)

# A program without the C runtime, built and linked the way quorvin.exe is.
function(add_crt_free_executable target)
    add_executable(${target} ${ARGN})
    target_compile_options(${target} PRIVATE ${QUORVIN_COMPILE_FLAGS})
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON
        LINK_DEPENDS ${PROJECT_SOURCE_DIR}/launcher/quorvin.ld)
    target_link_options(${target} PRIVATE
        -Wl,-T,${PROJECT_SOURCE_DIR}/launcher/quorvin.ld  # constants merged into .text
        -nostdlib                       # no default libraries and no start-up files
        -Wl,-e,_QuorvinEntry            # our own entry point instead of the runtime's
        -Wl,--subsystem,windows:4.0     # GUI program, runs on every Windows since 4.0
        -Wl,--no-insert-timestamp       # same sources, same bytes
        -Wl,--nxcompat                  # data is never executable (DEP)
        -Wl,--dynamicbase               # loaded at a random address (ASLR) ...
        -Wl,--enable-reloc-section      # ... which needs the relocations kept
        -Wl,--file-alignment,512        # the smallest alignment every loader accepts
        -Wl,--gc-sections               # drop unreferenced sections
        -s)                             # no symbol table in the shipped file
endfunction()

enable_language(RC)
configure_file(launcher/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/version.h @ONLY)

add_crt_free_executable(quorvin launcher/entry.cpp launcher/quorvin.rc)
target_include_directories(quorvin PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
# The manifest is a dependency of the resource script that CMake cannot see.
set_source_files_properties(launcher/quorvin.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/launcher/quorvin.manifest)
# The shell is loaded at run time, only when the installer is to be started.
target_link_libraries(quorvin PRIVATE quorvin_logic kernel32 advapi32)
