# Writes the page's files as C++ arrays, for the server to send from memory: cmake -DMANIFEST=
# page/assets.txt -DOUTPUT=assets.cpp -P embed_assets.cmake. The manifest names each file's path on
# the server, its file beside the manifest and its media type.
get_filename_component(folder ${MANIFEST} DIRECTORY)
file(STRINGS ${MANIFEST} entries REGEX "^/")
set(arrays "")
set(rows "")
set(index 0)
foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^([^ ]+) ([^ ]+) (.+)$")
        message(FATAL_ERROR "${MANIFEST}: a line is PATH FILE TYPE, not \"${entry}\"")
    endif()
    set(path ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(type ${CMAKE_MATCH_3})
    if(type MATCHES "^text/")
        string(APPEND type "; charset=utf-8")
    endif()
    file(READ ${folder}/${name} hex HEX)
    if(hex STREQUAL "")
        message(FATAL_ERROR "${folder}/${name} is empty")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "/* ${name} */\nconst unsigned char asset_${index}[] = {\n    ${bytes}\n};\n")
    string(APPEND rows "    { .path = \"${path}\", .type = \"${type}\", .bytes = asset_${index} },\n")
    math(EXPR index "${index} + 1")
endforeach()
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "/* The page's files, written by the build from ${MANIFEST}; not by hand. */
#include \"assets.h\"

namespace serve {

namespace {

@arrays@
const Asset table[] = {
@rows@};

} // namespace

std::span<const Asset> assets()
{
    return table;
}

} // namespace serve
" @ONLY)
