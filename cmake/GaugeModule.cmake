# add_gauge_module(NAME <module> [GAUGE <gauge name>] SOURCES ... BITMAP <bmp> BUDGET_KIB <n> [TEST_ONLY]
#                  [DEFINITIONS ...])
#
# Windows: <module>.gau, a 32-bit DLL whose only exports are ImportTable (1) and Linkage (2), with the
# face bitmap as resource 4096 and the version resource, no compiler run-time DLLs and no time stamps.
# Native: <module>.so exposing the same two symbols, with the face bitmap beside it as <module>.bmp.
# The resource script and the export list are written by the build from the module's name and its
# bitmap (frame/module.rc.in, frame/module.def.in), and the face's size is read from the bitmap's
# header. The gauge's name (GAUGE, or the module's name when not given) reaches the sources as
# GAUGE_NAME, a string literal.
#
# Every module is entered in the gauge registry (velmora_write_gauge_registry below), the one list
# of gauges that tests, fuzz harnesses, benchmarks and gaugehost read. A TEST_ONLY module is built
# into the test-modules folder instead of dist/, so it never ships.
set(GAUGE_FRAME_DIR ${CMAKE_CURRENT_LIST_DIR}/../frame)
set(VELMORA_TEST_MODULES_DIR ${CMAKE_BINARY_DIR}/test-modules)

# velmora_bitmap_size(<bmp> <width var> <height var> <who>): the size of an uncompressed, bottom-up
# bitmap from its headers; the configure step stops, naming <who>, at a file that is not one.
function(velmora_bitmap_size bitmap width_var height_var who)
    if(NOT EXISTS ${bitmap})
        message(FATAL_ERROR "${who}: ${bitmap} does not exist")
    endif()
    file(READ ${bitmap} header LIMIT 26 HEX)
    string(LENGTH "${header}" length)
    # "BM", then from offset 14 the info header's size, 40, and its width and height, little-endian.
    set(info_size "")
    if(length EQUAL 52)
        string(SUBSTRING "${header}" 28 8 info_size)
    endif()
    if(NOT header MATCHES "^424d" OR NOT info_size STREQUAL "28000000")
        message(FATAL_ERROR "${who}: ${bitmap} is not a bitmap with a 40-byte header")
    endif()
    foreach(field width:36 height:44)
        string(REPLACE ":" ";" field ${field})
        list(GET field 0 name)
        list(GET field 1 at)
        set(value "")
        foreach(byte 3 2 1 0)
            math(EXPR offset "${at} + 2 * ${byte}")
            string(SUBSTRING "${header}" ${offset} 2 digits)
            string(APPEND value ${digits})
        endforeach()
        # A top-down bitmap gives a negative height; no face is one.
        if(value MATCHES "^[89a-f]" OR value STREQUAL "00000000")
            message(FATAL_ERROR "${who}: ${bitmap} has a ${name} that is not a positive number of pixels "
                "(a face is a bottom-up bitmap)")
        endif()
        math(EXPR ${name} "0x${value}")
    endforeach()
    set(${width_var} ${width} PARENT_SCOPE)
    set(${height_var} ${height} PARENT_SCOPE)
endfunction()

