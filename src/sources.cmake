# The sources of the Qt-free core (frame reader, sheet assembly, the TGA
# writer and its files), in one list for the program's build, the fuzzer's
# and the Windows cross build. Included, it sets KELMORA_CORE_SOURCES to
# their full names; run as a script (cmake -P src/sources.cmake), it
# prints them one a line.
set(KELMORA_CORE_SOURCES
    fieldwriter.cpp
    sheetwriter.cpp
    filereplacement.cpp
    framereader.cpp
    sheetassembler.cpp
    utf8file.cpp
)
list(TRANSFORM KELMORA_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    foreach(source IN LISTS KELMORA_CORE_SOURCES)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${source})
    endforeach()
endif()
