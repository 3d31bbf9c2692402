/*
 * A module file walked once: its headers checked as the loader would map them (module_check.h), and
 * from what that walk found, its exported records and gauge names read without loading it. A run
 * keeps each file's walk, so the finder, the check before a load and a reader of the file ask the
 * file once; a file changed since (its size or its time of change) is walked again.
 */
#pragma once

#include "module_check.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace panel {

struct WalkedModule {
    /* Opened, and of a size taken for a module; else why not, starting with the quoted path. */
    bool opened = false;
    bool too_large = false;
    std::string open_error;
    /* Its headers as this build's host loads them; else what the check says, naming the file. */
    bool checked = false;
    std::string check_error;
    /* What the walk of the headers of its own kind found; its records read from there. */
    ModuleImage image;
    bool named = false;
    std::vector<std::string> names; /* the gauges its Linkage lists, in order (at most 16) */
    std::string names_error;        /* why none could be read */
    ModuleRecords records;
    /* A .gau's face, bitmap resource 4096, as it lies in the file; a native module's is beside it. */
    std::vector<uint8_t> face;
    std::string face_error;

    /* What the host would refuse the library for once loaded; empty for a gauge module or one unread. */
    std::string refusal() const;
};

/*
 * Walks the bytes of a module file: its headers, checked for its own kind and for this build's,
 * then its records. `name` starts the check's sentences. `face`: also read a .gau's face.
 */
void walk_module(const ModuleBytes& file, const std::string& name, bool face, WalkedModule& walked);

/*
 * The file at `path` walked, its face too: as this run walked it last while the file is unchanged
 * (its size and time of change the same), or with `again` walked anew whatever was kept.
 */
std::shared_ptr<const WalkedModule> walk_module_file(const std::string& path, bool again = false);

/*
 * Starts a new run: every file is walked again at its first ask and every modules folder listed
 * again, so a change too quick for a file's time of change to show is seen by the next run.
 */
void forget_module_walks();

/* Counts the runs begun, so that what a run keeps of a folder is known for that run's. */
uint64_t module_walk_run();

} // namespace panel
