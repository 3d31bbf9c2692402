# add_gauge_module(NAME <module> SOURCES ... RESOURCE <rc> BITMAP <bmp> BUDGET_KIB <n> [DEFINITIONS ...])
#
# Windows: <module>.gau, a 32-bit DLL whose only exports are ImportTable (1) and Linkage (2), with the
# resource script's bitmap and version resource, no compiler run-time DLLs and no time stamps.
# Native: <module>.so exposing the same two symbols, with the face bitmap beside it as <module>.bmp.
set(GAUGE_FRAME_DIR ${CMAKE_CURRENT_LIST_DIR}/../frame)

function(add_gauge_module)
    cmake_parse_arguments(ARG "" "NAME;RESOURCE;BITMAP;BUDGET_KIB" "SOURCES;DEFINITIONS" ${ARGN})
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
        LIBRARY_OUTPUT_DIRECTORY ${VELMORA_DIST_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${VELMORA_DIST_DIR}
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
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARG_BITMAP} ${VELMORA_DIST_DIR}/${ARG_NAME}.bmp
            VERBATIM)
    endif()
    set_property(GLOBAL APPEND PROPERTY VELMORA_GAUGE_MODULES ${target})
    # The benchmark reports each .gau against its budget, from either build.
    set_property(GLOBAL APPEND PROPERTY VELMORA_GAUGE_BUDGETS ${target}=${ARG_BUDGET_KIB})
    if(WIN32)
        set_property(GLOBAL APPEND PROPERTY VELMORA_GAU_CHECKS $<TARGET_FILE:${target}>=${ARG_BUDGET_KIB})
    endif()
endfunction()
