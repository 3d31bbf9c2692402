/*
 * gaugehost's panel-file edit commands: `place` adds a gauge line, `move` moves or resizes one,
 * `remove` takes one out. Each edits through the panel-file writer (panel_edit.h), so only that
 * line's bytes change; refuses an edit that would leave the file with an error check did not
 * already report; and writes safely with a backup, or with --dry-run prints the diff instead.
 * Their command lines are read by cli.cpp.
 */
#pragma once

#include "panel_edit.h"
#include "panel_window.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

enum class EditCommand { place, move, remove };

/* What an edit command was asked for. */
struct EditArguments {
    std::string file;                  /* the panel file, as given */
    std::vector<std::string> words;    /* what follows it: MODULE!GAUGE or gaugeNN, X, Y, W, H */
    std::vector<ModuleFolder> modules; /* looked in after the panel's folder, for the check */
    int window = 0;                    /* --window, or --vcockpit's number */
    bool vcockpit = false;             /* --vcockpit: a [VCockpitNN] section */
    bool window_given = false;         /* else the file's one window or texture */
    bool dry_run = false;              /* print the diff, write nothing */
    bool backup = true;                /* --no-backup: none kept */
};

/*
 * The errors of `bytes` read as the panel file `file` and resolved as check resolves it that
 * `before` (the file's bytes before an edit) does not have; compared by their text, since an
 * edit moves lines. Each as check prints it.
 */
std::vector<std::string> new_errors(const std::string& file, const std::vector<ModuleFolder>& modules,
                                    std::string_view before, std::string_view bytes);

/* Runs the command; 0 when the file was written (or the diff printed), 2 when refused. */
int run_edit(EditCommand command, const EditArguments& args, std::ostream& out, std::ostream& err);

} // namespace gaugehost
