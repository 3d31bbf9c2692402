/*
 * Where a load looks for the module a name gives: in which files of the modules folder, in which
 * order, and what it says of a name that differs only in case. A run lists each modules folder
 * once while the folder is unchanged, and each file is walked once (module_walk.h).
 */
#pragma once

#include <string>
#include <vector>

namespace gaugehost {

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

} // namespace gaugehost
