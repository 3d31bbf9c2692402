/*
 * The measured paths and the states they start from. Host values are chosen so that every text has
 * its usual length: three digits, the dashes, and a timer count of an hour and more. The host's
 * record of calls stays off, as in a host that runs for real.
 */
#include "paths.h"
#include "gauge_registry.h"
#include "timer_face.h"

#include <dlfcn.h>

#include <charconv>
#include <cstring>

namespace bench {

namespace {

panel::Host& host()
{
    return panel::Host::instance();
}

/* The middle of the ST/SP button's click box. */
constexpr int start_stop_x = timer_face_start_stop_click_box.x + timer_face_start_stop_click_box.width / 2;
constexpr int start_stop_y = timer_face_start_stop_click_box.y + timer_face_start_stop_click_box.height / 2;

/* Past the ticks 0..8 at which every call refreshes, so the throttle is in its steady state. */
constexpr double first_tick = 1000.0;

/* What the panel of the host cycles does after its loads, in order: a variable set or a click. */
struct PanelStep {
    uint32_t token;    /* set: the variable; VAR_NONE for a click */
    double value;      /* set: its value */
    const char* gauge; /* click: on this gauge's face, at (x, y) */
    int x, y;
};

/* The ADF read-out receives, and the timer is started at 10 o'clock and runs past an hour. */
static const PanelStep panel_steps[] = {
    { .token = VAR_CLOCK_HOUR, .value = 10.0 },
    { .token = VAR_HEADING, .value = 300.6 },
    { .token = VAR_VOR1_COURSE, .value = 87.9 },
    { .token = VAR_ADF_SIGNAL, .value = 1.0 },
    { .token = VAR_ADF_NEEDLE, .value = 45.2 },
    { .token = VAR_NONE, .gauge = "velmora.timer", .x = start_stop_x, .y = start_stop_y },
    { .token = VAR_CLOCK_HOUR, .value = 11.0 },
};

void set_clock(double hour, double minute, double second)
{
    host().set_var(VAR_CLOCK_HOUR, hour);
    host().set_var(VAR_CLOCK_MINUTE, minute);
    host().set_var(VAR_CLOCK_SECOND, second);
}

void set_flight(bool adf_signal)
{
    host().clear_vars();
    host().set_var(VAR_HEADING, 300.6);
    host().set_var(VAR_VOR1_COURSE, 87.9);
    host().set_var(VAR_ADF_SIGNAL, adf_signal ? 1.0 : 0.0);
    host().set_var(VAR_ADF_NEEDLE, 45.2);
    set_clock(10.0, 0.0, 0.0);
}

const gauges::Registered* registered(const char* module)
{
    for (const gauges::Registered& row : gauges::registry)
        if (std::strcmp(row.module, module) == 0)
            return &row;
    return nullptr;
}

/* The registered module's gauge onto the panel from the modules folder; false with a message. */
bool load(panel::Panel& panel, const std::string& folder, const gauges::Registered& gauge, std::string& error)
{
    return panel.load(folder + "/" + panel::module_file_name(gauge.module), gauge.gauge, {}, error) >= 0;
}

/* The shortest text that reads back as the same value. */
std::string number(double value)
{
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

} // namespace

const std::vector<PathEntry>& paths()
{
    static const std::vector<PathEntry> all = {
        { "empty callback", nullptr, "bench_floor_callback", nullptr },
        { "hdgro held", "velmora.hdgro", "heading_string_callback", "301" },
        { "vor1ro held", "velmora.vor1ro", "course_string_callback", "087" },
        { "adfro held", "velmora.adfro", "adf_string_callback", "346" },
        { "hdgro due", "velmora.hdgro", "heading_string_callback", "301" },
        { "vor1ro due", "velmora.vor1ro", "course_string_callback", "087" },
        { "adfro due, signal", "velmora.adfro", "adf_string_callback", "346" },
        { "adfro due, no signal", "velmora.adfro", "adf_string_callback", "---" },
        { "timer running", "velmora.timer", "timer_string_callback", "1:02:03" },
        { "timer stopped", "velmora.timer", "timer_string_callback", "1:02:03" },
    };
    return all;
}

const PathEntry* find_path(const std::string& name)
{
    for (const PathEntry& entry : paths())
        if (name == entry.name)
            return &entry;
    return nullptr;
}

std::unique_ptr<Path> Path::open(const PathEntry& entry, const Folders& folders, std::string& error)
{
    std::unique_ptr<Path> path(new Path);
    path->entry_ = entry;
    const std::string name = entry.name;
    if (!entry.module) {
        path->floor_handle_ = dlopen(folders.floor_library.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* symbol = path->floor_handle_ ? dlsym(path->floor_handle_, entry.symbol) : nullptr;
        if (!symbol) {
            error = folders.floor_library + ": " + dlerror();
            return nullptr;
        }
        path->callback_ = reinterpret_cast<STRING_CALLBACK>(symbol);
        return path;
    }

    const gauges::Registered* gauge = registered(entry.module);
    if (!gauge) {
        error = std::string(entry.module) + " is not in the gauge registry";
        return nullptr;
    }
    host().record_calls(false);
    set_flight(name.find("no signal") == std::string::npos);
    path->panel_ = std::make_unique<panel::Panel>();
    panel::Panel& panel = *path->panel_;
    if (!load(panel, folders.modules, *gauge, error))
        return nullptr;
    STRING_ELEMENT* element = panel.gauge(0).module->string_element();
    if (!element || !element->callback) {
        error = std::string(entry.module) + ": no string element with a callback";
        return nullptr;
    }
    path->callback_ = element->callback;

    if (name.starts_with("timer")) {
        if (panel.click_face(0, start_stop_x, start_stop_y) != 1) {
            error = "the click on ST/SP reached no handler";
            return nullptr;
        }
        set_clock(11.0, 2.0, 3.0);
        panel.cycle();
        if (name == "timer stopped")
            panel.click_face(0, start_stop_x, start_stop_y);
    } else {
        /* A refresh at the first tick; a held path then stays one tick after it. */
        host().set_var(VAR_TICK18, first_tick);
        panel.cycle();
        path->tick_element_ = element;
        if (name.ends_with("held")) {
            host().set_var(VAR_TICK18, first_tick + 1.0);
            element->source_var[2].value = first_tick + 1.0;
        } else {
            path->advance_tick_ = true;
            path->tick_ = first_tick + 2.0;
        }
    }
    return path;
}

Path::~Path()
{
    panel_.reset();
    if (floor_handle_)
        dlclose(floor_handle_);
}

std::string Path::check() const
{
    if (!panel_)
        return {};
    const STRING_ELEMENT* element = panel_->gauge(0).module->string_element();
    std::string shown = panel::element_text(element);
    if (shown == entry_.text && host().text_guard_intact(element))
        return {};
    return "shows \"" + shown + "\" where \"" + entry_.text + "\" was expected";
}

std::unique_ptr<panel::Panel> open_panel(const std::string& modules, std::string& error)
{
    host().record_calls(false);
    host().clear_vars();
    auto panel = std::make_unique<panel::Panel>();
    for (const gauges::Registered& gauge : gauges::registry)
        if (gauge.shipped && !load(*panel, modules, gauge, error))
            return nullptr;
    for (const PanelStep& step : panel_steps) {
        if (step.token != VAR_NONE) {
            host().set_var(step.token, step.value);
            continue;
        }
        const int index = panel->find(step.gauge);
        if (index < 0 || panel->click_face(size_t(index), step.x, step.y) != 1) {
            error = std::string("the click on ") + step.gauge + " reached no handler";
            return nullptr;
        }
    }
    return panel;
}

std::string panel_scenario()
{
    std::string out =
        "# The panel of the host cycles (bench/paths.cpp): every shipped gauge, then its steps.\n";
    for (const gauges::Registered& gauge : gauges::registry)
        if (gauge.shipped)
            out += std::string("load ") + gauge.gauge + "\n";
    for (const PanelStep& step : panel_steps) {
        if (step.token != VAR_NONE)
            out += "set " + std::to_string(step.token) + " " + number(step.value) + "\n";
        else
            out += std::string("click ") + step.gauge + " " + std::to_string(step.x) + " " +
                   std::to_string(step.y) + "\n";
    }
    return out;
}

} // namespace bench
