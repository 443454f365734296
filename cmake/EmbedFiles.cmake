# Script mode: turns the files named in a manifest into one C++ source holding their bytes and
# a table of served paths (see editor/EmbeddedFiles.h).
#   cmake -DMANIFEST=rows.txt -DOUTPUT=files.cpp -DTABLE=name -P EmbedFiles.cmake
# Each manifest line is "served/path|mime/type|/absolute/source/file".
cmake_minimum_required(VERSION 3.22)

file(STRINGS "${MANIFEST}" rows)

set(arrays "")
set(table "")
set(index 0)

foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(LENGTH fields fieldCount)
    if(NOT fieldCount EQUAL 3)
        message(FATAL_ERROR "Malformed manifest row: ${row}")
    endif()
    list(GET fields 0 servedPath)
    list(GET fields 1 mimeType)
    list(GET fields 2 source)

    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "Missing page file for ${servedPath}: ${source}")
    endif()

    file(SIZE "${source}" size)
    file(READ "${source}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Breaks the array into lines of 32 bytes, which keeps the generated file readable in a diff.
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")

    # An empty file still needs one element; its size in the table stays 0.
    if(size EQUAL 0)
        set(bytes "0")
    endif()

    string(APPEND arrays "alignas (8) static const unsigned char file${index}[] = {\n${bytes}\n};\n\n")
    string(APPEND table "    { \"${servedPath}\", \"${mimeType}\", file${index}, ${size} },\n")
    math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from ${MANIFEST} by EmbedFiles.cmake: do not edit.\n#include \"EmbeddedFiles.h\"\n\nnamespace velmora\n{\n\n${arrays}static const EmbeddedFile rows[] = {\n${table}};\n\nconst EmbeddedFileTable ${TABLE} { rows, ${index} };\n\n} // namespace velmora\n")

file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
