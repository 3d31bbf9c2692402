/*
 * The check benchmark: `gaugehost check` of the corpus's largest panel file (19 windows, 76 gauge
 * lines, most of them naming modules that are not there), read, resolved against this build's
 * modules and listed, as the command does it, in this process; and the whole command as a process
 * of its own, start-up included. Printed: the medians against the target of 20 ms.
 *
 *   bench_panel_check [GAUGEHOST [PANEL.cfg [MODULES_DIR]]]
 */
#include "panel_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double target_ms = 20;
constexpr int runs = 21;

/* The median of `runs` timed calls, in milliseconds, after one that is not counted. */
double median_ms(const std::function<void()>& work)
{
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/* A word for the shell, in single quotes. */
std::string shell_word(const std::string& word)
{
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 1 ? argv[1] : VELMORA_BENCH_GAUGEHOST;
    const std::string file = argc > 2 ? argv[2] : VELMORA_BENCH_PANEL;
    const std::string modules = argc > 3 ? argv[3] : VELMORA_BENCH_MODULES_DIR;
    const gaugehost::PanelArguments args = {
        .file = file,
        .modules = { { .path = modules, .shown = "gaugehost's folder" } },
    };
    std::string listing;
    int status = 0;
    const double in_process = median_ms([&] {
        std::ostringstream out, err;
        status = gaugehost::check_panel(args, out, err);
        listing = out.str();
    });
    const std::string command = shell_word(program) + " check " + shell_word(file) + " --modules " +
                                shell_word(modules) + " >/dev/null";
    int process_status = 0;
    const double process = median_ms([&] { process_status = std::system(command.c_str()); });
    const size_t lines = size_t(std::count(listing.begin(), listing.end(), '\n'));
    if (lines == 0 || process_status == -1) {
        std::fprintf(stderr, "bench_panel_check: %s was not checked\n", file.c_str());
        return 2;
    }
    std::printf("check of the largest panel file: %s (%zu lines listed, exit status %d; median of %d)\n",
                file.c_str(), lines, status, runs);
    std::printf("  read, resolved and listed %8.2f ms   target %.0f ms: %s\n", in_process, target_ms,
                in_process <= target_ms ? "met" : "MISSED");
    std::printf("  gaugehost check, a process %7.2f ms   target %.0f ms: %s\n", process, target_ms,
                process <= target_ms ? "met" : "MISSED");
    return 0;
}
