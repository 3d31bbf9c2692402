/*
 * What the benchmarks measure, shared by the instruction counter and the timer. A path loads its
 * module onto a panel, brings it into the state the path needs (a read-out that has just refreshed,
 * a timer running or stopped) and then makes one callback call per step, as the host's
 * element_list_update would, without the host's walk of the element tree around it. The panel of
 * the host cycles holds every shipped gauge of the registry, brought into the state the panel
 * scenario describes, and ticks as gaugehost's `tick` does.
 */
#pragma once

#include "panel.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

struct PathEntry {
    const char* name;   /* "hdgro due", as the table shows it */
    const char* module; /* module name; null for the empty callback */
    const char* symbol; /* the callback's symbol, for the instruction counts */
    const char* text;   /* what the element shows after the steps; null for the empty callback */
};

/* Every path, in table order. */
const std::vector<PathEntry>& paths();
const PathEntry* find_path(const std::string& name);

/* Where the modules and the empty callback's library are. */
struct Folders {
    std::string modules;
    std::string floor_library;
};

class Path {
public:
    /* Loads and prepares the path; null with a message on failure. */
    static std::unique_ptr<Path> open(const PathEntry& entry, const Folders& folders, std::string& error);
    ~Path();
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    /* One call. A due refresh moves the tick on by the refresh step first. */
    double step()
    {
        if (advance_tick_) {
            tick_element_->source_var[2].value = tick_;
            tick_ += 2.0;
        }
        return callback_(0.0);
    }

    /* Empty when the element shows what the path expects after its steps, else what it shows. */
    std::string check() const;

    const PathEntry& entry() const { return entry_; }

private:
    Path() = default;

    PathEntry entry_{};
    std::unique_ptr<panel::Panel> panel_;
    void* floor_handle_ = nullptr;
    STRING_CALLBACK callback_ = nullptr;
    STRING_ELEMENT* tick_element_ = nullptr;
    bool advance_tick_ = false;
    double tick_ = 0.0;
};

/*
 * The panel of the host cycles: every shipped gauge of the registry loaded in registry order, then
 * the panel scenario's steps; null with a message on failure. Each tick of it is then a host cycle
 * with every gauge at its full work: the timer running, the ADF read-out receiving.
 */
std::unique_ptr<panel::Panel> open_panel(const std::string& modules, std::string& error);

/* The same panel as a gaugehost scenario, its loads and steps, without ticks. */
std::string panel_scenario();

} // namespace bench
