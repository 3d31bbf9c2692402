# gaugehost serve: its handler, live panel and server in-process (serve_test, in both builds), and
# the page in Debian's Chromium (tests/browser, natively against gaugehost and in the Windows suite
# against gaugehost.exe under Wine). The browser tests need Node and the npm packages tools/setup
# installs; without a chromium they say so and count as skipped.
add_executable(serve_test module_fixture.cpp serve_test.cpp serve_editor_test.cpp)
target_link_libraries(serve_test PRIVATE gaugehost_lib png_read GTest::gtest_main)
velmora_test_defaults(serve_test)
target_compile_definitions(serve_test PRIVATE "VELMORA_SOURCE_DIR=\"${gaugehost_source}\"")
if(WIN32)
    target_include_directories(serve_test SYSTEM PRIVATE ${PROJECT_SOURCE_DIR}/third_party/cpp-httplib
        ${CMAKE_BINARY_DIR}/third_party_include)
    target_link_libraries(serve_test PRIVATE version)
endif()
add_dependencies(serve_test ${modules})
velmora_add_test(serve_test)

# A gauge whose mouse handler never returns: the server still answers, a stop ends it within 2 s,
# and the hung call is reported as that gauge's fault; a host operation that failed ends it alike.
set(serve_stop_args ${CMAKE_SOURCE_DIR}/tests/serve_stop.py ${CMAKE_CURRENT_BINARY_DIR}/gaugehost_runs/serve_stop
    ${VELMORA_TEST_MODULES_ENV} $<TARGET_FILE:gaugehost>)
if(WIN32)
    add_test(NAME serve.stop.windows COMMAND /usr/bin/python3 ${serve_stop_args} ${WINE})
    set_tests_properties(serve.stop.windows PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${VELMORA_WINE_ENV}")
else()
    add_test(NAME serve.stop COMMAND /usr/bin/python3 ${serve_stop_args})
    # The sanitizers need far more address space than the failed-install case's limit leaves.
    if(VELMORA_SANITIZE)
        set_tests_properties(serve.stop PROPERTIES ENVIRONMENT "VELMORA_SANITIZED=1")
    endif()
endif()

find_program(VELMORA_NODE node)
if(NOT VELMORA_NODE)
    message(STATUS "No node: the live panel's browser tests are left out (tools/setup installs Node)")
    return()
endif()
set(browser_tests ${CMAKE_SOURCE_DIR}/tests/browser)
set(browser_env GAUGEHOST=$<TARGET_FILE:gaugehost> SOURCE_DIR=${CMAKE_SOURCE_DIR})
foreach(flows live_panel developer_page panel_editor)
    if(WIN32)
        add_test(NAME browser.${flows}.windows COMMAND ${VELMORA_NODE} ${flows}.test.mjs WORKING_DIRECTORY ${browser_tests})
        set_tests_properties(browser.${flows}.windows PROPERTIES
            FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 300
            ENVIRONMENT "${VELMORA_WINE_ENV};${browser_env};GAUGEHOST_WINE=${WINE}")
    else()
        add_test(NAME browser.${flows} COMMAND ${VELMORA_NODE} ${flows}.test.mjs WORKING_DIRECTORY ${browser_tests})
        set_tests_properties(browser.${flows} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${browser_env}")
    endif()
endforeach()
# A gauge that faults beside the timer: the report on the page, the timer counting on, the gauge
# back after its module file is written anew and after "Try again".
set(fault_env ${browser_env} TEST_MODULES=${VELMORA_TEST_MODULES_DIR})
if(WIN32)
    add_test(NAME browser.fault.windows COMMAND ${VELMORA_NODE} fault.test.mjs WORKING_DIRECTORY ${browser_tests})
    set_tests_properties(browser.fault.windows PROPERTIES
        FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 300
        ENVIRONMENT "${VELMORA_WINE_ENV};${fault_env};GAUGEHOST_WINE=${WINE}")
else()
    add_test(NAME browser.fault COMMAND ${VELMORA_NODE} fault.test.mjs WORKING_DIRECTORY ${browser_tests})
    set_tests_properties(browser.fault PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${fault_env}")
endif()

# A module rebuilt under the open page (reload.test.mjs): the shipped and the test-only modules copied.
set(reload_env ${browser_env} MODULES=${VELMORA_DIST_DIR} TEST_MODULES=${VELMORA_TEST_MODULES_DIR})
if(WIN32)
    add_test(NAME browser.reload.windows COMMAND ${VELMORA_NODE} reload.test.mjs WORKING_DIRECTORY ${browser_tests})
    set_tests_properties(browser.reload.windows PROPERTIES
        FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 300
        ENVIRONMENT "${VELMORA_WINE_ENV};${reload_env};GAUGEHOST_WINE=${WINE}")
else()
    add_test(NAME browser.reload COMMAND ${VELMORA_NODE} reload.test.mjs WORKING_DIRECTORY ${browser_tests})
    set_tests_properties(browser.reload PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${reload_env}")
endif()
