/*
 * bench_count PATH CALLS MODULES FLOOR_LIBRARY: makes CALLS calls of one path with callgrind
 * collecting only around them (run under valgrind --tool=callgrind --collect-atstart=no). The same
 * number of calls runs once before, uncounted, so that lazy binding and the host's call record
 * have settled. Prints the callback's symbol for the counting script. bench_count --list prints the
 * paths' names, one a line.
 */
#include "paths.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const bench::PathEntry& entry : bench::paths())
            std::printf("%s\n", entry.name);
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_count PATH CALLS MODULES FLOOR_LIBRARY\n");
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
    panel::Host::instance().clear_calls(); /* keeps its capacity: no reallocation while counted */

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
