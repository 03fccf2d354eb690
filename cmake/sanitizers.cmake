# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets. libFuzzer comes with clang, not with g++, so all of
# these are built by clang in a tree of their own (${QUORVIN_SANITIZED_DIR})
# from these same sources, and this build only runs them.
#
# That inner tree configures this project again with QUORVIN_SANITIZED_TREE=ON:
# the targets that host.cmake has just defined then get the sanitizer flags,
# and tests/fuzz adds the fuzz targets.

option(QUORVIN_SANITIZED_TREE "Internal: this tree is the clang build with sanitizers and fuzzers" OFF)

if(QUORVIN_SANITIZED_TREE)
    # Every sanitizer report ends the process with a failure; an undefined
    # behaviour check would otherwise print and go on.
    set(QUORVIN_SANITIZER_FLAGS
        -fsanitize=address,undefined
        -fno-sanitize-recover=all
        -fno-omit-frame-pointer
        -g)

    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles(
        "#include <stddef.h>
         #include <stdint.h>
         extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
        QUORVIN_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    if(NOT QUORVIN_HAVE_LIBFUZZER)
        message(FATAL_ERROR "clang cannot link with -fsanitize=fuzzer: install libclang-rt-14-dev "
                            "(scripts/install-deps.sh), or configure with -DQUORVIN_SANITIZERS=OFF")
    endif()

    # The logic also carries the coverage hooks libFuzzer steers by; outside a
    # fuzz target the sanitizer runtime answers them.
    foreach(library IN LISTS QUORVIN_LIBRARIES)
        target_compile_options(${library} PRIVATE ${QUORVIN_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
    endforeach()
    foreach(program unit_tests start_record_tests)
        target_compile_options(${program} PRIVATE ${QUORVIN_SANITIZER_FLAGS})
        target_link_options(${program} PRIVATE ${QUORVIN_SANITIZER_FLAGS})
    endforeach()

    add_subdirectory(tests/fuzz)
    # Every program of this tree carries the options its sanitizers run with.
    get_property(fuzz_targets DIRECTORY tests/fuzz PROPERTY BUILDSYSTEM_TARGETS)
    foreach(program unit_tests start_record_tests ${fuzz_targets})
        target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitizer_options.cpp)
    endforeach()
    return()
endif()

option(QUORVIN_SANITIZERS "Build and run the unit tests under sanitizers, and the fuzz targets (needs clang)" ON)
if(NOT QUORVIN_SANITIZERS)
    return()
endif()

find_program(QUORVIN_CLANG_CXX NAMES clang++-14 clang++)
find_program(QUORVIN_CLANG_C NAMES clang-14 clang)
if(NOT QUORVIN_CLANG_CXX OR NOT QUORVIN_CLANG_C)
    message(FATAL_ERROR "clang not found: run scripts/install-deps.sh, "
                        "or configure with -DQUORVIN_SANITIZERS=OFF to leave out the sanitizer and fuzz tests")
endif()

set(QUORVIN_SANITIZED_DIR ${CMAKE_BINARY_DIR}/sanitized)
set(QUORVIN_SANITIZED_BIN ${QUORVIN_SANITIZED_DIR}/bin)

include(ExternalProject)
ExternalProject_Add(sanitized_build
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${QUORVIN_SANITIZED_DIR}
    CMAKE_ARGS
        -DCMAKE_C_COMPILER=${QUORVIN_CLANG_C}
        -DCMAKE_CXX_COMPILER=${QUORVIN_CLANG_CXX}
        # Optimised as a release is, so that the fuzzers run fast and see the
        # code the compiler really makes; debug info keeps reports readable.
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${QUORVIN_SANITIZED_BIN}
        -DQUORVIN_SANITIZED_TREE=ON
        -DQUORVIN_WINDOWS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")

foreach(program unit_tests start_record_tests)
    add_test(NAME sanitized.${program} COMMAND ${QUORVIN_SANITIZED_BIN}/${program})
    set_tests_properties(sanitized.${program} PROPERTIES TIMEOUT 120)
endforeach()

# Each fuzz target runs for a bounded time, the same way as a longer run by
# hand (scripts/fuzz.sh says where the corpus and a failing input are kept).
set(QUORVIN_FUZZ_SECONDS 30)
foreach(target command_tail launch_sequence)
    add_test(NAME fuzz.${target}
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh ${target} ${QUORVIN_FUZZ_SECONDS} ${CMAKE_BINARY_DIR})
    # Start-up and reading the corpus come on top of the fuzzing time.
    set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 150)
endforeach()
