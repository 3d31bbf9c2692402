/*
 * What the harnesses of gaugehost's readers and front ends share: stopping with a message on the
 * first rule broken, and the folder of the modules they load.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

/* The harness's name, which starts its messages; each harness defines it. */
extern const char harness_name[];

/* Stops the run on a broken rule: what, and a piece of what showed it. */
[[noreturn]] inline void fail(const std::string& what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s: %.400s\n", harness_name, what.c_str(), detail.c_str());
    std::abort();
}

/* The build's modules, or the folder VELMORA_FUZZ_MODULES names. */
inline const char* modules_dir()
{
    const char* dir = std::getenv("VELMORA_FUZZ_MODULES");
    return dir ? dir : VELMORA_FUZZ_MODULES_DIR;
}

} // namespace fuzz
