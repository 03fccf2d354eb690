# Host build: unit tests on the fake platform, the Windows build of quorvin.exe
# and its test programs through the cross compiler, and the Wine suite that
# runs them.
include(CTest)

find_package(GTest REQUIRED)
include(GoogleTest)

foreach(library IN LISTS QUORVIN_LIBRARIES)
    target_compile_options(${library} PRIVATE -Wall -Wextra -Werror)
endforeach()

add_executable(unit_tests
    tests/unit/fake_platform.cpp
    tests/unit/command_tail_test.cpp
    tests/unit/settings_test.cpp
    tests/unit/install_key_test.cpp
    tests/unit/launch_test.cpp
    tests/unit/report_test.cpp
    tests/unit/medium_test.cpp
    tests/unit/verdict_test.cpp
    tests/unit/judge_test.cpp
    tests/unit/signature_test.cpp
    tests/unit/start_record_test.cpp
    tests/unit/controller_rules_test.cpp)
target_include_directories(unit_tests PRIVATE tests/unit)
target_link_libraries(unit_tests PRIVATE quorvin_launch quorvin_report quorvin_judge GTest::gtest_main)
gtest_discover_tests(unit_tests TEST_PREFIX "unit." DISCOVERY_TIMEOUT 30)

# The start files' text as the controller, a Linux program, links it: with
# no fake of Win32, so that a Win32 call in it fails the link.
add_executable(start_record_tests tests/unit/account_test.cpp)
target_link_libraries(start_record_tests PRIVATE quorvin_start_record GTest::gtest_main)
gtest_discover_tests(start_record_tests TEST_PREFIX "unit." DISCOVERY_TIMEOUT 30)

