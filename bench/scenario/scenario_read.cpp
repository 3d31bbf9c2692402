/*
 * bench_scenario SHAPE [MODULES]: the memory and time of reading the largest scenario gaugehost
 * takes, 64 MiB, of one shape of line, as gaugehost reads one: the file read whole, then every line
 * read and checked. Prints the figures and never judges them; one shape a process, so that the peak
 * is that shape's. The shapes are the lines that cost the most a byte:
 *
 *   cycle      "cycle", every line (a run of equal lines, held as one command)
 *   alternate  "tick" and "cycle" in turn (no two lines alike: a command for every 5.5 bytes)
 *   print      "print" and "cycle" in turn
 *   set        "set 81 0"
 *   expect     `expect velmora.hdgro ""`, after one load
 */
#include "scenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

/* The most memory the process has held, in MiB. */
double peak_mib()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return double(counters.PeakPagefileUsage) / (1 << 20);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
#endif
}

bool lines_of(const std::string& shape, std::string& head, std::string& body)
{
    if (shape == "cycle")
        body = "cycle\n";
    else if (shape == "alternate")
        body = "tick\ncycle\n";
    else if (shape == "print")
        body = "print\ncycle\n";
    else if (shape == "set")
        body = "set 81 0\n";
    else if (shape == "expect") {
        head = "load velmora.hdgro\n";
        body = "expect velmora.hdgro \"\"\n";
    } else
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string head, body;
    if (argc < 2 || argc > 3 || !lines_of(argv[1], head, body)) {
        std::fprintf(stderr, "usage: bench_scenario cycle|alternate|print|set|expect [MODULES]\n");
        return 2;
    }
    const std::string modules = argc == 3 ? argv[2] : VELMORA_BENCH_MODULES;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("bench_scenario_" + std::string(argv[1]) + ".panel");
    size_t lines = 0, bytes = 0;
    {
        std::string text = head;
        const size_t each = size_t(std::count(body.begin(), body.end(), '\n'));
        while (text.size() + body.size() <= gaugehost::max_scenario_bytes) {
            text += body;
            lines += each;
        }
        bytes = text.size();
        std::ofstream(file, std::ios::binary) << text;
    }
    const double before = peak_mib();
    const auto start = std::chrono::steady_clock::now();
    std::string text, error;
    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    const bool read = gaugehost::read_scenario_file(file.string(), text, error) &&
                      gaugehost::read_scenario("bench.panel", text, modules, scenario, errors);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(file);
    if (!read) {
        std::fprintf(stderr, "bench_scenario: %s\n", error.empty() ? errors.front().c_str() : error.c_str());
        return 2;
    }
    std::printf("%-10s %5.1f MiB, %9zu lines, %9zu commands: read in %6.2f s, peak %6.1f MiB (%.1f before)\n",
                argv[1], double(bytes) / (1 << 20), lines, scenario.commands.size(), seconds, peak_mib(),
                before);
    return 0;
}
