/*
 * The measured paths and the states they start from. Host values are chosen so that every text has
 * its usual length: three digits, the dashes, and a clock count of an hour and more.
 */
#include "paths.h"

#include <dlfcn.h>

namespace bench {

namespace {

panel::Host& host()
{
    return panel::Host::instance();
}

/* The ST/SP box spans columns 153..167 and rows 17..31 of the clock's face. */
constexpr int start_stop_x = 160;
constexpr int start_stop_y = 24;

/* Past the ticks 0..8 at which every call refreshes, so the throttle is in its steady state. */
constexpr double first_tick = 1000.0;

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

std::unique_ptr<panel::Module> load(const std::string& folder, const char* module, std::string& error)
{
    return host().load(folder + "/" + panel::module_file_name(module), error);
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
        { "clock running", "velmora.timer", "timer_string_callback", "1:02:03" },
        { "clock stopped", "velmora.timer", "timer_string_callback", "1:02:03" },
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

    set_flight(name.find("no signal") == std::string::npos);
    host().clear_calls();
    path->module_ = load(folders.modules, entry.module, error);
    if (!path->module_)
        return nullptr;
    panel::Module& module = *path->module_;
    module.install(0);
    module.initialize();
    STRING_ELEMENT* element = module.string_element();
    if (!element || !element->callback) {
        error = std::string(entry.module) + ": no string element with a callback";
        return nullptr;
    }
    path->callback_ = element->callback;

    if (name.starts_with("clock")) {
        if (host().click(module.gauge(), start_stop_x, start_stop_y) != 1) {
            error = "the click on ST/SP reached no handler";
            return nullptr;
        }
        set_clock(11.0, 2.0, 3.0);
        module.update();
        if (name == "clock stopped")
            host().click(module.gauge(), start_stop_x, start_stop_y);
    } else {
        /* A refresh at the first tick; a held path then stays one tick after it. */
        host().set_var(VAR_TICK18, first_tick);
        module.update();
        path->tick_element_ = element;
        if (name.ends_with("held")) {
            host().set_var(VAR_TICK18, first_tick + 1.0);
            element->source_var[2].value = first_tick + 1.0;
        } else {
            path->advance_tick_ = true;
            path->tick_ = first_tick + 2.0;
        }
    }
    host().clear_calls();
    return path;
}

Path::~Path()
{
    if (module_)
        module_->kill();
    module_.reset();
    if (floor_handle_)
        dlclose(floor_handle_);
    host().clear_calls();
}

std::string Path::check() const
{
    if (!module_)
        return {};
    std::string shown = module_->text();
    if (shown == entry_.text && host().text_guard_intact(module_->string_element()))
        return {};
    return "shows \"" + shown + "\" where \"" + entry_.text + "\" was expected";
}

std::unique_ptr<Panel> Panel::open(const std::string& modules, std::string& error)
{
    std::unique_ptr<Panel> panel(new Panel);
    set_flight(true);
    host().clear_calls();
    for (const char* name : { "velmora.timer", "velmora.hdgro", "velmora.vor1ro", "velmora.adfro" }) {
        std::unique_ptr<panel::Module> module = load(modules, name, error);
        if (!module)
            return nullptr;
        module->install(0);
        module->initialize();
        panel->modules_.push_back(std::move(module));
    }
    host().click(panel->modules_[0]->gauge(), start_stop_x, start_stop_y);
    host().clear_calls();
    return panel;
}

Panel::~Panel()
{
    for (auto& module : modules_)
        module->kill();
    modules_.clear();
    host().clear_calls();
}

/* One tick of the host: the clock's second moves once every 18 ticks. */
void Panel::cycle()
{
    tick_ += 1.0;
    host().set_var(VAR_TICK18, tick_);
    host().set_var(VAR_CLOCK_SECOND, static_cast<double>(static_cast<uint32_t>(tick_ / 18.0) % 60u));
    for (auto& module : modules_) {
        module->update();
        module->generate(0);
        module->draw();
    }
    host().clear_calls();
}

} // namespace bench