# The launcher's names, limits and rules, written from common/'s constants
# for the tools that read them: launcher.env for make-medium.sh and
# try-medium.sh, which source it (the package ships it beside them in
# tools/), QuorvinRules.nsh for the NSIS include (tools/nsis/) and
# QuorvinRules.iss for the Inno Setup include (tools/inno/).
add_executable(launcher_env programs/launcher-env/launcher_env.cpp)
target_compile_options(launcher_env PRIVATE -Wall -Wextra -Werror)
target_include_directories(launcher_env PRIVATE lib/common)
set(QUORVIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(QUORVIN_LAUNCHER_ENV ${QUORVIN_GENERATED_DIR}/launcher.env)
set(QUORVIN_RULES_NSH ${QUORVIN_GENERATED_DIR}/QuorvinRules.nsh)
set(QUORVIN_RULES_ISS ${QUORVIN_GENERATED_DIR}/QuorvinRules.iss)
add_custom_command(OUTPUT ${QUORVIN_LAUNCHER_ENV} ${QUORVIN_RULES_NSH} ${QUORVIN_RULES_ISS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVIN_GENERATED_DIR}
    COMMAND launcher_env shell ${QUORVIN_LAUNCHER_ENV}
    COMMAND launcher_env nsis ${QUORVIN_RULES_NSH}
    COMMAND launcher_env inno ${QUORVIN_RULES_ISS}
    DEPENDS launcher_env
    COMMENT "Writing launcher.env, QuorvinRules.nsh and QuorvinRules.iss in ${QUORVIN_GENERATED_DIR}"
    VERBATIM)
add_custom_target(launcher_env_file ALL DEPENDS ${QUORVIN_LAUNCHER_ENV} ${QUORVIN_RULES_NSH} ${QUORVIN_RULES_ISS})

# signature.env, the commands that check a medium's signatures, written from
# the judge's own list (lib/judge/signature.cpp) for try-medium.sh, which
# sources it (the package ships it in tools/).
# It compiles the module itself, as the sanitized tree's libraries need
# runtimes that a build tool goes without.
add_executable(signature_env programs/signature-env/signature_env.cpp lib/judge/signature.cpp)
target_compile_options(signature_env PRIVATE -Wall -Wextra -Werror)
target_include_directories(signature_env PRIVATE lib/judge)
set(QUORVIN_SIGNATURE_ENV ${CMAKE_BINARY_DIR}/generated/signature.env)
add_custom_command(OUTPUT ${QUORVIN_SIGNATURE_ENV}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND signature_env ${QUORVIN_SIGNATURE_ENV}
    DEPENDS signature_env
    COMMENT "Writing ${QUORVIN_SIGNATURE_ENV}"
    VERBATIM)
add_custom_target(signature_env_file ALL DEPENDS ${QUORVIN_SIGNATURE_ENV})

option(QUORVIN_WINDOWS "Cross-build quorvin.exe and run the Wine suite" ON)
if(QUORVIN_WINDOWS)
    find_program(QUORVIN_MINGW_CXX i686-w64-mingw32-g++-win32)
    if(NOT QUORVIN_MINGW_CXX)
        message(FATAL_ERROR "i686-w64-mingw32-g++-win32 not found: run scripts/install-deps.sh, "
                            "or configure with -DQUORVIN_WINDOWS=OFF for the unit tests alone")
    endif()

    # quorvin.exe and the Win32 test programs land in ${QUORVIN_WINDOWS_DIR};
    # the programs that the suites share (tests/programs/) in their own folder.
    set(QUORVIN_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
    set(QUORVIN_TEST_PROGRAMS ${QUORVIN_WINDOWS_DIR}/tests/programs)
    include(ExternalProject)
    ExternalProject_Add(windows_build
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${QUORVIN_WINDOWS_DIR}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/i686-mingw.cmake
        BUILD_ALWAYS ON
        INSTALL_COMMAND "")

    # The programs and tools of the package, as the Windows build and the
    # host build make them, in the package's order.
    set(QUORVIN_SHIPPED_PROGRAMS quorvin.exe quorvin-check.exe)
    set(QUORVIN_JUDGE ${QUORVIN_WINDOWS_DIR}/programs/try-judge/try-judge.exe)
    set(QUORVIN_SHIPPED_TOOLS ${QUORVIN_JUDGE} ${QUORVIN_LAUNCHER_ENV} ${QUORVIN_RULES_NSH} ${QUORVIN_RULES_ISS} ${QUORVIN_SIGNATURE_ENV})

    # What the package holds, laid out in package/ as the zip holds it, from
    # the package's own list (scripts/package.sh): the tools run from
    # package/tools/ in a source tree, and the tests run them from there as a
    # user who unpacked the zip would.
    set(QUORVIN_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
    set(QUORVIN_TOOLS_DIR ${QUORVIN_PACKAGE_DIR}/tools)
    list(TRANSFORM QUORVIN_SHIPPED_PROGRAMS PREPEND ${QUORVIN_WINDOWS_DIR}/ OUTPUT_VARIABLE built_programs)
    add_custom_target(package_tree ALL
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/package.sh --lay ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION}
                ${QUORVIN_PACKAGE_DIR} ${built_programs} -- ${QUORVIN_SHIPPED_TOOLS}
        COMMENT "Laying out the package in ${QUORVIN_PACKAGE_DIR}"
        VERBATIM)
    add_dependencies(package_tree windows_build launcher_env_file signature_env_file)

    # The signature checks with the real osslsigncode and openssl, on the
    # build's quorvin.exe signed by a chain that the test makes.
    add_executable(signature_tools_test tests/signature/signature_tools_test.cpp lib/judge/signature.cpp)
    target_compile_options(signature_tools_test PRIVATE -Wall -Wextra -Werror)
    target_include_directories(signature_tools_test PRIVATE lib/judge)
    target_link_libraries(signature_tools_test PRIVATE GTest::gtest_main)
    add_test(NAME signature.tools COMMAND signature_tools_test)
    set_tests_properties(signature.tools PROPERTIES
        ENVIRONMENT QUORVIN_SIGNED_PROGRAM=${QUORVIN_WINDOWS_DIR}/quorvin.exe TIMEOUT 120)

    # Inno Setup's compiler, from npm's package innosetup, where
    # scripts/install-deps.sh installs it; it runs under Wine, in the prefix
    # that the test inno.prefix makes (tests/inno/iscc.sh takes both from
    # the environment that QUORVIN_ISCC_ENVIRONMENT gives a test).
    find_file(QUORVIN_ISCC ISCC.exe PATHS /usr/local/lib/node_modules/innosetup/bin NO_DEFAULT_PATH REQUIRED)
    set(QUORVIN_ISCC_PREFIX ${CMAKE_BINARY_DIR}/tests/inno/iscc-prefix)
    set(QUORVIN_ISCC_ENVIRONMENT ISCC=${QUORVIN_ISCC} ISCC_PREFIX=${QUORVIN_ISCC_PREFIX})

    add_subdirectory(tests/wine)
    add_subdirectory(tests/nsis)
    add_subdirectory(tests/inno)
    add_subdirectory(tests/tools)

    # Optional Authenticode signing of the shipped programs:
    #   cmake -B build -DQUORVIN_SIGN_PKCS12=key.p12 -DQUORVIN_SIGN_PASSWORD_FILE=pass.txt
    #   cmake --build build --target sign        -> build/signed/quorvin.exe, quorvin-check.exe
    # Only the password file's path is kept in the cache, never the password.
    set(QUORVIN_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file holding the code-signing key and certificate")
    set(QUORVIN_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 file's password")
    set(QUORVIN_SIGNED_DIR ${CMAKE_BINARY_DIR}/signed)
    set(sign_commands "")
    foreach(program IN LISTS QUORVIN_SHIPPED_PROGRAMS)
        list(APPEND sign_commands
            COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign.sh "${QUORVIN_SIGN_PKCS12}" "${QUORVIN_SIGN_PASSWORD_FILE}"
                    ${QUORVIN_WINDOWS_DIR}/${program} ${QUORVIN_SIGNED_DIR}/${program})
    endforeach()
    add_custom_target(sign ${sign_commands}
        DEPENDS windows_build
        COMMENT "Signing ${QUORVIN_SHIPPED_PROGRAMS} into ${QUORVIN_SIGNED_DIR}/"
        VERBATIM)

    # The release package: cmake --build build --target package writes
    # build/quorvin-<version>-win32.zip and build/SHA256SUMS; scripts/package.sh
    # says what it holds. With the signing options set, it holds the signed
    # programs.
    set(QUORVIN_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/quorvin-${PROJECT_VERSION}-win32.zip)
    if(QUORVIN_SIGN_PKCS12)
        set(packaged_from ${QUORVIN_SIGNED_DIR})
        set(packaged_after sign)
    else()
        set(packaged_from ${QUORVIN_WINDOWS_DIR})
        set(packaged_after windows_build)
    endif()
    list(TRANSFORM QUORVIN_SHIPPED_PROGRAMS PREPEND ${packaged_from}/ OUTPUT_VARIABLE packaged_programs)
    add_custom_target(package
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/package.sh ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION}
                ${QUORVIN_PACKAGE_ZIP} ${packaged_programs}
                -- ${QUORVIN_SHIPPED_TOOLS}
        COMMENT "Packaging ${QUORVIN_PACKAGE_ZIP}"
        VERBATIM)
    add_dependencies(package ${packaged_after} launcher_env_file signature_env_file)

    add_subdirectory(tests/release)
    # make-medium.sh from the package, on media that tests/tools' cached
    # prefixes try.
    add_subdirectory(tests/make-medium)
endif()
include(cmake/sanitizers.cmake)
