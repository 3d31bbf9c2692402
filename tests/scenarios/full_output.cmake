# Runs gaugehost with its standard output on /dev/full, as a full disk takes it: output that is
# lost is a failure, exit status 2 with the system's reason, for a short report written at the end
# and for a long run that fills the output as it goes.
#
#   cmake [-DEMULATOR=wine] -DPROGRAM=<gaugehost> -DWORK=<folder> -P full_output.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(long "load velmora.hdgro\n")
foreach(i RANGE 3000)
    string(APPEND long "print\n")
endforeach()
file(WRITE "${WORK}/long.panel" "${long}")

set(problems "")
foreach(args "inspect|velmora.timer" "long.panel")
    string(REPLACE "|" ";" words "${args}")
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${words}
        WORKING_DIRECTORY "${WORK}"
        OUTPUT_FILE /dev/full
        ERROR_VARIABLE err
        RESULT_VARIABLE status)
    if(NOT status STREQUAL "2")
        string(APPEND problems "${words}: exit status ${status}, expected 2\n")
    endif()
    if(NOT err STREQUAL "gaugehost: cannot write standard output: No space left on device\n")
        string(APPEND problems "${words}: standard error was:\n${err}\n")
    endif()
endforeach()
# The folder stays only for a failure to be looked at.
if(problems)
    message(FATAL_ERROR "${problems}its files are kept in ${WORK}")
endif()
file(REMOVE_RECURSE "${WORK}")
