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
 * The panel without a scenario: every gauge the build ships, in a row, as `load` lines read as a
 * scenario's are; false with the reader's messages when a module is not there.
 */
bool every_gauge(const std::string& modules_dir, gaugehost::Scenario& scenario,
                 std::vector<std::string>& errors);

/* An IP address literal, IPv4 or IPv6, and whether it is one of this machine's loopback addresses. */
bool read_address(const std::string& text, bool& loopback);

/*
 * `gaugehost serve [SCENARIO.panel | PANEL.cfg [--window W]] [--port N] [--listen ADDR]
 * [--tick-rate R] [--modules DIR]`,
 * `args` after "serve". Serves until Ctrl-C or SIGTERM; the exit status is 0 then, 2 when the
 * arguments or the panel are wrong or the address cannot be had.
 */
int run_serve(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
              std::ostream& err);

} // namespace serve
