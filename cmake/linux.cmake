# try-medium, the medium tester's controller: an x86-64 Linux program that
# the package ships in tools/, linked statically so that it runs on any
# Linux of that architecture whatever its C library, and built to the same
# bytes from any folder. Its modules (lib/controller/) are a library that the
# unit tests link too; programs/try-medium/main.cpp only calls them.
#
# The flags of the shipped program and its library, each once, with why:
set(QUORVIN_LINUX_COMPILE_FLAGS
    -O2                                 # a controller that waits mostly: no need for more
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.   # no path of the checkout in the bytes
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build # nor of the build folder (judge_env.h)
    -Wall -Wextra -Werror)              # the shipped program builds without a warning
set(QUORVIN_LINUX_LINK_FLAGS
    -static                             # no shared library: runs whatever the C library
    -Wl,--build-id=none                 # no build id, which would differ by the folder's debug paths
    -s)                                 # no symbols or debug information in what ships

add_library(quorvin_controller STATIC
    lib/controller/control.cpp
    lib/controller/file_io.cpp
    lib/controller/layers.cpp
    lib/controller/medium_input.cpp
    lib/controller/memory_cap.cpp
    lib/controller/options.cpp
    lib/controller/picture.cpp
    lib/controller/process.cpp
    lib/controller/sandbox.cpp
    lib/controller/session.cpp
    lib/controller/shown.cpp
    lib/controller/try_run.cpp
    lib/controller/users.cpp)
target_include_directories(quorvin_controller PUBLIC lib/controller lib/common ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(quorvin_controller PUBLIC quorvin_judge_shared quorvin_start_record)
target_compile_options(quorvin_controller PRIVATE ${QUORVIN_LINUX_COMPILE_FLAGS})

# The clang tree with the sanitizers builds the library for its unit tests
# alone: its libraries carry the sanitizers' hooks, which no static program
# links.
if(NOT QUORVIN_SANITIZED_TREE)
    add_executable(try-medium programs/try-medium/main.cpp)
    target_compile_options(try-medium PRIVATE ${QUORVIN_LINUX_COMPILE_FLAGS})
    target_link_options(try-medium PRIVATE ${QUORVIN_LINUX_LINK_FLAGS})
    target_link_libraries(try-medium PRIVATE quorvin_controller)
endif()

# The controller's modules on small fixtures, in a program of their own: the
# judge's modules in unit_tests are built against the fake Win32 platform.
add_executable(controller_tests tests/unit/controller_test.cpp)
target_link_libraries(controller_tests PRIVATE quorvin_controller GTest::gtest_main)
gtest_discover_tests(controller_tests TEST_PREFIX "unit.controller." DISCOVERY_TIMEOUT 30)
