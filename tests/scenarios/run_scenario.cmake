# Runs gaugehost on one scenario and compares what it prints with the expected files.
#
#   cmake [-DEMULATOR=wine] -DPROGRAM=<gaugehost> -DSCENARIO=<file.panel> -DWORK=<folder>
#         -DEXPECTED_OUT=<file> [-DEXPECTED_ERR=<file>] -DEXPECTED_EXIT=<n> [-DEXPECT_NO_FILES=ON]
#         [-DSOURCE=<source tree> -DCOPY=<folder>|<folder>...] [-DBESIDE=<path>|<path>...]
#         -P run_scenario.cmake
#
# The scenario is copied into a fresh WORK folder and run there by its bare name, so its messages
# read the same in every build and its snapshots land in WORK. With EXPECT_NO_FILES, the run must
# leave nothing in WORK but the scenario: a scenario refused whole writes no snapshot.
get_filename_component(name "${SCENARIO}" NAME)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${SCENARIO}" DESTINATION "${WORK}")
# Folders the scenario names by relative paths (a panel file's folder), at the same place.
string(REPLACE "|" ";" copies "${COPY}")
foreach(folder ${copies})
    get_filename_component(parent "${WORK}/${folder}" DIRECTORY)
    file(COPY "${SOURCE}/${folder}" DESTINATION "${parent}")
endforeach()
# Files and folders the scenario names from its own folder (the pictures it expects), beside it.
string(REPLACE "|" ";" besides "${BESIDE}")
foreach(path ${besides})
    file(COPY "${SOURCE}/${path}" DESTINATION "${WORK}")
endforeach()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${name}
    WORKING_DIRECTORY "${WORK}"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status)

set(problems "")
if(NOT status STREQUAL "${EXPECTED_EXIT}")
    string(APPEND problems "exit status ${status}, expected ${EXPECTED_EXIT}\n")
endif()
file(READ "${EXPECTED_OUT}" want_out)
if(NOT out STREQUAL want_out)
    string(APPEND problems "standard output differs.\n--- expected\n${want_out}--- got\n${out}---\n")
endif()
if(DEFINED EXPECTED_ERR)
    file(READ "${EXPECTED_ERR}" want_err)
    if(NOT err STREQUAL want_err)
        string(APPEND problems "standard error differs.\n--- expected\n${want_err}--- got\n${err}---\n")
    endif()
elseif(NOT err STREQUAL "")
    string(APPEND problems "unexpected standard error:\n${err}\n")
endif()
if(EXPECT_NO_FILES)
    file(GLOB_RECURSE left RELATIVE "${WORK}" "${WORK}/*")
    list(REMOVE_ITEM left "${name}")
    if(left)
        string(APPEND problems "the refused scenario left files: ${left}\n")
    endif()
endif()
# The folder stays only for a failure to be looked at.
if(problems)
    message(FATAL_ERROR "${name}: ${problems}its files are kept in ${WORK}")
endif()
file(REMOVE_RECURSE "${WORK}")
