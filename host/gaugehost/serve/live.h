/*
 * The live panel behind `gaugehost serve`: a Panel run in real time, its simulator clock, pause and
 * single step, the changes a page asks for, the picture the renderer draws of it, and the session
 * written down as a scenario that replays it. It knows nothing of HTTP; the request handler calls
 * it, the tick thread calls `tick`, and every call takes the one lock that guards the panel and the
 * host (the host is one per process and not safe across threads).
 *
 * Changes land between two ticks, so that the recording can say exactly how many ticks passed
 * before each; the simulator clock advances with the ticks (and so stands still while the panel is
 * paused) and reaches the host as whole seconds at tick boundaries.
 */
#pragma once

#include "recording.h"

#include "panel.h"
#include "variables.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace serve {

/*
 * What the gauge of that name reads, as learnt from its module (set_up learns it for every gauge of
 * its scenario before loading any). A gauge nothing was learnt of has no controls.
 */
void learn_reads(const std::string& gauge, std::vector<uint32_t> tokens);

/* The variables the panel's gauges read that have a control of their own (a slider or a toggle),
 * in the variable table's order; the simulator clock has a control of its own and is not among them. */
std::vector<const panel::Variable*> controls_for(const panel::Panel& panel);

/* Whether the panel's gauges read the simulator clock. */
bool reads_clock(const panel::Panel& panel);

/* The simulator clock's speeds, in simulator seconds per real second; 0 stands still. */
constexpr int clock_speeds[] = { 0, 1, 10, 60 };

constexpr int seconds_per_day = 86400;

/* "H:MM:SS" of a second of the day. */
std::string time_of_day(int seconds);
/* Reads "H:MM:SS" or "HH:MM" (hours 0 to 23); false for anything else. */
bool read_time_of_day(const std::string& text, int& seconds);

/* Where the picture's pixels are on the panel: panel x = origin_x + picture x / pixels_per_unit. */
struct PictureMap {
    double origin_x = 0, origin_y = 0;
    double pixels_per_unit = 1;
    int width = 0, height = 0; /* pixels */
};

/* One gauge as the page lists it. */
struct GaugeState {
    std::string name;
    std::vector<std::string> texts;
    panel::Box box;
};

/* What the page shows, at one moment. */
struct State {
    uint64_t changes = 0; /* counts every change the page shows, for the event stream */
    uint64_t picture = 0; /* counts changes of what the picture shows: its version */
    uint64_t ticks = 0;   /* ticks run since the start */
    double tick_rate = 0;
    bool paused = false;
    int clock_speed = 0;
    int clock_seconds = 0; /* second of the day */
    bool clock_shown = false;
    std::vector<GaugeState> gauges;
    std::vector<const panel::Variable*> controls;
    std::vector<double> values; /* of the controls, in their order */
    std::vector<panel::CursorBox> cursors;
    PictureMap map;
    size_t recorded_lines = 0;
    bool recording_full = false;
};

class Live {
public:
    /*
     * `panel` set up already (by the scenario's lines before its first tick, which `setup` holds
     * as recorded lines); its layout must not change while the Live runs.
     */
    Live(panel::Panel& panel, std::vector<std::string> setup, double tick_rate);
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    /* The tick thread's call: one tick, unless paused. */
    void tick();

    /* The changes a page asks for; false with a message for one that cannot be. */
    bool set_variable(const std::string& name, double value, std::string& error);
    /* A click at a point of the panel; false when the point is off the picture. */
    bool click(double x, double y, std::string& error);
    /* The clock's time of day, its speed, or both (a negative argument leaves it). */
    bool set_clock(int seconds, int speed, std::string& error);
    void pause(bool paused);
    /* One tick while paused; pauses first if running. */
    void step();

    State state() const;
    /* The picture as PNG, drawn once for each version; false with a message. */
    bool picture(std::vector<uint8_t>& png, uint64_t& version, std::string& error);
    /* The session so far, as a scenario that replays it. */
    std::string recording() const;

    enum class Wait { changed, quiet, stopped };
    /*
     * Waits for a change past `seen` (then brought up to date) for at most `timeout`; at once
     * `stopped` once `stop` was called.
     */
    Wait wait_change(uint64_t& seen, std::chrono::milliseconds timeout);
    void stop();
    bool stopped() const;

    double tick_rate() const { return tick_rate_; }

private:
    void advance(); /* the clock's new second, then one tick */
    /* The clock's time to the host where it differs, and the commands that set it. */
    void apply_clock(std::vector<gaugehost::Command>& commands);
    /* Cycles, then records the change's commands; settled before the change. */
    void change(std::vector<gaugehost::Command> commands);
    void note_changes(); /* bumps the versions for what the page shows */
    int clock_seconds() const;
    bool clock_differs() const; /* the host's clock variables are not the clock's time */

    panel::Panel& panel_;
    const double tick_rate_;
    const uint64_t units_per_second_; /* clock units: a tick adds 1000 x speed of them */
    Recording recording_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool paused_ = false;
    uint64_t ticks_ = 0;
    uint64_t changes_ = 0;
    uint64_t picture_version_ = 0;
    int clock_speed_ = 1;
    uint64_t clock_units_ = 0; /* time of day x units_per_second_ */
    bool clock_reads_ = false;
    int clock_noted_ = -1; /* the second of the day the page was last told of */
    std::vector<const panel::Variable*> controls_;
    std::vector<std::vector<std::string>> texts_;
    PictureMap map_;
    std::string map_error_;
    std::vector<uint8_t> png_;
    uint64_t png_version_ = ~uint64_t(0);
};

} // namespace serve
