/*
 * `gaugehost serve`: the live panel in a browser. Its arguments, the panel's set-up and the
 * server's run, as functions so that tests drive them in-process.
 */
#pragma once

#include "scenario.h"

#include "panel.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace serve {

/*
 * Sets the panel up from a checked scenario: its lines before the first `tick` (load, panel, set,
 * click, click-panel, cycle, kill, install; expectations, prints and snapshots are the scenario's
 * own checks and are left out), through the Panel. `lines` gets them as a scenario writes them, for the
 * recording. False with a message when a gauge does not load.
 */
bool set_up(const gaugehost::Scenario& scenario, panel::Panel& panel, std::vector<std::string>& lines,
            std::string& error);

/*
 * The panel without a scenario: every gauge the build ships, in a row, as `load` commands checked
 * as a scenario's lines are; false with the reader's messages when a module is not there.
 */
bool every_gauge(const std::string& modules_dir, gaugehost::Scenario& scenario,
                 std::vector<std::string>& errors);

/*
 * The panel of a panel file's window, as the scenario whose one line `panel FILE WINDOW` loads it:
 * the file read once, its messages said as check says them, and render's words for a window it
 * lacks; false once they are on `err`.
 */
bool panel_file(const std::string& file, int window, const std::string& modules_dir,
                gaugehost::Scenario& scenario, std::ostream& err);

/* An IP address literal, IPv4 or IPv6, and whether it is one of this machine's loopback addresses. */
bool read_address(const std::string& text, bool& loopback);

/* What gaugehost serve was asked for. */
struct ServeArguments {
    std::string file;                 /* the scenario or panel file; empty for every gauge the build ships */
    std::string modules;              /* the modules folder */
    std::string listen = "127.0.0.1"; /* an IP address of this machine, without brackets */
    int port = 8018;                  /* 0: any free port */
    double tick_rate = 18.2;          /* ticks a second */
    int window = 0;                   /* a panel file's window */
    bool window_given = false;        /* --window was given: only a panel file has windows */
    bool watch = true;                /* a rebuilt module file is reloaded (--no-watch: not) */
    bool image_flags = true;          /* false: --no-image-flags, the plain picture */
    bool edit = false;                /* --edit: the page edits the panel file and saves it */
};

/*
 * Sets the panel up and serves it until Ctrl-C or SIGTERM; the exit status is 0 then, 2 when the
 * panel is wrong or the address cannot be had.
 */
int serve_panel(const ServeArguments& arguments, std::ostream& out, std::ostream& err);

/*
 * `gaugehost serve ARGS...`, `args` after "serve", as the command line reads them; 2 for
 * arguments it refuses, before anything listens.
 */
int run_serve(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
              std::ostream& err);

} // namespace serve
