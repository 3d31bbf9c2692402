/*
 * The panel-file reader fuzzed: any bytes, read as a panel.cfg, give a model within the limits
 * (64 windows numbered from 00, 1000 gauges a window without a gap when no line was refused, positions and
 * sizes up to 16384, negative positions down to -16384, module names that end in a file name) and "FILE:LINE:
 * what" messages, each on one line and naming a line of the text; never a crash, a hang or an unbounded
 * allocation. The reader says false exactly when it said an error.
 *
 * Every read window is then resolved against the example panel's folder (its background) and this
 * build's modules, read from their files without loading them; the resolver is kept from one input
 * to the next, so each module file is read once. One input in sixteen that resolves without an
 * error is loaded into a Panel, settled and, when its picture is small, drawn. The modules are
 * loaded once more at start-up and stay loaded, as in the scenario harness: an unload would take
 * the coverage counters the fuzzer reads with it; and the example panel is drawn at start-up.
 */
#include "fuzz_support.h"
#include "panel_config.h"
#include "panel_window.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace fuzz {
const char harness_name[] = "panel_config_fuzz";
}

namespace {

using fuzz::fail;
using fuzz::modules_dir;

const char file_name[] = "fuzz.cfg";

/* Pictures drawn at most, in pixels: enough to draw every gauge, few enough to stay fast. */
constexpr double max_drawn_pixels = 65536;

uint32_t hash(const uint8_t* data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

/*
 * The lines the reader counts: one per line end (CR, LF or CRLF), and one more for text after the
 * last; at least 1.
 */
size_t line_count(std::string_view text)
{
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    lines += !text.empty() && text.back() != '\n' && text.back() != '\r';
    return lines ? lines : 1;
}

/* "FILE:LINE: what" with LINE a line of the text, or the closing count of messages not kept. */
void check_message(const std::string& message, size_t lines)
{
    if (message.find('\n') != std::string::npos)
        fail("a message runs over more than one line", message);
    const std::string prefix = std::string(file_name) + ":";
    if (message.compare(0, prefix.size(), prefix) != 0)
        fail("a message does not start with the file name", message);
    size_t at = prefix.size();
    if (message.compare(at, 1, " ") == 0 && message.size() > at + 1 &&
        message.find(" more messages not shown") != std::string::npos)
        return;
    uint64_t line = 0;
    size_t digits = 0;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && digits < 12) {
        line = line * 10 + uint64_t(message[at++] - '0');
        ++digits;
    }
    if (digits == 0 || line < 1 || line > lines)
        fail("a message names no line of the text", message);
    if (message.compare(at, 2, ": ") != 0 || message.size() <= at + 2)
        fail("a message says nothing after its line", message);
}

void check_model(const gaugehost::PanelConfig& config, bool read, size_t lines)
{
    if (config.windows.size() > size_t(gaugehost::max_windows))
        fail("too many windows", std::to_string(config.windows.size()));
    if (config.vcockpits.size() > size_t(gaugehost::max_vcockpits))
        fail("too many virtual-cockpit textures", std::to_string(config.vcockpits.size()));
    for (const std::vector<gaugehost::ConfigWindow>* list : { &config.windows, &config.vcockpits }) {
        int number = 0;
        for (const gaugehost::ConfigWindow& window : *list) {
            if (window.number < number)
                fail("windows out of order", std::to_string(window.number));
            number = window.number + 1;
            if (window.pixel_width < 0 || window.pixel_width > gaugehost::max_design_units ||
                window.pixel_height < 0 || window.pixel_height > gaugehost::max_design_units)
                fail("a texture's pixels out of bounds", std::to_string(window.number));
            if (window.gauges.size() > size_t(gaugehost::max_window_gauges))
                fail("too many gauges in a window", std::to_string(window.gauges.size()));
            if (size_t(window.line) > lines || window.size_width < 0 ||
                window.size_width > gaugehost::max_design_units || window.size_height < 0 ||
                window.size_height > gaugehost::max_design_units)
                fail("a window out of bounds", std::to_string(window.number));
            for (size_t i = 0; i < window.gauges.size(); ++i) {
                const gaugehost::ConfigGauge& gauge = window.gauges[i];
                /* A line that does not read is left out, with its error; without one the list has no gap. */
                if ((i > 0 && gauge.number <= window.gauges[i - 1].number) ||
                    (read && gauge.number != int(i)))
                    fail("a gauge list out of order or with a gap", std::to_string(gauge.number));
                const int limit = gaugehost::max_design_units;
                const int lowest = gaugehost::min_gauge_position;
                if (gauge.x < lowest || gauge.x > limit || gauge.y < lowest || gauge.y > limit ||
                    gauge.width < 0 || gauge.width > limit || gauge.height < 0 || gauge.height > limit ||
                    gauge.line < 1 || size_t(gauge.line) > lines)
                    fail("a gauge out of bounds", std::to_string(gauge.number));
                /* Folders may stand before the module's file name, and a line without ! names no gauge. */
                const size_t slash = gauge.module.find_last_of("/\\");
                const std::string file =
                    slash == std::string::npos ? gauge.module : gauge.module.substr(slash + 1);
                if (file.empty() || file == "." || file == ".." ||
                    gauge.module.find_first_of("<>\"|?*") != std::string::npos)
                    fail("a module name that does not end in a file name", gauge.module);
            }
        }
    }
}

gaugehost::PanelResolver& resolver()
{
    static gaugehost::PanelResolver kept({
        .panel_folder = VELMORA_FUZZ_PANEL_DIR,
        .module_folders = { { .path = modules_dir(), .shown = "MODULES" } },
    });
    return kept;
}

/* A resolved window on a Panel: every gauge loads, and a small picture draws. */
void check_load(const gaugehost::ResolvedWindow& window)
{
    panel::Panel panel;
    std::string error;
    if (!gaugehost::load_window(window, panel, error))
        fail("a resolved window did not load", error);
    if (panel.size() != window.gauges.size())
        fail("a window loaded another count of gauges", std::to_string(panel.size()));
    gaugehost::settle(panel);
    const double pixels = double(window.width) * window.height;
    const double scale = pixels > max_drawn_pixels ? std::sqrt(max_drawn_pixels / pixels) : 1.0;
    int width = 0, height = 0;
    render::Image image;
    if (gaugehost::picture_size(window, scale, width, height, error) &&
        !gaugehost::draw_panel(panel, scale, image, error))
        fail("a window of a checked size was not drawn", error);
}

} // namespace

