# GoogleTest in both builds, and one CTest entry per test program. On Windows the programs run
# under Wine: one prefix in the build tree, one persistent wineserver for the whole run.
if(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

    find_program(WINE wine REQUIRED)
    find_program(WINESERVER wineserver REQUIRED)
    set(VELMORA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(VELMORA_WINE_ENV
        WINEPREFIX=${VELMORA_WINEPREFIX}
        WINEDEBUG=-all
        WINEDLLOVERRIDES=mscoree,mshtml=)
    # A Windows path to a folder of the build, as the programs under Wine see it.
    function(velmora_windows_path out path)
        string(REPLACE "/" "\\" path "${path}")
        set(${out} "Z:${path}" PARENT_SCOPE)
    endfunction()
    velmora_windows_path(VELMORA_MODULES_ENV ${VELMORA_DIST_DIR})
    velmora_windows_path(VELMORA_TEST_MODULES_ENV ${VELMORA_TEST_MODULES_DIR})
    # A prefix made anew is made under a wineserver of its own, which is then ended: on the server
    # that made the prefix, the suite's later programs that draw each wait seconds on Wine's desktop
    # and a server's stop of 2 s takes 11, which a prefix made once and booted again never shows.
    set(wine_boot "${WINESERVER} -p </dev/null >/dev/null 2>&1 && ${WINE} wineboot -i </dev/null >/dev/null 2>&1")
    add_test(NAME wine_start
        COMMAND sh -c "${WINESERVER} -k 2>/dev/null; if [ ! -f ${VELMORA_WINEPREFIX}/system.reg ]; then mkdir -p ${VELMORA_WINEPREFIX} && ${wine_boot} && ${WINESERVER} -k && ${WINESERVER} -w; fi; ${wine_boot}")
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${VELMORA_WINE_ENV}")
    add_test(NAME wine_stop COMMAND sh -c "${WINESERVER} -k || true")
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${VELMORA_WINE_ENV}")
else()
    find_package(GTest REQUIRED)
    set(VELMORA_MODULES_ENV ${VELMORA_DIST_DIR})
    set(VELMORA_TEST_MODULES_ENV ${VELMORA_TEST_MODULES_DIR})
endif()
set(velmora_modules_env VELMORA_MODULES=${VELMORA_MODULES_ENV} VELMORA_TEST_MODULES=${VELMORA_TEST_MODULES_ENV})

# velmora_add_test(<target>): the whole program is one test; modules are found through VELMORA_MODULES,
# the modules and libraries built only for the tests through VELMORA_TEST_MODULES.
function(velmora_add_test target)
    if(WIN32)
        target_link_options(${target} PRIVATE -static)
        add_test(NAME ${target}.windows COMMAND ${WINE} $<TARGET_FILE:${target}> --gtest_brief=1)
        set_tests_properties(${target}.windows PROPERTIES
            FIXTURES_REQUIRED wine
            ENVIRONMENT "${VELMORA_WINE_ENV};${velmora_modules_env}")
    else()
        add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
        set_tests_properties(${target} PROPERTIES ENVIRONMENT "${velmora_modules_env}")
    endif()
endfunction()

# Programs that Wine leaves running (the server, its services) must not hold CTest's output open.
# Run by hand, a test program still finds the modules of its own build.
function(velmora_test_defaults target)
    string(REPLACE "\\" "\\\\" modules "${VELMORA_MODULES_ENV}")
    string(REPLACE "\\" "\\\\" test_modules "${VELMORA_TEST_MODULES_ENV}")
    target_compile_definitions(${target} PRIVATE "VELMORA_DEFAULT_MODULES=\"${modules}\""
        "VELMORA_DEFAULT_TEST_MODULES=\"${test_modules}\"")
endfunction()
