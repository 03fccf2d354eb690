# The build's one reader of the environment files that the shell sources too
# (tools/wine/wine.env, tools/try-medium/judge.env). One entry a line: NAME=VALUE
# sets NAME, a bare NAME removes it; blank lines and lines that begin with #
# are comments. Any other line stops the configuration with its number, so
# that the shell and the build never read a file differently.

# quorvin_read_env_file(FILE VARIABLE): VARIABLE receives FILE's entries in
# order, each as NAME=VALUE or NAME alone, a semicolon in a value escaped so
# that the entry stays one element of the list. A change of FILE configures
# the build again.
function(quorvin_read_env_file file variable)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines)
    set(entries "")
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*(=.*)?$")
            message(FATAL_ERROR "${file}:${number}: neither NAME=VALUE nor NAME: ${line}")
        endif()
        string(REPLACE ";" "\\;" line "${line}")
        list(APPEND entries "${line}")
    endforeach()
    set(${variable} "${entries}" PARENT_SCOPE)
endfunction()

# quorvin_write_env_header(FILE HEADER): HEADER, a C++ header made from FILE,
# whose entries must all set a value of digits or of letters: a constant of
# the same name for each, an unsigned number or a string. HEADER is written
# only when its text changes.
function(quorvin_write_env_header file header)
    quorvin_read_env_file(${file} entries)
    file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${file})
    set(text "// Made by the build from ${source}; change that file, not this one.\n#pragma once\n\n")
    foreach(entry IN LISTS entries)
        if(entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([0-9]+)$")
            string(APPEND text "constexpr unsigned long ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
        elseif(entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([A-Za-z]+)$")
            string(APPEND text "constexpr char ${CMAKE_MATCH_1}[] = \"${CMAKE_MATCH_2}\";\n")
        else()
            message(FATAL_ERROR "${file}: ${entry}: the value must be digits or letters")
        endif()
    endforeach()
    file(CONFIGURE OUTPUT ${header} CONTENT "${text}" @ONLY)
endfunction()