/*
 * Fontconfig keeps what it allocates while reading its configuration until the process ends; the
 * sanitized test suite suppresses it through LSAN_OPTIONS, and this harness, which draws, however
 * it is run.
 */
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char* module : { "velmora.timer", "velmora.hdgro", "velmora.vor1ro", "velmora.adfro" }) {
        const std::string path = std::string(modules_dir()) + "/" + module + ".so";
        if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            std::fprintf(stderr, "panel_config_fuzz: %s not loaded: %s\n", path.c_str(), dlerror());
    }
    /*
     * The example drawn once before any input: the fonts the renderer finds on first use are kept
     * until the process ends, which the leak check would otherwise lay to the input that came first.
     */
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    gaugehost::ResolvedWindow window;
    if (!gaugehost::read_panel_file(std::string(VELMORA_FUZZ_PANEL_DIR) + "/panel.cfg", config, messages) ||
        config.windows.empty() || !resolver().resolve(config.windows.front(), window, messages))
        fail("the example panel does not resolve", std::to_string(messages.errors));
    check_load(window);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* Exactly the input's bytes on the heap, so a read past them is a read past the allocation. */
    const std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    std::copy(data, data + size, bytes.get());
    const std::string_view text(bytes.get(), size);
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    const bool read = gaugehost::read_panel_config(file_name, text, config, messages);
    if (read != (messages.errors == 0))
        fail("the reader's answer and its errors disagree", std::to_string(messages.errors));
    if (messages.kept.size() > size_t(gaugehost::max_config_messages))
        fail("more messages kept than the bound", std::to_string(messages.kept.size()));
    const size_t lines = line_count(text);
    for (const std::string& message : gaugehost::format_messages(file_name, messages))
        check_message(message, lines);
    check_model(config, read, lines);

    const bool load = hash(data, size) % 16 == 0;
    std::vector<gaugehost::ConfigWindow> windows = config.windows;
    windows.insert(windows.end(), config.vcockpits.begin(), config.vcockpits.end());
    for (const gaugehost::ConfigWindow& window : windows) {
        gaugehost::ResolvedWindow resolved;
        gaugehost::ConfigMessages resolving;
        const bool ok = resolver().resolve(window, resolved, resolving);
        /*
         * Without an error of its own the resolver refuses only a window the reader's errors left
         * unsized, or an empty one, which is a warning.
         */
        if ((ok && resolving.errors > 0) || (!ok && resolving.errors == 0 && read && !resolved.empty))
            fail("the resolver's answer and its errors disagree", std::to_string(resolving.errors));
        for (const std::string& message : gaugehost::format_messages(file_name, resolving))
            check_message(message, lines);
        if (ok && (resolved.width < 1 || resolved.width > gaugehost::max_design_units ||
                   resolved.height < 1 || resolved.height > gaugehost::max_design_units))
            fail("a resolved window of no size or past the bounds", std::to_string(resolved.width));
        if (ok && read && load)
            check_load(resolved);
    }
    return 0;
}
