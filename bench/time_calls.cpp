/*
 * bench_time MODULES FLOOR_LIBRARY [benchmark options]: Google Benchmark over the same paths as
 * the instruction counts, one call per iteration, and one tick of the panel of the host cycles per
 * iteration.
 */
#include "paths.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

bench::Folders folders;

void time_path(benchmark::State& state, const bench::PathEntry* entry)
{
    std::string error;
    auto path = bench::Path::open(*entry, folders, error);
    if (!path) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(path->step());
    std::string wrong = path->check();
    if (!wrong.empty())
        state.SkipWithError(wrong.c_str());
}

void time_cycle(benchmark::State& state)
{
    std::string error;
    auto panel = bench::open_panel(folders.modules, error);
    if (!panel) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        panel->tick();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_time MODULES FLOOR_LIBRARY [benchmark options]\n");
        return 2;
    }
    folders = { argv[1], argv[2] };
    for (const bench::PathEntry& entry : bench::paths())
        benchmark::RegisterBenchmark(entry.name, time_path, &entry);
    benchmark::RegisterBenchmark("host cycle", time_cycle);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
