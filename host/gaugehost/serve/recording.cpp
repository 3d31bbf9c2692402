/*
 * The session as a scenario. Every line is a command written by the scenario's writer, which puts
 * values in the fewest digits that read back as the same double, so a replay sets exactly what the
 * live panel had.
 */
#include "recording.h"

#include "scenario.h"

#include <algorithm>

namespace serve {

Recording::Recording(std::vector<std::string> setup)
{
    for (const std::string& line : setup)
        push(line);
}

void Recording::push(const std::string& line)
{
    text_.append(line).push_back('\n');
    ends_.push_back(text_.size() - 1);
}

std::vector<std::string> Recording::lines_from(size_t first) const
{
    std::vector<std::string> lines;
    for (size_t i = first; i < ends_.size(); ++i) {
        const size_t start = i ? ends_[i - 1] + 1 : 0;
        lines.push_back(text_.substr(start, ends_[i] - start));
    }
    return lines;
}

void Recording::flush(const panel::Panel& panel, std::vector<std::string>& into, uint64_t& pending) const
{
    if (pending == 0)
        return;
    while (pending > 0) {
        const uint64_t count = std::min<uint64_t>(pending, gaugehost::max_tick_count);
        into.push_back(
            gaugehost::scenario_line({ .kind = gaugehost::CommandKind::tick, .count = uint32_t(count) }));
        pending -= count;
    }
    for (size_t i = 0; i < panel.size(); ++i)
        if (panel.gauge(i).shown)
            into.push_back(gaugehost::scenario_line({ .kind = gaugehost::CommandKind::expect,
                                                      .gauge = panel.gauge(i).name,
                                                      .text = panel.text(i) }));
}

void Recording::settle(const panel::Panel& panel)
{
    if (full_)
        return;
    std::vector<std::string> lines;
    flush(panel, lines, pending_ticks_);
    for (const std::string& line : lines)
        push(line);
}

void Recording::add(const std::vector<gaugehost::Command>& commands)
{
    if (full_)
        return;
    for (const gaugehost::Command& command : commands)
        push(gaugehost::scenario_line(command));
    if (ends_.size() >= max_lines) {
        push("# The recording stopped here: the session ran past " + std::to_string(max_lines) + " lines.");
        full_ = true;
    }
}

std::string Recording::text(const panel::Panel& panel) const
{
    std::vector<std::string> tail;
    uint64_t pending = full_ ? 0 : pending_ticks_;
    flush(panel, tail, pending);
    std::string out = text_;
    for (const std::string& line : tail)
        out += line + "\n";
    return out;
}

} // namespace serve
