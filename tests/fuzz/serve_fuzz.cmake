# The live panel's request handler (gaugehost serve), driven without sockets over the real modules.
if(TARGET gaugehost_lib)
    get_property(serve_modules GLOBAL PROPERTY VELMORA_GAUGE_MODULES)
    velmora_fuzz_target(fuzz_serve
        SOURCES serve_fuzz.cpp
        LIBRARIES gaugehost_lib
        DEFINITIONS "VELMORA_FUZZ_MODULES_DIR=\"${VELMORA_DIST_DIR}\""
        DEPENDS ${serve_modules})
endif()
