/*
 * gaugehost's panel-file commands: `check`, which reads and resolves a whole panel file and lists
 * what it found, and `render`, which draws one of its windows as the simulator would show it.
 * Their command lines are read by cli.cpp, which hands them what they were given.
 */
#pragma once

#include "panel_window.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

/* What a panel command was asked for. */
struct PanelArguments {
    std::string file;                  /* the panel file, as given */
    std::vector<ModuleFolder> modules; /* looked in after the panel's folder, in order */
    int window = 0;                    /* render's --window */
    int vcockpit = -1;                 /* render's --vcockpit: the texture drawn instead; -1 for none */
    bool verbose = false;              /* check's --verbose: what the picture does not use listed too */
    double scale = 1;                  /* render's --scale: output pixels per design unit */
    std::string output;                /* render's -o, a .png */
    bool image_flags = true;           /* false: --no-image-flags, the plain picture */
};

/* Lists the panel file's windows and gauges, then its messages and a count; 0, or 2 on an error. */
int check_panel(const PanelArguments& args, std::ostream& out, std::ostream& err);

/* check's last line: "FILE: 2 windows, 5 gauges, 0 warnings, 1 error". */
std::string check_summary(const std::string& file, const PanelConfig& config,
                          const std::vector<ResolvedWindow>& windows, const ConfigMessages& messages,
                          const std::vector<ResolvedWindow>& vcockpits = {});

/* Draws the window to the .png; 0, or 2 on an error in the file or a picture not written. */
int render_panel(const PanelArguments& args, std::ostream& out, std::ostream& err);

/* A panel command's whole command line, `args` starting with its name, as gaugehost reads it. */
int run_panel_command(const std::vector<std::string>& args, const std::string& default_modules,
                      std::ostream& out, std::ostream& err);

} // namespace gaugehost
