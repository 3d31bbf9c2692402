/*
 * The live panel behind `gaugehost serve`: a Panel run in real time, its simulator clock, pause and
 * single step, the changes a page asks for, the picture the renderer draws of it, and the session
 * written down as a scenario that replays it. It knows nothing of HTTP; the request handler calls
 * it. The panel has a thread of its own, the only one that calls into module code (the host is one
 * per process and not safe across threads): it ticks and makes the changes, and publishes what the
 * page shows, so that a request never waits on a gauge for longer than a tick's budget and a gauge
 * that hangs holds up its own thread alone. A thread of its own draws and encodes the picture,
 * once for each version, so that no request and no tick waits behind the encoder.
 *
 * Changes land between two ticks, so that the recording can say exactly how many ticks passed
 * before each; the simulator clock advances with the ticks (and so stands still while the panel is
 * paused) and reaches the host as whole seconds at tick boundaries.
 */
#pragma once

#include "recording.h"

#include "panel.h"
#include "render.h"
#include "variables.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serve {

class ModuleWatch;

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

/* The last reload of a gauge whose module file was rebuilt: when (the computer's time of day,
 * "14:02:11"), and why it did not load, where it did not (the module loaded before then runs on). */
struct ReloadNote {
    std::string gauge;
    std::string at;
    std::string error;
};

/* One gauge as the page lists it. */
struct GaugeState {
    std::string name;
    std::vector<std::string> texts;
    panel::Box box;
    int face_width = 0, face_height = 0; /* the face's pixels, which the box shows scaled */
    std::vector<panel::Box> text_boxes;  /* each text's box on the panel, design units */
};

/* What the page shows, at one moment. */
struct State {
    uint64_t changes = 0; /* counts every change the page shows, for the event stream */
    uint64_t picture = 0; /* the version of the newest picture drawn; counts changes of what it shows */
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
    bool recording_checks = true; /* the texts are written as expectations */
    size_t recording_marks = 0;
    std::string name;                /* the panel's, for the files the page saves */
    uint64_t picture_due = 0;        /* the version the drawing thread draws next; `picture` once it has */
    std::vector<ReloadNote> reloads; /* one a gauge, the latest last */
};

/* The scales the page can ask the picture at; the default one is the snapshot's. */
constexpr int max_zoom = 8;
constexpr int default_zoom = 2;

/* Where a gauge of the panel is drawn and whether it is on the panel: what the panel editor changes. */
struct Arranged {
    std::string name; /* the gauge, as the panel names it */
    panel::Box box;
    bool shown = true;
};

/* How a refusal begins when the panel's thread did not get a change done within the wait. */
constexpr const char* busy_text = "the panel is busy: ";

class Live {
public:
    /*
     * `panel` set up already (by the scenario's lines before its first tick, which `setup` holds
     * as recorded lines); its layout changes only through `arrange`, and only on a window, whose
     * picture keeps its size whatever the gauges' boxes. The panel's own thread
     * starts here: from now on only it calls into module code.
     */
    Live(panel::Panel& panel, std::vector<std::string> setup, double tick_rate, std::string name = "panel");
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    /*
     * From now on a module file of the panel rewritten by a build is reloaded once it is complete:
     * that gauge starts as a fresh load starts it, in its box, and everything else (the host
     * variables, the clock, the pause, the other gauges, the recording, which writes `reload
     * GAUGE`) stays. A file that does not pass the check before a load leaves the module loaded
     * before running, and the state says why. False with the reason when the files cannot be watched.
     */
    bool watch_modules(std::string& error);

    /* One tick, unless paused, made now by the panel's thread. */
    void tick();
    /* The panel's thread ticks in real time from now: tick k is due at the start + k / rate. */
    void tick_in_real_time();

    /*
     * The changes a page asks for; false with a message for one that cannot be, and for one the
     * panel's thread did not finish within the budget (`busy` then says so).
     */
    bool set_variable(const std::string& name, double value, std::string& error);
    /* A click at a point of the panel; false when the point is off the picture. */
    bool click(double x, double y, std::string& error);
    /* The clock's time of day, its speed, or both (a negative argument leaves it). */
    bool set_clock(int seconds, int speed, std::string& error);
    bool pause(bool paused, std::string& error);
    /* One tick while paused; pauses first if running. */
    bool step(std::string& error);
    /*
     * Moves each named gauge to its box, and takes off the panel or puts back one whose `shown`
     * differs (a kill or an install, recorded as such); the picture is drawn anew. False for a
     * name the panel lacks, with nothing changed.
     */
    bool arrange(std::vector<Arranged> gauges, std::string& error);
    /*
     * Ticks while paused (pausing first if running): `count` of them, or, with `until` a second of
     * the day, until the simulator clock reads it (at most a day's ticks at the clock's speed).
     * They run in slices of a few milliseconds, so the other changes are not held up behind them,
     * for at most about `limit`: `run` says how many ran (also when it fails part way) and whether
     * the run is done; one that is not goes on with the next call.
     */
    struct TickRun {
        uint64_t ran = 0;
        bool done = false;
    };
    bool run_ticks(uint64_t count, int until, std::chrono::milliseconds limit, TickRun& run,
                   std::string& error);

