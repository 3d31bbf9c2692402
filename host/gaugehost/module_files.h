/*
 * Finding the module that holds a gauge without loading any module: the gauge name is read from
 * the file itself, through its exported Linkage record, the way a panel-file checker would. A
 * scenario is checked whole before anything runs, so no module code may run while checking.
 */
#pragma once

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

/* The module a gauge name gives: the registered module that holds it, else the module of that name. */
std::string module_for_gauge_name(const std::string& gauge);

/*
 * The module file in `dir` that holds `gauge`: the one whose Linkage names it (files of this
 * platform's module kind, in name order), else the file the naming rule gives, if it exists.
 * Empty when there is none.
 */
std::string find_module(const std::string& dir, const std::string& gauge);

/*
 * For a name that may be a gauge's or a module's: the module file that holds the gauge of that
 * name, else the module file of that name, whatever gauge it holds. Empty when there is neither.
 */
std::string find_gauge_or_module(const std::string& dir, const std::string& name);

/* `file` in folder `dir`, with this platform's separator. */
std::string join_path(const std::string& dir, const std::string& file);

} // namespace gaugehost
