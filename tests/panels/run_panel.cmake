# Checks one panel file of the corpus and draws one of its windows, comparing what gaugehost says
# with the listing kept beside the panel file.
#
#   cmake [-DEMULATOR=wine] -DPROGRAM=<gaugehost> -DFIXTURE=<fixture folder> -DPANEL=<panel file in it>
#         -DWORK=<folder> -DCHECK_EXIT=<n> [-DRENDER=<render's words, |-separated>]
#         [-DMODULES=<dist folder> -DCOPIES=<folder>|<folder>...] -P run_panel.cmake
#
# The fixture is copied into a fresh WORK folder and the panel file named by its path there, so the
# messages read the same in every build. COPIES are folders of the fixture that get copies of this
# build's modules, for panels that name their modules through folders. check's output must be
# PANEL's folder's check.out, exactly; render must draw the window (render.out beside it) and list
# the same messages as check.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${FIXTURE}/" DESTINATION "${WORK}")
file(GLOB modules "${MODULES}/velmora.*")
string(REPLACE "|" ";" copies "${COPIES}")
foreach(folder ${copies})
    file(MAKE_DIRECTORY "${WORK}/${folder}")
    file(COPY ${modules} DESTINATION "${WORK}/${folder}")
endforeach()
get_filename_component(expected "${FIXTURE}/${PANEL}" DIRECTORY)

set(problems "")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} check ${PANEL}
    WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "${CHECK_EXIT}")
    string(APPEND problems "check's exit status ${status}, expected ${CHECK_EXIT}\n")
endif()
file(READ "${expected}/check.out" want)
if(NOT out STREQUAL want)
    string(APPEND problems "check's output differs.\n--- expected\n${want}--- got\n${out}---\n")
endif()
if(NOT err STREQUAL "")
    string(APPEND problems "check wrote to standard error:\n${err}\n")
endif()

if(RENDER)
    # check's messages are every line that starts with the file's name and a line number. The
    # characters a CMake list treats as its own are kept out of the lines while they are a list.
    string(REPLACE ";" "<semicolon>" text "${out}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REGEX MATCHALL "[^\n]*\n" lines "${text}")
    set(messages "")
    string(LENGTH "${PANEL}:" prefix)
    foreach(line ${lines})
        string(FIND "${line}" "${PANEL}:" at)
        string(LENGTH "${line}" length)
        if(at EQUAL 0 AND length GREATER prefix)
            string(SUBSTRING "${line}" ${prefix} 1 next)
            if(next MATCHES "[0-9]")
                string(APPEND messages "${line}")
            endif()
        endif()
    endforeach()
    string(REPLACE "<semicolon>" ";" messages "${messages}")
    string(REPLACE "<open>" "[" messages "${messages}")
    string(REPLACE "<close>" "]" messages "${messages}")
    string(REPLACE "|" ";" words "${RENDER}")
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} render ${PANEL} ${words} -o out.png
        WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status STREQUAL "0")
        string(APPEND problems "render's exit status ${status}, expected 0\n")
    endif()
    file(READ "${expected}/render.out" want)
    if(NOT out STREQUAL want)
        string(APPEND problems "render's output differs.\n--- expected\n${want}--- got\n${out}---\n")
    endif()
    if(NOT err STREQUAL messages)
        string(APPEND problems "render's messages are not check's.\n--- check's\n${messages}--- render's\n${err}---\n")
    endif()
    if(NOT EXISTS "${WORK}/out.png")
        string(APPEND problems "render wrote no out.png\n")
    endif()
endif()

# The folder stays only for a failure to be looked at.
if(problems)
    message(FATAL_ERROR "${PANEL}: ${problems}its files are kept in ${WORK}")
endif()
file(REMOVE_RECURSE "${WORK}")