    /* What the page shows, as the panel's thread last published it: never waits on module code. */
    State state() const;
    /* The newest picture drawn, as PNG, at the scale the page last asked for; its version. Never
     * waits. */
    std::shared_ptr<const std::vector<uint8_t>> picture(uint64_t& version) const;
    /*
     * The newest picture drawn at `scale` (1 to `max_zoom`) times the panel's design size, as the
     * snapshot at that scale draws it; drawn on the asking thread from the newest picture's view,
     * once for each version and scale. The pictures that follow are drawn at `scale` by the
     * drawing thread. Null with a message when it cannot be drawn.
     */
    std::shared_ptr<const std::vector<uint8_t>> picture_at(int scale, uint64_t& version,
                                                           std::string& error) const;
    /* False with a message when the panel could not be drawn at the start. */
    bool drawable(std::string& error) const;
    /* What the page's recording controls do: see Recording. */
    enum class Record { start, stop, clear, mark };
    bool record(Record action, const std::string& note, std::string& error);

    /* The session so far, as a scenario that replays it; false when the panel is busy. */
    bool recording(std::string& text, std::string& error) const;

    enum class Wait { changed, quiet, stopped };
    /*
     * Waits for a change past `seen` (then brought up to date) for at most `timeout`; at once
     * `stopped` once `stop` was called.
     */
    Wait wait_change(uint64_t& seen, std::chrono::milliseconds timeout);
    /* Ends the waits and the ticks; never waits on the panel's thread. */
    void stop();
    bool stopped() const;
    /*
     * After `stop`: waits up to `timeout` for the panel's thread to end; false when it is still in
     * a call into module code, with `report` naming that call as a fault report names one.
     */
    bool finish(std::chrono::milliseconds timeout, std::string& report);
    /* The call into module code that has run for longer than `limit`, as a fault report names it;
     * empty while there is none. */
    std::string hung_call(std::chrono::milliseconds limit) const;
    /* A host operation a gauge called that failed (the host keeps the first), as gaugehost says
     * it; empty while there is none. Only the panel's thread takes it from the host. */
    std::string host_failure() const;

    /*
     * Told on the panel's thread, after each change or tick that recorded something, of the lines
     * recorded since it was last told and of the ticks since the last change, before any other
     * call into module code: so whoever keeps the session keeps it up to the call that faults. Set
     * before the ticks start.
     */
    using RecordingFollower = std::function<void(std::vector<std::string> lines, uint64_t ticks)>;
    void follow_recording(RecordingFollower follower);

    /* A request waits for the panel's thread at most `budget` from now on (by default it waits
     * until the work is done): the server sets the tick's budget. */
    void limit_waits(std::chrono::milliseconds budget);

    double tick_rate() const { return tick_rate_; }
    /* How long a request waits for the panel's thread: a tick's period, and at least 50 ms. */
    std::chrono::milliseconds budget() const { return budget_; }

private:
    struct Job;
    struct Shown;

    /* Hands `work` to the panel's thread without waiting for it. */
    void queue(std::function<bool(std::string&)> work);
    /* The gauge's rebuilt file, reloaded when it passed the check (`problem` empty), and noted. */
    void reload(size_t index, const std::string& problem);
    /* Hands `work` to the panel's thread and waits for it, for at most the wait set. */
    bool on_panel(std::function<bool(std::string&)> work, std::string& error);
    void panel_loop();
    void picture_loop();
    void advance(); /* the clock's new second, then one tick */
    /* The clock's time to the host where it differs, and the commands that set it. */
    void apply_clock(std::vector<gaugehost::Command>& commands);
    /* Cycles, then records the change's commands; settled before the change. */
    void change(std::vector<gaugehost::Command> commands);
    void note_changes(); /* bumps the versions for what the page shows */
    void publish();      /* the state for the page, and the picture to draw */
    int clock_seconds() const;
    bool clock_differs() const; /* the host's clock variables are not the clock's time */

    panel::Panel& panel_;
    const std::string name_;
    const double tick_rate_;
    const std::chrono::milliseconds budget_;
    const uint64_t units_per_second_; /* clock units: a tick adds 1000 x speed of them */

    /* The panel's thread's own: the panel, the recording and what follows are touched by it alone,
     * but for the recording's text, which a request reads under `panel_mutex_`. */
    mutable std::timed_mutex panel_mutex_;
    Recording recording_;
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
    render::Options options_;                   /* the snapshot's, at its default scale */
    std::vector<render::Options> zoom_options_; /* the snapshot's at each scale, 0 to max_zoom */
    uint64_t drawn_asked_ = 0;                  /* the picture version last handed to the drawing thread */
    std::vector<ReloadNote> reloads_;

    RecordingFollower follower_;
    size_t followed_lines_ = 0;
    uint64_t followed_ticks_ = 0;
    void tell_follower(); /* on the panel's thread */

    std::unique_ptr<Shown> shown_;
    std::unique_ptr<ModuleWatch> watch_; /* its thread hands the panel's thread the reloads */
    std::chrono::milliseconds waits_{ std::chrono::hours(24) }; /* under the Shown's mutex */
    std::thread panel_thread_;
    std::thread picture_thread_;
};

} // namespace serve
