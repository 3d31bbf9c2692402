/*
 * The session as a scenario. Values are written in the fewest digits that read back as the same
 * double, so a replay sets exactly what the live panel had.
 */
#include "recording.h"

#include "scenario.h"
#include "variables.h"

#include <charconv>
#include <cmath>

namespace serve {

std::string scenario_value(double value)
{
    if (std::isnan(value))
        return "nan";
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string scenario_variable(uint32_t token)
{
    if (const panel::Variable* variable = panel::find_variable(token))
        return variable->name;
    return std::to_string(token);
}

Recording::Recording(std::vector<std::string> setup) : lines_(std::move(setup)) {}

void Recording::flush(const panel::Panel& panel, std::vector<std::string>& into, uint64_t& pending) const
{
    if (pending == 0)
        return;
    while (pending > 0) {
        const uint64_t count = std::min<uint64_t>(pending, gaugehost::max_tick_count);
        into.push_back(count == 1 ? "tick" : "tick " + std::to_string(count));
        pending -= count;
    }
    for (size_t i = 0; i < panel.size(); ++i)
        if (panel.gauge(i).shown)
            into.push_back("expect " + panel.gauge(i).name + " " + panel::quote(panel.text(i)));
}

void Recording::settle(const panel::Panel& panel)
{
    if (!full_)
        flush(panel, lines_, pending_ticks_);
}

void Recording::add(const std::vector<std::string>& lines)
{
    if (full_)
        return;
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    if (lines_.size() >= max_lines) {
        lines_.push_back("# The recording stopped here: the session ran past " + std::to_string(max_lines) +
                         " lines.");
        full_ = true;
    }
}

std::string Recording::text(const panel::Panel& panel) const
{
    std::vector<std::string> tail;
    uint64_t pending = full_ ? 0 : pending_ticks_;
    flush(panel, tail, pending);
    std::string out;
    for (const std::string& line : lines_)
        out += line + "\n";
    for (const std::string& line : tail)
        out += line + "\n";
    return out;
}

} // namespace serve
