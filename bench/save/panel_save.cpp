/*
 * The panel-file save benchmark: the corpus's largest panel file (19 windows, 76 gauge lines, CRLF)
 * in a folder of its own, and a save as the editor makes one: a gauge moved, the file checked to be
 * as read, the backup kept, the new file written, flushed to the disk and renamed over. Printed:
 * the median and the slowest of the saves against the target of 20 ms, the edit alone, and a save
 * with the check gaugehost's commands add (the file read and resolved before and after).
 *
 *   bench_save [SOURCE_DIR [MODULES_DIR]]
 */
#include "edit_commands.h"
#include "panel_edit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double target_ms = 20;
constexpr int runs = 101;

struct Figures {
    double median = 0, slowest = 0;
};

/* `runs` timed calls of `work`, with `between` run untimed after each. */
Figures time_ms(const std::function<void(int)>& work, const std::function<void()>& between)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work(run);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        between();
    }
    std::sort(times.begin(), times.end());
    return { .median = times[times.size() / 2], .slowest = times.back() };
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path source = fs::path(argc > 1 ? argv[1] : VELMORA_BENCH_SOURCE_DIR) /
                            "tests/panels/airliner_many_windows/panel.cfg";
    std::ifstream in(source, std::ios::binary);
    const std::string original{ std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (original.empty()) {
        std::fprintf(stderr, "bench_save: cannot read %s\n", source.string().c_str());
        return 2;
    }
    const std::vector<gaugehost::ModuleFolder> modules = {
        { .path = argc > 2 ? argv[2] : VELMORA_BENCH_MODULES_DIR, .shown = "gaugehost's folder" }
    };
    const fs::path folder =
        fs::temp_directory_path() / ("bench_save_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const fs::path file = folder / "panel.cfg";
    const std::string path = file.string();
    std::ofstream(file, std::ios::binary) << original;

    /* Each save starts from the file as it is, and leaves its backup to be taken away untimed. */
    gaugehost::PanelText text;
    std::string why;
    bool saved = gaugehost::read_panel_text(path, text, why);
    auto tidy = [&] {
        fs::remove(folder / "panel.cfg.bak");
        saved = gaugehost::read_panel_text(path, text, why) && saved;
    };
    auto save = [&](int run) {
        gaugehost::EditResult result;
        saved = gaugehost::edit_move(text.bytes, { .number = 16 }, 0, { .x = 10 + run % 2, .y = 10 }, false,
                                     result, why) &&
                gaugehost::write_panel_file(path, result.bytes, { .expected_hash = text.hash }).empty() &&
                saved;
    };
    const Figures saves = time_ms(save, tidy);
    const Figures edits = time_ms(
        [&](int run) {
            gaugehost::EditResult result;
            saved = gaugehost::edit_move(text.bytes, { .number = 16 }, 0, { .x = run, .y = 10 }, false,
                                         result, why) &&
                    saved;
        },
        [] {});
    /* As gaugehost move does it: the file resolved before and after, its modules looked for. */
    const Figures checked = time_ms(
        [&](int run) {
            gaugehost::EditResult result;
            saved = gaugehost::edit_move(text.bytes, { .number = 16 }, 0, { .x = 10 + run % 2, .y = 10 },
                                         false, result, why) &&
                    gaugehost::new_errors(path, modules, text.bytes, result.bytes).empty() &&
                    gaugehost::write_panel_file(path, result.bytes, { .expected_hash = text.hash }).empty() &&
                    saved;
        },
        tidy);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!saved) {
        std::fprintf(stderr, "bench_save: a save failed: %s\n", why.c_str());
        return 2;
    }
    std::printf("panel save: %s, %zu bytes, 19 windows, 76 gauge lines (%d saves each)\n",
                source.filename().string().c_str(), original.size(), runs);
    std::printf("  a save: edit, backup, write, flush, rename  median %7.2f ms  slowest %7.2f ms  target "
                "%.0f ms: %s\n",
                saves.median, saves.slowest, target_ms, saves.median <= target_ms ? "met" : "MISSED");
    std::printf("  the edit alone                              median %7.3f ms  slowest %7.3f ms\n",
                edits.median, edits.slowest);
    std::printf("  a save with check's new-error test          median %7.2f ms  slowest %7.2f ms\n",
                checked.median, checked.slowest);
    return saves.median <= target_ms ? 0 : 1;
}
