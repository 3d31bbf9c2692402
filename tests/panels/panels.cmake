# The corpus of panel files, written in the styles real aircraft ship (see README.md here): each
# fixture's check listing and one render of a window with our gauges, in the build's gaugehost
# (under Wine for the Windows build), so the two builds say the same of every file.
set(gaugehost_panels ${CMAKE_SOURCE_DIR}/tests/panels)
# gaugehost_panel(<fixture> <panel file> <check's exit status> <render's words> [COPIES <folder>...]):
# render's words ("--window|0") choose what is drawn, none for no render; COPIES are the fixture's
# folders that get copies of the build's modules.
function(gaugehost_panel fixture panel check_exit render)
    cmake_parse_arguments(ARG "" "" "COPIES" ${ARGN})
    string(REPLACE ";" "|" copies "${ARG_COPIES}")
    set(args -DPROGRAM=$<TARGET_FILE:gaugehost> -DFIXTURE=${gaugehost_panels}/${fixture}
        -DPANEL=${panel} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/gaugehost_panels/${fixture}
        -DCHECK_EXIT=${check_exit} "-DRENDER=${render}" -DMODULES=${VELMORA_DIST_DIR} "-DCOPIES=${copies}")
    if(WIN32)
        add_test(NAME gaugehost.panels.${fixture}.windows
            COMMAND ${CMAKE_COMMAND} -DEMULATOR=${WINE} ${args} -P ${gaugehost_panels}/run_panel.cmake)
        set_tests_properties(gaugehost.panels.${fixture}.windows PROPERTIES
            FIXTURES_REQUIRED wine ENVIRONMENT "${VELMORA_WINE_ENV}")
    else()
        add_test(NAME gaugehost.panels.${fixture}
            COMMAND ${CMAKE_COMMAND} ${args} -P ${gaugehost_panels}/run_panel.cmake)
    endif()
endfunction()

gaugehost_panel(airliner_many_windows panel.cfg 2 --window|16)
gaugehost_panel(backgrounds Panel/panel.cfg 2 --window|0)
gaugehost_panel(cr_only panel.cfg 0 --window|0)
gaugehost_panel(crlf_bom panel.cfg 0 --window|1)
gaugehost_panel(editor_output panel.cfg 2 --window|1)
gaugehost_panel(hand_edited panel.cfg 2 --window|0)
gaugehost_panel(latin1_titles panel.cfg 0 --window|1)
gaugehost_panel(mixed_vcockpit panel.cfg 2 --vcockpit|1)
gaugehost_panel(noise_keys panel.cfg 0 --window|0)
gaugehost_panel(older_forms panel.cfg 2 --window|0)
gaugehost_panel(sound_and_parameters panel.cfg 2 --window|0)
gaugehost_panel(subfolders Aircraft/Panel/panel.cfg 2 --window|0 COPIES Aircraft/Panel/Velmora Shared/Gauges)
gaugehost_panel(utf8_titles panel.cfg 0 --window|2)
gaugehost_panel(vcockpit_only panel.cfg 2 --vcockpit|1)
