/*
 * Finding the module that holds a gauge without loading any module: the gauge name is read from
 * the file itself, through its exported Linkage record, the way a panel-file checker would. A
 * scenario is checked whole before anything runs, so no module code may run while checking.
 */
#pragma once

#include "module_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

/*
 * The name in the gauge header that the module file's Linkage names first. Reads 32-bit Windows
 * DLLs (.gau) and x86-64 ELF shared objects (our native modules) from their bytes; false with a
 * reason for anything else, or for a record that points outside the file.
 */
bool read_gauge_name(const std::vector<uint8_t>& file, std::string& name, std::string& error);
bool read_gauge_name_of(const std::string& path, std::string& name, std::string& error);

/* Every gauge name the Linkage lists, in its order (at most 16). */
bool read_gauge_names(const std::vector<uint8_t>& file, std::vector<std::string>& names, std::string& error);

/* What a panel-file checker reads of a module file without loading it. */
struct ModuleFile {
    std::vector<std::string> gauges; /* the names its Linkage lists, the one a host shows first */
    struct {
        int width = 0, height = 0; /* pixels; 0 when unreadable */
    } face;                        /* bitmap resource 4096, or for a native module the .bmp beside it */
    std::string face_error;        /* why the face could not be read; empty when it was */
    std::string face_where;        /* the module file whose face it is */
    panel::ModuleKind face_kind =
        panel::ModuleKind::elf64; /* how the face is kept: a .bmp beside it, or a resource */
    std::string
        refusal; /* what the host would refuse the library for once loaded; empty for a gauge module */
};

/* "cannot read its face bitmap WHERE: WHY" for a module whose face cannot be read; empty for one whose can.
 */
std::string face_problem(const ModuleFile& module);

/* The module file's gauge names and face; false with a reason when the names cannot be read. */
bool read_module_file(const std::string& path, ModuleFile& module, std::string& error);

/* The module a gauge name gives: the registered module that holds it, else the module of that name. */
std::string module_for_gauge_name(const std::string& gauge);

/* The module file a load names, and what a front end says of the choice. */
struct FoundModule {
    std::string path;                /* empty when there is none */
    std::string gauge;               /* the gauge it holds, as its Linkage names it first */
    std::string how;                 /* why this file, in words */
    std::string error;               /* set when the file is found but cannot be a module holding the gauge */
    std::vector<std::string> others; /* other files that hold the gauge, not chosen */
    std::vector<std::string> notes;  /* files skipped that a user might look for ("skipping ...: ...") */
    std::string hint;                /* when none is found: a name that differs only in case */
};

/*
 * The module file in `dir` for `name`: a gauge's name (the file whose Linkage names it; of several,
 * the one named after its module, else the first in name order), else a module's own name, or
 * MODULE!GAUGE as a panel file writes it; with `gauge_only` only the gauge's. A file the reader
 * cannot follow but that the naming rule gives is found too, with the reason it is not a module.
 * Names are case-sensitive. Each file is read no further than its headers and gauge name, and one
 * over 64 MiB not at all.
 */
FoundModule locate_module(const std::string& dir, const std::string& name, bool gauge_only = false);

/*
 * What a load refuses in a name before any file is looked for: a path's separator, or a "!" with
 * no gauge after it. Empty when the name can be looked for. Names in it are quoted.
 */
std::string load_name_refusal(const std::string& name);

/*
 * Why `found`, as locate_module(dir, name) gave it, is no file to load: the modules folder is not
 * there, or no file in it is the one the name gives. Empty when a file was found.
 */
std::string not_found_refusal(const std::string& dir, const std::string& name, const FoundModule& found);

/* The path of locate_module(dir, gauge, true): the file that holds the gauge. Empty when there is none. */
std::string find_module(const std::string& dir, const std::string& gauge);

/* The path of locate_module(dir, name): the gauge of that name, else the module. */
std::string find_gauge_or_module(const std::string& dir, const std::string& name);

/* `file` in folder `dir`, with this platform's separator. */
std::string join_path(const std::string& dir, const std::string& file);

} // namespace gaugehost