function(add_gauge_module)
    cmake_parse_arguments(ARG "TEST_ONLY" "NAME;GAUGE;BITMAP;BUDGET_KIB" "SOURCES;DEFINITIONS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "add_gauge_module(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    foreach(required NAME SOURCES BUDGET_KIB BITMAP)
        if(NOT ARG_${required})
            message(FATAL_ERROR "add_gauge_module(${ARG_NAME}): ${required} is required")
        endif()
    endforeach()
    if(NOT ARG_GAUGE)
        set(ARG_GAUGE ${ARG_NAME})
    endif()
    cmake_path(ABSOLUTE_PATH ARG_BITMAP BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    velmora_bitmap_size(${ARG_BITMAP} face_width face_height "add_gauge_module(${ARG_NAME})")
    # A repainted face may change its size: the next build configures again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_BITMAP})
    if(ARG_TEST_ONLY)
        set(output_dir ${VELMORA_TEST_MODULES_DIR})
        set(shipped false)
    else()
        set(output_dir ${VELMORA_DIST_DIR})
        set(shipped true)
    endif()
    set(target ${ARG_NAME})
    add_library(${target} SHARED ${ARG_SOURCES} ${GAUGE_FRAME_DIR}/module.cpp)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS}
        "$<$<COMPILE_LANGUAGE:CXX>:GAUGE_NAME=\"${ARG_GAUGE}\">")
    # The .gau files are optimised for size, so that each fits its budget.
    if(WIN32)
        target_compile_options(${target} PRIVATE -Os)
    else()
        target_compile_options(${target} PRIVATE -O2)
    endif()
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${ARG_NAME}
        LIBRARY_OUTPUT_DIRECTORY ${output_dir}
        RUNTIME_OUTPUT_DIRECTORY ${output_dir}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(WIN32)
        set(GAUGE_MODULE_NAME ${ARG_NAME})
        set(GAUGE_MODULE_FILE ${ARG_NAME}.gau)
        set(GAUGE_BITMAP ${ARG_BITMAP})
        set(GAUGE_VERSION_RC ${GAUGE_FRAME_DIR}/version.rc)
        set(def ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.def)
        set(rc ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.rc)
        configure_file(${GAUGE_FRAME_DIR}/module.def.in ${def} @ONLY)
        configure_file(${GAUGE_FRAME_DIR}/module.rc.in ${rc} @ONLY)
        target_sources(${target} PRIVATE ${def} ${rc})
        set_target_properties(${target} PROPERTIES SUFFIX ".gau")
        target_link_options(${target} PRIVATE -static -s -Wl,--gc-sections -Wl,--no-insert-timestamp
            -Wl,--disable-auto-import -Wl,--exclude-all-symbols)
        set_target_properties(${target} PROPERTIES LINK_DEPENDS ${def})
    else()
        target_sources(${target} PRIVATE ${GAUGE_FRAME_DIR}/native/win32.cpp)
        set_target_properties(${target} PROPERTIES SUFFIX ".so")
        target_link_options(${target} PRIVATE -Wl,--version-script=${GAUGE_FRAME_DIR}/native/exports.map)
        # Clang links the sanitizer run-time into the executable, which then serves the module.
        if(NOT (VELMORA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
            target_link_options(${target} PRIVATE -Wl,--no-undefined)
        endif()
        set_target_properties(${target} PROPERTIES LINK_DEPENDS ${GAUGE_FRAME_DIR}/native/exports.map)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARG_BITMAP} ${output_dir}/${ARG_NAME}.bmp
            VERBATIM)
    endif()
    set_property(GLOBAL APPEND PROPERTY VELMORA_GAUGE_REGISTRY
        "${target}|${ARG_GAUGE}|${face_width}|${face_height}|${ARG_BUDGET_KIB}|${shipped}")
    set_property(GLOBAL APPEND PROPERTY VELMORA_ALL_GAUGE_MODULES ${target})
    if(shipped)
        set_property(GLOBAL APPEND PROPERTY VELMORA_GAUGE_MODULES ${target})
    endif()
    if(WIN32)
        set_property(GLOBAL APPEND PROPERTY VELMORA_GAU_CHECKS $<TARGET_FILE:${target}>=${ARG_BUDGET_KIB})
    endif()
endfunction()

# velmora_write_gauge_registry(): after every add_gauge_module, writes the registry as a header,
# ${CMAKE_BINARY_DIR}/generated/gauge_registry.h, for the programs that read it (target
# gauge_registry), and as a text file beside it, one gauge a line, for scripts.
function(velmora_write_gauge_registry)
    get_property(entries GLOBAL PROPERTY VELMORA_GAUGE_REGISTRY)
    set(rows "")
    set(lines "")
    foreach(entry ${entries})
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 module)
        list(GET fields 1 gauge)
        list(GET fields 2 width)
        list(GET fields 3 height)
        list(GET fields 4 budget)
        list(GET fields 5 shipped)
        string(APPEND rows "    { .module = \"${module}\", .gauge = \"${gauge}\", .face_width = ${width}, "
            ".face_height = ${height}, .budget_kib = ${budget}, .shipped = ${shipped} },\n")
        string(APPEND lines "${module} ${gauge} ${width} ${height} ${budget} ${shipped}\n")
    endforeach()
    set(dir ${CMAKE_BINARY_DIR}/generated)
    file(CONFIGURE OUTPUT ${dir}/gauge_registry.h CONTENT "/*
 * The gauges this build makes, from the add_gauge_module calls of its CMake files; written by the
 * build, not by hand. Shipped modules are built into the dist folder, the others (test-only) into
 * the test-modules folder.
 */
#pragma once

namespace gauges {

struct Registered {
    const char* module; /* the module's file name without its suffix */
    const char* gauge;  /* the gauge name its header gives */
    int face_width;     /* face bitmap, pixels */
    int face_height;
    int budget_kib;     /* the most its .gau file may weigh */
    bool shipped;       /* in dist/, else a module built only for the tests */
};

inline constexpr Registered registry[] = {
@rows@};

} // namespace gauges
" @ONLY)
    file(CONFIGURE OUTPUT ${dir}/gauge_registry.txt CONTENT "@lines@" @ONLY)
    add_library(gauge_registry INTERFACE)
    target_include_directories(gauge_registry INTERFACE ${dir})
endfunction()
