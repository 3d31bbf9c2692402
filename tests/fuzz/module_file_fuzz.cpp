/*
 * The module-file reader fuzzed: the scenario reader follows every module file's Linkage record to
 * its gauge name, with offsets taken from the file, and the host checks the file's headers against
 * it before the system loader sees it. Any bytes give a name of at most 255 characters without a
 * zero among them, or a reason, and pass the header check of each kind or fail it with a reason;
 * never a read outside the bytes, a crash or a hang. The seeds are real modules of both kinds, a
 * 32-bit Windows DLL and an x86-64 ELF shared object.
 */
#include "module_check.h"
#include "module_files.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* Exactly the input's bytes on the heap, so a read past them is a read past the allocation. */
    const std::vector<uint8_t> bytes(data, data + size);
    std::string name = "unset", error;
    const bool found = gaugehost::read_gauge_name(bytes, name, error);
    if (found && (name.size() > 255 || name.find('\0') != std::string::npos)) {
        std::fprintf(stderr, "module_file_fuzz: a gauge name of %zu characters read\n", name.size());
        std::abort();
    }
    if (!found && error.empty()) {
        std::fprintf(stderr, "module_file_fuzz: a file refused without a reason\n");
        std::abort();
    }
    for (const panel::ModuleKind kind : { panel::ModuleKind::elf64, panel::ModuleKind::pe32 }) {
        const panel::ModuleBytes file(bytes);
        std::string why;
        if (!panel::check_module(file, kind, "\"fuzz\"", why) && why.empty()) {
            std::fprintf(stderr, "module_file_fuzz: headers refused without a reason\n");
            std::abort();
        }
    }
    return 0;
}
