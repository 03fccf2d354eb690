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
    -ffunction-sections -fdata-sections # lets the linker drop what is not called
    -fno-ident                          # no compiler banner in the image
    -Wall -Wextra)
target_compile_options(quorvin_logic PRIVATE ${QUORVIN_COMPILE_FLAGS})

add_executable(quorvin launcher/entry.cpp)
target_compile_options(quorvin PRIVATE ${QUORVIN_COMPILE_FLAGS})
target_link_libraries(quorvin PRIVATE quorvin_logic)
target_link_options(quorvin PRIVATE
    -nostdlib                           # no default libraries and no start-up files
    -Wl,-e,_QuorvinEntry                # our own entry point instead of the runtime's
    -Wl,--subsystem,windows:4.0         # GUI program, runs on every Windows since 4.0
    -Wl,--no-insert-timestamp           # same sources, same bytes
    -Wl,--gc-sections                   # drop unreferenced sections
    -s)                                 # no symbol table in the shipped file
target_link_libraries(quorvin PRIVATE kernel32 advapi32 shell32)
