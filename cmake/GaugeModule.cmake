# add_gauge_module(NAME <module> GAUGE <gauge name> FACE <width>x<height> SOURCES ... RESOURCE <rc>
#                  BITMAP <bmp> BUDGET_KIB <n> [TEST_ONLY] [DEFINITIONS ...])
#
# Windows: <module>.gau, a 32-bit DLL whose only exports are ImportTable (1) and Linkage (2), with the
# resource script's bitmap and version resource, no compiler run-time DLLs and no time stamps.
# Native: <module>.so exposing the same two symbols, with the face bitmap beside it as <module>.bmp.
#
# Every module is entered in the gauge registry (velmora_write_gauge_registry below), the one list
# of gauges that tests, fuzz harnesses, benchmarks and gaugehost read. A TEST_ONLY module is built
# into the test-modules folder instead of dist/, so it never ships.
set(GAUGE_FRAME_DIR ${CMAKE_CURRENT_LIST_DIR}/../frame)
set(VELMORA_TEST_MODULES_DIR ${CMAKE_BINARY_DIR}/test-modules)

function(add_gauge_module)
    cmake_parse_arguments(ARG "TEST_ONLY" "NAME;GAUGE;FACE;RESOURCE;BITMAP;BUDGET_KIB" "SOURCES;DEFINITIONS" ${ARGN})
    foreach(required GAUGE FACE BUDGET_KIB BITMAP)
        if(NOT ARG_${required})
            message(FATAL_ERROR "add_gauge_module(${ARG_NAME}): ${required} is required")
        endif()
    endforeach()
    if(NOT ARG_FACE MATCHES "^([0-9]+)x([0-9]+)$")
        message(FATAL_ERROR "add_gauge_module(${ARG_NAME}): FACE is WIDTHxHEIGHT, not ${ARG_FACE}")
    endif()
    set(face_width ${CMAKE_MATCH_1})
    set(face_height ${CMAKE_MATCH_2})
    if(ARG_TEST_ONLY)
        set(output_dir ${VELMORA_TEST_MODULES_DIR})
        set(shipped false)
    else()
        set(output_dir ${VELMORA_DIST_DIR})
        set(shipped true)
    endif()
    set(target ${ARG_NAME})
    add_library(${target} SHARED ${ARG_SOURCES} ${GAUGE_FRAME_DIR}/module.cpp)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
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
        set(GAUGE_MODULE_FILE ${ARG_NAME}.gau)
        set(def ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.def)
        configure_file(${GAUGE_FRAME_DIR}/module.def.in ${def} @ONLY)
        target_sources(${target} PRIVATE ${def} ${ARG_RESOURCE})
        set_target_properties(${target} PROPERTIES SUFFIX ".gau")
        # The .rc file finds its bitmap and the shared version template relative to its folder.
        set_property(SOURCE ${ARG_RESOURCE} APPEND PROPERTY INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR})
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
