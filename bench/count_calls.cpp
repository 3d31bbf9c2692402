/*
 * bench_count PATH CALLS MODULES FLOOR_LIBRARY: makes CALLS calls of one path with callgrind
 * collecting only around them (run under valgrind --tool=callgrind --collect-atstart=no). The same
 * number of calls runs once before, uncounted, so that lazy binding has settled. Prints the
 * callback's symbol for the counting script.
 *
 * bench_count --cycles CYCLES MODULES: the same for CYCLES ticks of the panel of the host cycles.
 * bench_count --list prints the paths' names, one a line; bench_count --panel-scenario that panel
 * as a gaugehost scenario.
 */
#include "paths.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

namespace {

int count_cycles(long cycles, const char* modules)
{
    std::string error;
    auto panel = bench::open_panel(modules, error);
    if (!panel) {
        std::fprintf(stderr, "bench_count: %s\n", error.c_str());
        return 1;
    }
    panel->tick(uint32_t(cycles));
    CALLGRIND_TOGGLE_COLLECT;
    panel->tick(uint32_t(cycles));
    CALLGRIND_TOGGLE_COLLECT;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--list") {
        for (const bench::PathEntry& entry : bench::paths())
            std::printf("%s\n", entry.name);
        return 0;
    }
    if (argc == 2 && first == "--panel-scenario") {
        std::fputs(bench::panel_scenario().c_str(), stdout);
        return 0;
    }
    if (argc == 4 && first == "--cycles") {
        const long cycles = std::strtol(argv[2], nullptr, 10);
        if (cycles <= 0 || cycles > 100000000) {
            std::fprintf(stderr, "bench_count: cycles from 1 to 100000000, not \"%s\"\n", argv[2]);
            return 2;
        }
        return count_cycles(cycles, argv[3]);
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_count PATH CALLS MODULES FLOOR_LIBRARY\n"
                             "       bench_count --cycles CYCLES MODULES\n"
                             "       bench_count --list | --panel-scenario\n");
        return 2;
    }
    const bench::PathEntry* entry = bench::find_path(argv[1]);
    long calls = std::strtol(argv[2], nullptr, 10);
    if (!entry || calls <= 0) {
        std::fprintf(stderr, "bench_count: no path \"%s\" or no calls\n", argv[1]);
        return 2;
    }
    std::string error;
    auto path = bench::Path::open(*entry, { argv[3], argv[4] }, error);
    if (!path) {
        std::fprintf(stderr, "bench_count: %s\n", error.c_str());
        return 1;
    }

    for (long i = 0; i < calls; ++i)
        path->step();

    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < calls; ++i)
        path->step();
    CALLGRIND_TOGGLE_COLLECT;

    std::string wrong = path->check();
    if (!wrong.empty()) {
        std::fprintf(stderr, "bench_count: %s: %s\n", entry->name, wrong.c_str());
        return 1;
    }
    std::printf("symbol=%s\n", entry->symbol);
    return 0;
}
