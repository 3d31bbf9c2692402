/*
 * Finding the module that holds a gauge without loading any module: the gauge name is read from
 * the file itself, through its exported Linkage record, the way a panel-file checker would. A
 * scenario is checked whole before anything runs, so no module code may run while checking.
 */
#pragma once

#include "module_check.h"
/* The finder, which most readers of module files use beside them. */
#include "module_search.h"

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

/*
 * The module file's gauge names and face; false with a reason when the names cannot be read. The
 * headers as this run walked them while the file is unchanged, or with `again` walked anew.
 */
bool read_module_file(const std::string& path, ModuleFile& module, std::string& error, bool again = false);

/* `file` in folder `dir`, with this platform's separator. */
std::string join_path(const std::string& dir, const std::string& file);

} // namespace gaugehost
