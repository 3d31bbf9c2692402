/*
 * The live panel. The simulator clock is kept in whole units of 1/(1000 x tick rate) of a second,
 * so that a tick adds exactly 1000 x speed of them and the clock neither drifts from the ticks nor
 * rounds differently from one day to the next.
 */
#include "live.h"

#include "fault.h"
#include "module_watch.h"
#include "panel_host.h"
#include "render.h"
#include "numbers.h"
#include "scenario.h"
#include "thread_probe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <limits>
#include <map>

namespace serve {

namespace {

/* The picture is the one a scenario's `snapshot` writes at its default scale. */
constexpr int snapshot_scale = default_zoom;

/* The longest a slice of ticks run at once holds the panel's thread. */
constexpr std::chrono::milliseconds tick_slice(20);

/* What each gauge reads, by its name, as set_up learnt it from its module. */
std::map<std::string, std::vector<uint32_t>>& gauge_reads()
{
    static std::map<std::string, std::vector<uint32_t>> reads;
    return reads;
}

bool panel_reads(const panel::Panel& panel, uint32_t token)
{
    const auto& reads = gauge_reads();
    for (size_t i = 0; i < panel.size(); ++i) {
        if (!panel.gauge(i).shown)
            continue;
        const auto found = reads.find(panel.gauge(i).name);
        if (found != reads.end() &&
            std::find(found->second.begin(), found->second.end(), token) != found->second.end())
            return true;
    }
    return false;
}

/* The second of the day the host's clock variables give, or 0 where they give none. */
int host_clock(const panel::Host& host)
{
    const double seconds =
        host.var(VAR_CLOCK_HOUR) * 3600.0 + host.var(VAR_CLOCK_MINUTE) * 60.0 + host.var(VAR_CLOCK_SECOND);
    if (!(seconds >= 0 && seconds < seconds_per_day))
        return 0;
    return int(seconds);
}

std::vector<std::vector<std::string>> all_texts(const panel::Panel& panel)
{
    std::vector<std::vector<std::string>> texts;
    for (size_t i = 0; i < panel.size(); ++i)
        texts.push_back(panel.texts(i));
    return texts;
}

/* A shown gauge as the page lists it, its texts' boxes where the face puts them on the panel. */
GaugeState gauge_state(const panel::PanelGauge& gauge, const std::vector<std::string>& texts)
{
    GaugeState out{ .name = gauge.name, .texts = texts, .box = gauge.box };
    out.face_width = gauge.face.x;
    out.face_height = gauge.face.y;
    if (gauge.face.x <= 0 || gauge.face.y <= 0)
        return out;
    const double sx = gauge.box.width / gauge.face.x;
    const double sy = gauge.box.height / gauge.face.y;
    for (const STRING_ELEMENT* string : gauge.module->strings()) {
        const ELEMENT_HEADER& element = string->header;
        out.text_boxes.push_back({ gauge.box.x + element.position.x * sx,
                                   gauge.box.y + element.position.y * sy, element.size.x * sx,
                                   element.size.y * sy });
    }
    return out;
}

/* Where the renderer put the panel's design units in the picture. */
void map_picture(const render::Image& image, PictureMap& map)
{
    map.pixels_per_unit = image.pixels_per_unit;
    map.width = image.width;
    map.height = image.height;
    map.origin_x = image.origin_x;
    map.origin_y = image.origin_y;
}

/* The computer's time of day, "14:02:11", as the developer's own clock shows it. */
std::string wall_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

/* A tick rate within those the command line takes, 1 to 1000 a second. */
double held_rate(double tick_rate)
{
    return tick_rate >= 1 ? std::min(tick_rate, 1000.0) : 1.0;
}

} // namespace

void learn_reads(const std::string& gauge, std::vector<uint32_t> tokens)
{
    gauge_reads()[gauge] = std::move(tokens);
}

std::vector<const panel::Variable*> controls_for(const panel::Panel& panel)
{
    std::vector<const panel::Variable*> out;
    for (const panel::Variable& variable : panel::variables())
        if ((variable.control == panel::ControlKind::slider ||
             variable.control == panel::ControlKind::toggle) &&
            panel_reads(panel, variable.token))
            out.push_back(&variable);
    return out;
}

bool reads_clock(const panel::Panel& panel)
{
    for (const panel::Variable& variable : panel::variables())
        if (variable.control == panel::ControlKind::clock && panel_reads(panel, variable.token))
            return true;
    return false;
}

std::string time_of_day(int seconds)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

bool read_time_of_day(const std::string& text, int& seconds)
{
    /* H:MM or H:MM:SS, the hour in one digit or two and the rest in two each. */
    const int highest[] = { 23, 59, 59 };
    int parts[3] = { 0, 0, 0 };
    size_t count = 0, at = 0;
    for (;;) {
        const size_t colon = text.find(':', at);
        const std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (count == 3 || part.size() > 2 || (count > 0 && part.size() != 2) || part[0] == '-' ||
            hosttext::read_whole(part, 0, highest[count], parts[count]) != hosttext::Read::ok)
            return false;
        ++count;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (count < 2)
        return false;
    seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

/*
 * A view with its faces' bytes of its own: a view points into the panel's faces, which a reload
 * frees, and one is drawn on other threads (and drawn again at other zooms) after the panel's
 * thread made it.
 */
struct KeptView {
    render::View view;
    std::vector<std::vector<uint8_t>> faces;
};

namespace {

std::shared_ptr<const KeptView> keep(render::View view)
{
    auto kept = std::make_shared<KeptView>();
    kept->view = std::move(view);
    kept->faces.reserve(kept->view.gauges.size());
    for (render::Gauge& gauge : kept->view.gauges) {
        kept->faces.emplace_back(gauge.face.begin(), gauge.face.end());
        gauge.face = kept->faces.back();
    }
    return kept;
}

} // namespace

/* The page's side of the panel, and the work handed to the panel's and the drawing thread, under
 * one mutex that neither thread holds while it calls into module code or draws. */
struct Live::Shown {
    mutable std::mutex mutex;
    std::condition_variable changed;      /* the state was published anew, or stopping */
    std::condition_variable jobs_changed; /* a job came or was done, ticking began, or stopping */
    std::condition_variable draw_wanted;  /* a view to draw, or stopping */
    State state;
    uint64_t encodes = 0; /* pictures published, counted into the state's changes */
    std::shared_ptr<const std::vector<uint8_t>> png;
    uint64_t png_version = 0;
    std::shared_ptr<const KeptView> png_view; /* what `png` shows, to draw it at another scale */
    int png_scale = snapshot_scale;           /* the scale `png` is drawn at */
    /* The scale the page last asked for: new pictures are drawn at it, so that a page at another
     * zoom than the snapshot's waits for one drawing and not two. */
    int live_scale = snapshot_scale;
    struct Zoomed {
        uint64_t version = 0;
        std::shared_ptr<const std::vector<uint8_t>> png;
    };
    std::array<Zoomed, max_zoom + 1> zoomed; /* the newest picture drawn at each scale */
    std::string draw_error;                  /* why the first picture could not be drawn */
    bool draw_pending = false;
    std::shared_ptr<const KeptView> view;
    uint64_t view_version = 0;
    std::deque<std::shared_ptr<Job>> jobs;
    std::atomic<size_t> job_count{ 0 }; /* jobs.size(), read without the mutex */
    bool ticking = false;
    bool stopping = false;
    bool panel_ended = false;
    /* The steady clock's time at which the panel's thread went into module code; 0 outside. */
    std::atomic<int64_t> busy_since{ 0 };
    platform::ThreadProbe probe;
    std::string host_failure; /* guarded by mutex */
};

/* A change for the panel's thread. Its work owns what it needs, since a request that stops
 * waiting for it leaves. */
struct Live::Job {
    std::function<bool(std::string&)> work;
    enum class Stage { waiting, running, done };
    std::atomic<Stage> stage{ Stage::waiting };
    bool made = false;
    std::string error;
};

namespace {

/*
 * A change is a hand-over between two threads, and waking a sleeping thread costs far more than
 * the change itself: each side looks again for this long before it sleeps, so that a run of
 * changes (a script, a dragged slider) goes at the speed of the panel.
 */
constexpr std::chrono::microseconds spin_time(200);

template <typename Ready> bool spin_until(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + spin_time;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

int64_t steady_now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Live::Live(panel::Panel& panel, std::vector<std::string> setup, double tick_rate, std::string name)
    : panel_(panel), name_(std::move(name)), tick_rate_(held_rate(tick_rate)),
      budget_(std::max(std::chrono::milliseconds(50),
                       std::chrono::milliseconds(int64_t(std::ceil(1000 / tick_rate_))))),
      units_per_second_(uint64_t(std::llround(tick_rate_ * 1000))), recording_(std::move(setup)),
      shown_(std::make_unique<Shown>())
{
    controls_ = controls_for(panel_);
    clock_reads_ = reads_clock(panel_);
    clock_units_ = uint64_t(host_clock(panel_.host())) * units_per_second_;
    clock_noted_ = clock_seconds();
    texts_ = all_texts(panel_);
    options_ = gaugehost::snapshot_options(panel_, snapshot_scale);
    for (int scale = 0; scale <= max_zoom; ++scale)
        zoom_options_.push_back(gaugehost::snapshot_options(panel_, std::max(scale, 1)));

    render::View view;
    panel_.view(view);
    render::Image image;
    std::vector<uint8_t> png;
    if (render::draw(view, options_, image, map_error_) && render::encode_png(image, png, map_error_)) {
        map_picture(image, map_);
        shown_->png = std::make_shared<const std::vector<uint8_t>>(std::move(png));
        shown_->png_view = keep(std::move(view));
    } else {
        shown_->draw_error = map_error_;
    }
    publish();
    panel_thread_ = std::thread(&Live::panel_loop, this);
    picture_thread_ = std::thread(&Live::picture_loop, this);
}

Live::~Live()
{
    stop();
    watch_.reset();
    picture_thread_.join();
    panel_thread_.join();
}

void Live::limit_waits(std::chrono::milliseconds budget)
{
    std::lock_guard<std::mutex> lock(shown_->mutex);
    waits_ = budget;
}

void Live::follow_recording(RecordingFollower follower)
{
    std::lock_guard<std::timed_mutex> lock(panel_mutex_);
    follower_ = std::move(follower);
    followed_lines_ = recording_.lines();
    followed_ticks_ = recording_.pending_ticks();
}

void Live::tell_follower()
{
    if (!follower_ ||
        (recording_.lines() == followed_lines_ && recording_.pending_ticks() == followed_ticks_))
        return;
    std::vector<std::string> lines = recording_.lines_from(followed_lines_);
    followed_lines_ = recording_.lines();
    followed_ticks_ = recording_.pending_ticks();
    follower_(std::move(lines), followed_ticks_);
}

int Live::clock_seconds() const
{
    return int(clock_units_ / units_per_second_);
}

namespace {

struct ClockPart {
    uint32_t token;
    int value;
};

/* The host's three clock variables for a second of the day. */
std::array<ClockPart, 3> clock_parts(int seconds)
{
    return { { { VAR_CLOCK_HOUR, seconds / 3600 },
               { VAR_CLOCK_MINUTE, seconds / 60 % 60 },
               { VAR_CLOCK_SECOND, seconds % 60 } } };
}

} // namespace

bool Live::clock_differs() const
{
    for (const ClockPart& part : clock_parts(clock_seconds()))
        if (panel_.host().var(part.token) != part.value)
            return true;
    return false;
}

void Live::apply_clock(std::vector<gaugehost::Command>& commands)
{
    panel::Host& host = panel_.host();
    for (const ClockPart& part : clock_parts(clock_seconds())) {
        if (host.var(part.token) == part.value)
            continue;
        host.set_var(part.token, part.value);
        commands.push_back(
            { .kind = gaugehost::CommandKind::set, .token = part.token, .value = double(part.value) });
    }
}

void Live::note_changes()
{
    std::vector<std::vector<std::string>> texts = all_texts(panel_);
    if (texts != texts_) {
        texts_ = std::move(texts);
        ++picture_version_;
        ++changes_;
    }
    if (clock_reads_ && clock_seconds() != clock_noted_) {
        clock_noted_ = clock_seconds();
        ++changes_;
    }
}

void Live::advance()
{
    ++ticks_;
    if (clock_reads_ && clock_speed_ > 0) {
        clock_units_ = (clock_units_ + 1000 * uint64_t(clock_speed_)) % (seconds_per_day * units_per_second_);
        if (clock_differs()) {
            recording_.settle(panel_);
            std::vector<gaugehost::Command> commands;
            apply_clock(commands);
            recording_.add(commands);
        }
    }
    panel_.tick(1);
    recording_.ticked();
    note_changes();
}

void Live::change(std::vector<gaugehost::Command> commands)
{
    panel_.cycle();
    commands.push_back({ .kind = gaugehost::CommandKind::cycle });
    recording_.add(commands);
    ++changes_;
    note_changes();
}

/*
 * What the page shows, from the panel's thread after each tick and change, and the view of a new
 * picture for the drawing thread (the view is plain data: drawing it touches no module).
 */
void Live::publish()
{
    State state;
    state.changes = changes_;
    state.picture_due = picture_version_;
    state.ticks = ticks_;
    state.tick_rate = tick_rate_;
    state.paused = paused_;
    state.clock_speed = clock_speed_;
    state.clock_seconds = clock_seconds();
    state.clock_shown = clock_reads_;
    for (size_t i = 0; i < panel_.size(); ++i)
        if (panel_.gauge(i).shown)
            state.gauges.push_back(gauge_state(panel_.gauge(i), texts_[i]));
    state.controls = controls_;
    for (const panel::Variable* control : controls_)
        state.values.push_back(panel_.host().var(control->token));
    state.cursors = panel_.cursor_boxes();
    state.map = map_;
    state.recorded_lines = recording_.lines();
    state.recording_full = recording_.full();
    state.recording_checks = recording_.checking();
    state.recording_marks = recording_.marks();
    state.name = name_;
    state.reloads = reloads_;
    std::shared_ptr<const KeptView> view;
    const bool draw = picture_version_ != drawn_asked_;
    if (draw) {
        render::View made;
        panel_.view(made);
        view = keep(std::move(made));
        drawn_asked_ = picture_version_;
    }

    Shown& shown = *shown_;
    std::lock_guard<std::mutex> lock(shown.mutex);
    state.picture = shown.png_version;
    state.changes += shown.encodes;
    const bool changed = state.changes != shown.state.changes || state.paused != shown.state.paused;
    shown.state = std::move(state);
    if (changed)
        shown.changed.notify_all();
    if (draw) {
        shown.view = std::move(view);
        shown.view_version = picture_version_;
        shown.draw_pending = true;
        shown.draw_wanted.notify_all();
    }
}

/*
 * The panel's thread: the jobs in the order they came, and between them the ticks when ticking in
 * real time. Ticks follow a steady clock: tick k is due at start + k / rate, so a late tick never
 * pushes the ones after it back; after a stall of more than a second (a suspended machine) the
 * schedule starts again from now rather than running the missed ticks in a burst.
 */
void Live::panel_loop()
{
    using clock = std::chrono::steady_clock;
    Shown& shown = *shown_;
    const std::chrono::duration<double> period(1.0 / tick_rate_);
    std::unique_lock<std::mutex> lock(shown.mutex);
    shown.probe = platform::probe_this_thread();
    clock::time_point start;
    uint64_t k = 0;
    bool started = false;
    auto in_module = [&](const std::function<void()>& work) {
        shown.busy_since.store(steady_now());
        lock.unlock();
        std::string failure;
        {
            std::lock_guard<std::timed_mutex> panel_lock(panel_mutex_);
            work();
            publish();
            tell_follower();
            failure = panel_.host().take_failure();
        }
        shown.busy_since.store(0);
        lock.lock();
        if (!failure.empty() && shown.host_failure.empty())
            shown.host_failure = std::move(failure);
    };
    while (!shown.stopping) {
        if (!shown.jobs.empty()) {
            const std::shared_ptr<Job> job = shown.jobs.front();
            shown.jobs.pop_front();
            shown.job_count.store(shown.jobs.size());
            job->stage = Job::Stage::running;
            bool made = false;
            std::string error;
            in_module([&] { made = job->work(error); });
            job->made = made;
            job->error = std::move(error);
            job->stage = Job::Stage::done;
            shown.jobs_changed.notify_all();
            lock.unlock();
            spin_until([&] { return shown.job_count.load() > 0; });
            lock.lock();
            continue;
        }
        if (!shown.ticking) {
            shown.jobs_changed.wait(lock);
            continue;
        }
        if (!started) {
            start = clock::now();
            started = true;
        }
        const clock::time_point due =
            start + std::chrono::duration_cast<clock::duration>(period * double(k + 1));
        if (clock::now() < due) {
            shown.jobs_changed.wait_until(lock, due);
            continue;
        }
        ++k;
        if (clock::now() - due > std::chrono::seconds(1)) {
            start = clock::now();
            k = 0;
        }
        in_module([&] {
            if (!paused_)
                advance();
        });
    }
    platform::release_probe(shown.probe);
    shown.panel_ended = true;
    shown.jobs_changed.notify_all();
}

/* The drawing thread: the newest view asked for, drawn and encoded once, then shared. */
void Live::picture_loop()
{
    Shown& shown = *shown_;
    std::unique_lock<std::mutex> lock(shown.mutex);
    while (true) {
        shown.draw_wanted.wait(lock, [&] { return shown.stopping || shown.draw_pending; });
        if (shown.stopping)
            return;
        const std::shared_ptr<const KeptView> view = std::move(shown.view);
        const uint64_t version = shown.view_version;
        const int scale = shown.live_scale;
        shown.draw_pending = false;
        lock.unlock();
        render::Image image;
        std::vector<uint8_t> png;
        std::string error;
        const bool drawn = render::draw(view->view, zoom_options_[size_t(scale)], image, error) &&
                           render::encode_png(image, png, error);
        lock.lock();
        /* A view that cannot be drawn leaves the picture before it; the first one was drawn. */
        if (drawn && version > shown.png_version) {
            shown.png = std::make_shared<const std::vector<uint8_t>>(std::move(png));
            shown.png_version = version;
            shown.png_view = view;
            shown.png_scale = scale;
            ++shown.encodes;
            shown.state.picture = version;
            ++shown.state.changes;
            shown.changed.notify_all();
        }
    }
}

void Live::queue(std::function<bool(std::string&)> work)
{
    Shown& shown = *shown_;
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::lock_guard<std::mutex> lock(shown.mutex);
    if (shown.stopping)
        return;
    shown.jobs.push_back(job);
    shown.job_count.store(shown.jobs.size());
    shown.jobs_changed.notify_all();
}

bool Live::watch_modules(std::string& error)
{
    std::vector<ModuleWatch::File> files;
    {
        std::lock_guard<std::timed_mutex> lock(panel_mutex_);
        for (size_t i = 0; i < panel_.size(); ++i)
            if (!panel_.gauge(i).path.empty())
                files.push_back({ .gauge = i, .name = panel_.gauge(i).name, .path = panel_.gauge(i).path });
    }
    auto watch =
        std::make_unique<ModuleWatch>(std::move(files), [this](size_t index, const std::string& problem) {
            queue([this, index, problem](std::string&) {
                reload(index, problem);
                return true;
            });
        });
    if (!watch->start(error))
        return false;
    watch_ = std::move(watch);
    return true;
}

void Live::reload(size_t index, const std::string& problem)
{
    ReloadNote note{ .gauge = panel_.gauge(index).name,
                     .at = wall_time(),
                     .error = problem.empty() ? "" : problem + "; the module loaded before runs on" };
    if (note.error.empty()) {
        recording_.settle(panel_);
        if (panel_.reload(index, note.error)) {
            change({ { .kind = gaugehost::CommandKind::reload, .gauge = note.gauge } });
        } else {
            /* Past the check, the loader refused it (or the old library stayed): nothing runs now. */
            note.error += "; the gauge is off the panel until its file loads";
            note_changes();
        }
        /* A new face shows even where the texts are the same. */
        ++picture_version_;
    }
    std::erase_if(reloads_, [&](const ReloadNote& known) { return known.gauge == note.gauge; });
    reloads_.push_back(std::move(note));
    ++changes_;
}

bool Live::on_panel(std::function<bool(std::string&)> work, std::string& error)
{
    Shown& shown = *shown_;
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::unique_lock<std::mutex> lock(shown.mutex);
    if (shown.stopping) {
        error = "the server is stopping";
        return false;
    }
    shown.jobs.push_back(job);
    shown.job_count.store(shown.jobs.size());
    shown.jobs_changed.notify_all();
    const std::chrono::milliseconds wait = waits_;
    lock.unlock();
    spin_until([&] { return job->stage == Job::Stage::done; });
    lock.lock();
    shown.jobs_changed.wait_for(lock, wait, [&] { return job->stage == Job::Stage::done; });
    if (job->stage == Job::Stage::done) {
        error = job->error;
        return job->made;
    }
    const std::string waited = std::to_string(wait.count()) + " ms";
    if (job->stage == Job::Stage::waiting) {
        shown.jobs.erase(std::find(shown.jobs.begin(), shown.jobs.end(), job));
        shown.job_count.store(shown.jobs.size());
        error = std::string(busy_text) + "a gauge's code has not returned for " + waited +
                "; the change was not made";
    } else {
        error = std::string(busy_text) + "the change did not finish within " + waited +
                ": a gauge's code has not returned";
    }
    return false;
}

void Live::tick()
{
    std::string error;
    on_panel(
        [this](std::string&) {
            if (!paused_)
                advance();
            return true;
        },
        error);
}

void Live::tick_in_real_time()
{
    std::lock_guard<std::mutex> lock(shown_->mutex);
    shown_->ticking = true;
    shown_->jobs_changed.notify_all();
}

bool Live::set_variable(const std::string& name, double value, std::string& error)
{
    const panel::Variable* found = panel::find_variable(name);
    if (!found || found->token == 0) {
        error = "unknown variable " + panel::quote(name) + " (gaugehost --vars lists the names)";
        return false;
    }
    if (found->control == panel::ControlKind::clock) {
        error = std::string(found->name) + " follows the simulator clock: set the clock's time instead";
        return false;
    }
    if (found->token == VAR_TICK18) {
        error = "TICK18 is the host's tick counter, which the ticks advance: it is not set";
        return false;
    }
    if (std::isnan(value)) {
        error = "a variable's value is a number, not nan";
        return false;
    }
    const uint32_t token = found->token;
    return on_panel(
        [this, token, value](std::string&) {
            recording_.settle(panel_);
            panel_.host().set_var(token, value);
            change({ { .kind = gaugehost::CommandKind::set, .token = token, .value = value } });
            return true;
        },
        error);
}

bool Live::click(double x, double y, std::string& error)
{
    const double right = map_.origin_x + map_.width / map_.pixels_per_unit;
    const double bottom = map_.origin_y + map_.height / map_.pixels_per_unit;
    if (!(x >= map_.origin_x && x < right && y >= map_.origin_y && y < bottom)) {
        error = "the point (" + scenario_value(x) + ", " + scenario_value(y) +
                ") is off the panel, which spans (" + scenario_value(map_.origin_x) + ", " +
                scenario_value(map_.origin_y) + ") to (" + scenario_value(right) + ", " +
                scenario_value(bottom) + ")";
        return false;
    }
    return on_panel(
        [this, x, y](std::string&) {
            int face_x = 0, face_y = 0;
            const int index = panel_.gauge_at(x, y, face_x, face_y);
            if (index < 0)
                return true;
            recording_.settle(panel_);
            panel_.click_face(size_t(index), face_x, face_y);
            change({ { .kind = gaugehost::CommandKind::click,
                       .gauge = panel_.gauge(size_t(index)).name,
                       .x = face_x,
                       .y = face_y } });
            return true;
        },
        error);
}

bool Live::set_clock(int seconds, int speed, std::string& error)
{
    if (seconds >= seconds_per_day) {
        error = "a time of day is below 24:00:00";
        return false;
    }
    if (speed >= 0 &&
        std::find(std::begin(clock_speeds), std::end(clock_speeds), speed) == std::end(clock_speeds)) {
        error = "the clock runs at 0 (standing still), 1, 10 or 60 times real time";
        return false;
    }
    if (!clock_reads_) {
        error = "no gauge on this panel reads the simulator clock";
        return false;
    }
    return on_panel(
        [this, seconds, speed](std::string&) {
            if (speed >= 0 && speed != clock_speed_) {
                clock_speed_ = speed;
                ++changes_;
            }
            if (seconds >= 0) {
                clock_units_ = uint64_t(seconds) * units_per_second_;
                recording_.settle(panel_);
                std::vector<gaugehost::Command> commands;
                apply_clock(commands);
                change(std::move(commands));
            }
            return true;
        },
        error);
}

bool Live::pause(bool paused, std::string& error)
{
    return on_panel(
        [this, paused](std::string&) {
            if (paused_ != paused) {
                paused_ = paused;
                ++changes_;
            }
            return true;
        },
        error);
}

bool Live::step(std::string& error)
{
    return on_panel(
        [this](std::string&) {
            if (!paused_) {
                paused_ = true;
                ++changes_;
            }
            advance();
            return true;
        },
        error);
}

bool Live::arrange(std::vector<Arranged> gauges, std::string& error)
{
    return on_panel(
        [this, gauges = std::move(gauges)](std::string& why) {
            std::vector<size_t> indexes;
            bool shows_change = false;
            for (const Arranged& arranged : gauges) {
                const int index = panel_.find(arranged.name);
                if (index < 0) {
                    why = "the panel has no gauge " + panel::quote(arranged.name);
                    return false;
                }
                indexes.push_back(size_t(index));
                shows_change = shows_change || panel_.gauge(size_t(index)).shown != arranged.shown;
            }
            /* The texts before a kill or an install are the recording's, as before any change. */
            if (shows_change)
                recording_.settle(panel_);
            bool moved = false;
            std::vector<gaugehost::Command> commands;
            for (size_t i = 0; i < gauges.size(); ++i) {
                panel::PanelGauge& gauge = panel_.gauge(indexes[i]);
                const panel::Box& box = gauges[i].box;
                if (gauge.box.x != box.x || gauge.box.y != box.y || gauge.box.width != box.width ||
                    gauge.box.height != box.height) {
                    gauge.box = box;
                    moved = true;
                }
                if (gauge.shown == gauges[i].shown)
                    continue;
                if (gauges[i].shown)
                    panel_.install(indexes[i]);
                else
                    panel_.kill(indexes[i]);
                commands.push_back({ .kind = gauges[i].shown ? gaugehost::CommandKind::install
                                                             : gaugehost::CommandKind::kill,
                                     .gauge = gauge.name });
            }
            if (!commands.empty())
                change(std::move(commands));
            if (moved) {
                ++picture_version_;
                ++changes_;
            }
            return true;
        },
        error);
}

bool Live::run_ticks(uint64_t count, int until, std::chrono::milliseconds limit, TickRun& made_run,
                     std::string& error)
{
    made_run = {};
    const auto give_up = std::chrono::steady_clock::now() + limit;
    if (until >= seconds_per_day) {
        error = "a time of day is below 24:00:00";
        return false;
    }
    if (until >= 0 && !clock_reads_) {
        error = "no gauge on this panel reads the simulator clock";
        return false;
    }
    /* Shared with the slices: a slice the wait gave up on may still run after this returns. */
    struct Run {
        std::atomic<uint64_t> ran{ 0 };
        std::atomic<bool> done{ false };
        uint64_t most = 0;
    };
    const auto run = std::make_shared<Run>();
    run->most = count;
    while (!run->done.load()) {
        const bool made = on_panel(
            [this, run, until](std::string& why) {
                if (until >= 0 && run->most == 0) {
                    if (clock_speed_ == 0) {
                        why = "the simulator clock stands still: give it a speed to run it to a time";
                        return false;
                    }
                    /* A day at the clock's speed, and the tick that reaches the second. */
                    run->most = seconds_per_day * units_per_second_ / (1000 * uint64_t(clock_speed_)) + 2;
                }
                if (!paused_) {
                    paused_ = true;
                    ++changes_;
                }
                const auto end = std::chrono::steady_clock::now() + tick_slice;
                /* How far the clock is from the second asked for: a tick at a fast speed passes
                 * over seconds, and the run stops at the tick that reaches or passes it. */
                const uint64_t day = seconds_per_day * units_per_second_;
                const auto left = [&] {
                    return (uint64_t(until) * units_per_second_ + day - clock_units_) % day;
                };
                uint64_t before = until >= 0 ? left() : 0;
                for (;;) {
                    if (until >= 0) {
                        const uint64_t now = left();
                        if (clock_seconds() == until || now > before)
                            break;
                        before = now;
                    }
                    if (run->ran.load() == run->most) {
                        if (until >= 0) {
                            why = "the simulator clock did not reach " + time_of_day(until);
                            return false;
                        }
                        break;
                    }
                    advance();
                    run->ran.fetch_add(1);
                    if (std::chrono::steady_clock::now() >= end)
                        return true;
                }
                run->done.store(true);
                return true;
            },
            error);
        made_run.ran = run->ran.load();
        if (!made)
            return false;
        if (!run->done.load() && std::chrono::steady_clock::now() >= give_up)
            return true;
    }
    made_run.done = true;
    return true;
}

bool Live::record(Record action, const std::string& note, std::string& error)
{
    return on_panel(
        [this, action, note](std::string&) {
            if (action == Record::start || action == Record::stop)
                recording_.check(action == Record::start, panel_);
            else if (action == Record::clear)
                followed_lines_ = recording_.clear(panel_, followed_lines_);
            else
                recording_.mark(note, panel_);
            ++changes_;
            return true;
        },
        error);
}

State Live::state() const
{
    std::lock_guard<std::mutex> lock(shown_->mutex);
    return shown_->state;
}

std::shared_ptr<const std::vector<uint8_t>> Live::picture(uint64_t& version) const
{
    std::lock_guard<std::mutex> lock(shown_->mutex);
    version = shown_->png_version;
    return shown_->png;
}

std::shared_ptr<const std::vector<uint8_t>> Live::picture_at(int scale, uint64_t& version,
                                                             std::string& error) const
{
    std::shared_ptr<const KeptView> view;
    {
        std::lock_guard<std::mutex> lock(shown_->mutex);
        shown_->live_scale = scale;
        version = shown_->png_version;
        if (shown_->png && shown_->png_scale == scale)
            return shown_->png;
        view = shown_->png_view;
        const Shown::Zoomed& zoomed = shown_->zoomed[size_t(scale)];
        if (zoomed.png && zoomed.version == version)
            return zoomed.png;
        if (!view) {
            error = shown_->draw_error;
            return nullptr;
        }
    }
    render::Image image;
    std::vector<uint8_t> png;
    if (!render::draw(view->view, zoom_options_[size_t(scale)], image, error) ||
        !render::encode_png(image, png, error))
        return nullptr;
    auto made = std::make_shared<const std::vector<uint8_t>>(std::move(png));
    std::lock_guard<std::mutex> lock(shown_->mutex);
    Shown::Zoomed& zoomed = shown_->zoomed[size_t(scale)];
    if (version >= zoomed.version)
        zoomed = { .version = version, .png = made };
    return made;
}

bool Live::drawable(std::string& error) const
{
    std::lock_guard<std::mutex> lock(shown_->mutex);
    error = shown_->draw_error;
    return shown_->png != nullptr;
}

bool Live::recording(std::string& text, std::string& error) const
{
    std::chrono::milliseconds wait;
    {
        std::lock_guard<std::mutex> lock(shown_->mutex);
        wait = waits_;
    }
    std::unique_lock<std::timed_mutex> lock(panel_mutex_, wait);
    if (!lock.owns_lock()) {
        error = std::string(busy_text) + "a gauge's code has not returned for " +
                std::to_string(wait.count()) + " ms";
        return false;
    }
    text = recording_.text(panel_);
    return true;
}

Live::Wait Live::wait_change(uint64_t& seen, std::chrono::milliseconds timeout)
{
    Shown& shown = *shown_;
    std::unique_lock<std::mutex> lock(shown.mutex);
    shown.changed.wait_for(lock, timeout, [&] { return shown.stopping || shown.state.changes != seen; });
    if (shown.stopping)
        return Wait::stopped;
    if (shown.state.changes == seen)
        return Wait::quiet;
    seen = shown.state.changes;
    return Wait::changed;
}

void Live::stop()
{
    Shown& shown = *shown_;
    std::lock_guard<std::mutex> lock(shown.mutex);
    shown.stopping = true;
    shown.changed.notify_all();
    shown.jobs_changed.notify_all();
    shown.draw_wanted.notify_all();
}

bool Live::stopped() const
{
    std::lock_guard<std::mutex> lock(shown_->mutex);
    return shown_->stopping;
}

std::string Live::hung_call(std::chrono::milliseconds limit) const
{
    Shown& shown = *shown_;
    const int64_t since = shown.busy_since.load();
    if (since == 0 || steady_now() - since < std::chrono::nanoseconds(limit).count())
        return {};
    /* The thread is inside module code and stays there while it is probed: the note of its call
     * and the instruction it runs name the place as a fault report would. */
    const platform::Fault fault{
        .signal = "no return",
        .instruction = platform::instruction_now(shown.probe),
        .address = 0,
    };
    char report[1024];
    const size_t length = panel::describe_fault(fault, report, sizeof report);
    if (length == 0 || shown.busy_since.load() != since)
        return {};
    std::string text(report, length);
    const std::string fault_in = ": fault in ";
    if (const size_t at = text.find(fault_in); at != std::string::npos)
        text.replace(at, fault_in.size(), ": hung in ");
    const double ran = double(steady_now() - since) / 1e9;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " for %.1f s", ran);
    if (const size_t end = text.rfind(')'); end != std::string::npos)
        text.insert(end, seconds);
    return text;
}

std::string Live::host_failure() const
{
    std::lock_guard<std::mutex> lock(shown_->mutex);
    return shown_->host_failure;
}

bool Live::finish(std::chrono::milliseconds timeout, std::string& report)
{
    stop();
    Shown& shown = *shown_;
    std::unique_lock<std::mutex> lock(shown.mutex);
    if (shown.jobs_changed.wait_for(lock, timeout, [&] { return shown.panel_ended; }))
        return true;
    lock.unlock();
    report = hung_call(std::chrono::milliseconds(0));
    if (report.empty())
        report = "the panel's thread did not end within " + std::to_string(timeout.count()) + " ms\n";
    return false;
}

} // namespace serve
