/*
 * The live panel. The simulator clock is kept in whole units of 1/(1000 x tick rate) of a second,
 * so that a tick adds exactly 1000 x speed of them and the clock neither drifts from the ticks nor
 * rounds differently from one day to the next.
 */
#include "live.h"

#include "render.h"
#include "numbers.h"
#include "scenario.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace serve {

namespace {

/* The picture is the one a scenario's `snapshot` writes at its default scale. */
constexpr int snapshot_scale = 2;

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

/* Where the renderer put the panel's design units in the picture. */
void map_picture(const render::Image& image, PictureMap& map)
{
    map.pixels_per_unit = image.pixels_per_unit;
    map.width = image.width;
    map.height = image.height;
    map.origin_x = image.origin_x;
    map.origin_y = image.origin_y;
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

Live::Live(panel::Panel& panel, std::vector<std::string> setup, double tick_rate)
    : panel_(panel), tick_rate_(held_rate(tick_rate)),
      units_per_second_(uint64_t(std::llround(tick_rate_ * 1000))), recording_(std::move(setup))
{
    controls_ = controls_for(panel_);
    clock_reads_ = reads_clock(panel_);
    clock_units_ = uint64_t(host_clock(panel_.host())) * units_per_second_;
    clock_noted_ = clock_seconds();
    texts_ = all_texts(panel_);

    render::View view;
    panel_.view(view);
    render::Image image;
    if (render::draw(view, gaugehost::snapshot_options(panel_, snapshot_scale), image, map_error_))
        map_picture(image, map_);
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
    bool changed = false;
    std::vector<std::vector<std::string>> texts = all_texts(panel_);
    if (texts != texts_) {
        texts_ = std::move(texts);
        ++picture_version_;
        changed = true;
    }
    if (clock_reads_ && clock_seconds() != clock_noted_) {
        clock_noted_ = clock_seconds();
        changed = true;
    }
    if (changed) {
        ++changes_;
        changed_.notify_all();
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
    changed_.notify_all();
}

void Live::tick()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_ || stopping_)
        return;
    advance();
}

bool Live::set_variable(const std::string& name, double value, std::string& error)
{
    const panel::Variable* found = panel::find_variable(name);
    if (!found) {
        error = "unknown variable \"" + name + "\" (gaugehost --vars lists the names)";
        return false;
    }
    if (found->control == panel::ControlKind::clock) {
        error = std::string(found->name) + " follows the simulator clock: set the clock's time instead";
        return false;
    }
    /* One NaN for every NaN, so that the replay's reading of "nan" gives the very value set. */
    if (std::isnan(value))
        value = std::numeric_limits<double>::quiet_NaN();
    std::lock_guard<std::mutex> lock(mutex_);
    recording_.settle(panel_);
    panel_.host().set_var(found->token, value);
    change({ { .kind = gaugehost::CommandKind::set, .token = found->token, .value = value } });
    return true;
}

bool Live::click(double x, double y, std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const double right = map_.origin_x + map_.width / map_.pixels_per_unit;
    const double bottom = map_.origin_y + map_.height / map_.pixels_per_unit;
    if (!(x >= map_.origin_x && x < right && y >= map_.origin_y && y < bottom)) {
        error = "the point (" + scenario_value(x) + ", " + scenario_value(y) +
                ") is off the panel, which spans (" + scenario_value(map_.origin_x) + ", " +
                scenario_value(map_.origin_y) + ") to (" + scenario_value(right) + ", " +
                scenario_value(bottom) + ")";
        return false;
    }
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (!clock_reads_) {
        error = "no gauge on this panel reads the simulator clock";
        return false;
    }
    if (speed >= 0 && speed != clock_speed_) {
        clock_speed_ = speed;
        ++changes_;
        changed_.notify_all();
    }
    if (seconds >= 0) {
        clock_units_ = uint64_t(seconds) * units_per_second_;
        recording_.settle(panel_);
        std::vector<gaugehost::Command> commands;
        apply_clock(commands);
        change(std::move(commands));
    }
    return true;
}

void Live::pause(bool paused)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_ == paused)
        return;
    paused_ = paused;
    ++changes_;
    changed_.notify_all();
}

void Live::step()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!paused_) {
        paused_ = true;
        ++changes_;
        changed_.notify_all();
    }
    advance();
}

State Live::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    State state;
    state.changes = changes_;
    state.picture = picture_version_;
    state.ticks = ticks_;
    state.tick_rate = tick_rate_;
    state.paused = paused_;
    state.clock_speed = clock_speed_;
    state.clock_seconds = clock_seconds();
    state.clock_shown = clock_reads_;
    for (size_t i = 0; i < panel_.size(); ++i)
        if (panel_.gauge(i).shown)
            state.gauges.push_back({ panel_.gauge(i).name, texts_[i], panel_.gauge(i).box });
    state.controls = controls_;
    for (const panel::Variable* control : controls_)
        state.values.push_back(panel_.host().var(control->token));
    state.cursors = panel_.cursor_boxes();
    state.map = map_;
    state.recorded_lines = recording_.lines();
    state.recording_full = recording_.full();
    return state;
}

bool Live::picture(std::vector<uint8_t>& png, uint64_t& version, std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (png_version_ != picture_version_) {
        render::View view;
        panel_.view(view);
        render::Image image;
        if (!render::draw(view, gaugehost::snapshot_options(panel_, snapshot_scale), image, error) ||
            !render::encode_png(image, png_, error)) {
            png_version_ = ~uint64_t(0);
            return false;
        }
        png_version_ = picture_version_;
    }
    png = png_;
    version = png_version_;
    return true;
}

std::string Live::recording() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recording_.text(panel_);
}

Live::Wait Live::wait_change(uint64_t& seen, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return stopping_ || changes_ != seen; });
    if (stopping_)
        return Wait::stopped;
    if (changes_ == seen)
        return Wait::quiet;
    seen = changes_;
    return Wait::changed;
}

void Live::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

bool Live::stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

} // namespace serve
