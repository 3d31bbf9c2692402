/*
 * The live panel's picture: drawing a panel and encoding it as PNG, as the server does for each
 * new version, timed over many rounds and printed as median, 99th percentile and mean. The panel
 * is a scenario's set-up (default examples/panel.panel) after one tick, at the snapshot's scale.
 *
 *   bench_picture [SCENARIO.panel] [ROUNDS]   (modules from VELMORA_MODULES, else this build's)
 */
#include "render.h"
#include "scenario.h"
#include "serve.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::string file = argc > 1 ? argv[1] : "examples/panel.panel";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gaugehost::Scenario scenario;
    std::vector<std::string> errors, lines;
    const char* modules = std::getenv("VELMORA_MODULES");
    if (!in ||
        !gaugehost::read_scenario(file, text, modules ? modules : VELMORA_BENCH_MODULES, scenario, errors)) {
        std::fprintf(stderr, "bench_picture: cannot read %s%s%s\n", file.c_str(), errors.empty() ? "" : ": ",
                     errors.empty() ? "" : errors.front().c_str());
        return 2;
    }
    panel::Panel panel;
    std::string error;
    if (!serve::set_up(scenario, panel, lines, error)) {
        std::fprintf(stderr, "bench_picture: %s\n", error.c_str());
        return 2;
    }
    panel.tick(1);

    const render::Options options = { .scale = 1, .enlarge = 2 };
    std::vector<double> times;
    render::Image image;
    std::vector<uint8_t> png;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        render::View view;
        panel.view(view);
        if (!render::draw(view, options, image, error) || !render::encode_png(image, png, error)) {
            std::fprintf(stderr, "bench_picture: %s\n", error.c_str());
            return 2;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double time : times)
        sum += time;
    std::printf("picture of %s (%d x %d pixels, PNG %zu bytes): render + PNG median %.3f ms, 99th percentile "
                "%.3f ms, mean %.3f ms over %d rounds\n",
                file.c_str(), image.width, image.height, png.size(), sorted[sorted.size() / 2],
                sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], sum / rounds, rounds);
    return 0;
}
