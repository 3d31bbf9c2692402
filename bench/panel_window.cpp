/*
 * The panel-window benchmark: a 1920 by 1200 window of 64 gauges, the shipped ones in turn scaled from 0.5 to
 * 3 times, on a painted background, written as a panel file and read, resolved, loaded and settled as
 * `gaugehost render` does it. Printed: the median time of a render (the picture drawn; and with its PNG
 * encoded) against the target of 30 ms, the background alone, and what each gauge adds.
 *
 *   bench_panel [MODULES_DIR]
 */
#include "paint_panel.h"
#include "panel_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gauge_registry.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int window_width = 1920;
constexpr int window_height = 1200;
constexpr int gauge_count = 64;
constexpr double target_ms = 30;
// An odd number, so the median is one measured time, the eighth of fifteen once sorted, and no
// average of two is needed.
constexpr int runs = 15;

/* The shipped gauges of the registry, taken in turn. */
std::vector<const gauges::Registered*> shipped_gauges()
{
    std::vector<const gauges::Registered*> out;
    for (const gauges::Registered& registered : gauges::registry)
        if (registered.shipped)
            out.push_back(&registered);
    return out;
}

/* The gauges in rows, left to right, each the next scale up; a row as tall as its tallest. */
std::string layout(std::vector<PanelBed>& beds)
{
    std::string gauges;
    const int gap = 12, margin = 24;
    int x = margin, y = margin, row_height = 0;
    const std::vector<const gauges::Registered*> kinds = shipped_gauges();
    for (int i = 0; i < gauge_count; ++i) {
        // The modulo needs at least one shipped gauge. With five kinds, for example, gauge 7 would
        // take kind 2.
        const gauges::Registered& kind = *kinds[size_t(i) % kinds.size()];
        // Multiplying by 2.5 first keeps the division in floating point. Gauge 0 gets 0.5, gauge
        // 21 gets 0.5 + 52.5 / 63 = 1.33, and gauge 63 gets exactly 3.
        const double scale = 0.5 + 2.5 * i / (gauge_count - 1);
        const int width = int(std::lround(kind.face_width * scale));
        const int height = int(std::lround(kind.face_height * scale));
        // The right limit is 1920 - 24 = 1896: a gauge that ends exactly there stays in its row,
        // and one pixel more starts the next row, below the tallest gauge so far.
        if (x + width > window_width - margin) {
            x = margin;
            y += row_height + gap;
            row_height = 0;
        }
        char line[160];
        std::snprintf(line, sizeof line, "gauge%02d=%s!%s, %d, %d, %d, %d\n", i, kind.module, kind.gauge, x,
                      y, width, height);
        gauges += line;
        // The bed repeats the rectangle of the gauge line just written, so the background is
        // painted for the same places the panel file names.
        beds.push_back({ .x = x, .y = y, .width = width, .height = height });
        x += width + gap;
        row_height = std::max(row_height, height);
    }
    // The gauge lines come last because they belong to the [Window00] section, and the file= name
    // must match the bitmap that main writes beside the panel file.
    return "[Window Titles]\nWindow00=Benchmark\n[Window00]\nfile=panel.bmp\n" + gauges;
}

/* The median of `runs` timed calls, in milliseconds. */
double median_ms(const std::function<void()>& work)
{
    // One call goes uncounted, so that first-time costs such as growing the buffers the callers
    // reuse stay out of the times.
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

} // namespace

int main(int argc, char** argv)
{
    const std::string modules = argc > 1 ? argv[1] : VELMORA_BENCH_MODULES_DIR;
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("velmora_bench_panel_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<PanelBed> beds;
    const std::string cfg = layout(beds);
    // Must follow layout, which fills beds.
    const std::vector<uint8_t> background = paint_panel(window_width, window_height, beds);
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before they are read back below.
    std::ofstream(folder / "panel.cfg", std::ios::binary) << cfg;
    std::ofstream(folder / "panel.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(background.data()), std::streamsize(background.size()));

    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    gaugehost::ResolvedWindow window;
    gaugehost::PanelResolver resolver(
        { .panel_folder = folder.string(), .module_folders = { { .path = modules, .shown = modules } } });
    // The window is looked up only once the file has been read; at(0) throws if it holds none.
    const bool resolved = gaugehost::read_panel_file((folder / "panel.cfg").string(), config, messages) &&
                          resolver.resolve(config.windows.at(0), window, messages);
    std::error_code ignored;
    // Removed before the result is tested, so a failed run leaves no folder either; the error_code
    // form reports failure without throwing. Everything from here on has to work without these
    // files.
    fs::remove_all(folder, ignored);
    if (!resolved) {
        for (const std::string& line : gaugehost::format_messages("panel.cfg", messages))
            std::fprintf(stderr, "bench_panel: %s\n", line.c_str());
        return 2;
    }
    panel::Panel panel;
    std::string error;
    if (!gaugehost::load_window(window, panel, error)) {
        std::fprintf(stderr, "bench_panel: %s\n", error.c_str());
        return 2;
    }
    gaugehost::settle(panel);

    render::View view;
    // Taken once, outside the timed calls, so the render times leave out the building of the view.
    panel.view(view);
    render::View bare = view;
    bare.gauges.clear();
    render::Image image;
    std::vector<uint8_t> png;
    bool drawn = true;
    // The draw stands left of &&, so it runs in full every round even after a failure, while a
    // single failed round still leaves drawn false.
    const double draw = median_ms([&] { drawn = render::draw(view, {}, image, error) && drawn; });
    const double with_png = median_ms([&] {
        drawn = render::draw(view, {}, image, error) && render::encode_png(image, png, error) && drawn;
    });
    const double alone = median_ms([&] { drawn = render::draw(bare, {}, image, error) && drawn; });
    // Timed last, so that cycling the panel comes after all the pictures have been drawn.
    const double cycle = median_ms([&] { panel.cycle(); });
    if (!drawn) {
        std::fprintf(stderr, "bench_panel: %s\n", error.c_str());
        return 2;
    }
    std::printf("panel window: %d gauges, the shipped ones in turn at 0.5 to 3 times, on a %d by %d "
                "background (median of %d)\n",
                gauge_count, window_width, window_height, runs);
    std::printf("  a render, drawn           %8.2f ms   target %.0f ms: %s\n", draw, target_ms,
                draw <= target_ms ? "met" : "MISSED");
    std::printf("  a render, drawn and PNG   %8.2f ms   (%zu bytes)\n", with_png, png.size());
    std::printf("  the background alone      %8.2f ms\n", alone);
    // With 20 ms for the render and 4 ms for the background, this would print 16 / 64 = 0.250 ms.
    // PNG encoding is not part of it.
    std::printf("  a gauge                   %8.3f ms   (the render less the background, over %d gauges)\n",
                (draw - alone) / gauge_count, gauge_count);
    std::printf("  a host cycle of them all  %8.3f ms\n", cycle);
    // A missed target is only printed; the exit status is 2 just for a panel that could not be
    // resolved, loaded or drawn.
    return 0;
}
