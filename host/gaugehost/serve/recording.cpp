/*
 * The session as a scenario. Every line is a command written by the scenario's writer, which puts
 * values in the fewest digits that read back as the same double, so a replay sets exactly what the
 * live panel had.
 */
#include "recording.h"

#include "scenario.h"

#include <algorithm>

namespace serve {

// Builds a replayable scenario as a growing list of text lines. Ticks are merely counted until
// something happens; settle then turns the count into tick lines and expectations, and add appends
// the change that followed. The caller must therefore settle before changing the panel and add
// afterwards, or the expectations would show the texts after the change. check, clear and mark
// settle first for the same reason. Once max_lines is reached, a closing comment is written and
// full_ stops further lines.
Recording::Recording(std::vector<std::string> setup) : lines_(std::move(setup)) {}

void Recording::flush(const panel::Panel& panel, std::vector<std::string>& into, uint64_t& pending) const
{
    // With no tick since the last change nothing is written, expectations included, so changes
    // made in the same tick follow one another directly.
    if (pending == 0)
        return;
    // One tick line holds at most max_tick_count, so a longer wait is split: with a limit of L, 2L
    // + 5 ticks become lines of L, L and 5. The count ends at zero, which resets the caller's
    // variable.
    while (pending > 0) {
        const uint64_t count = std::min<uint64_t>(pending, gaugehost::max_tick_count);
        into.push_back(
            gaugehost::scenario_line({ .kind = gaugehost::CommandKind::tick, .count = uint32_t(count) }));
        pending -= count;
    }
    for (size_t i = 0; i < panel.size() && checking_; ++i)
        if (panel.gauge(i).shown)
            into.push_back(gaugehost::scenario_line({ .kind = gaugehost::CommandKind::expect,
                                                      .gauge = panel.gauge(i).name,
                                                      .text = panel.text(i) }));
}

void Recording::settle(const panel::Panel& panel)
{
    if (!full_)
        flush(panel, lines_, pending_ticks_);
}

void Recording::add(const std::vector<gaugehost::Command>& commands)
{
    if (full_)
        return;
    for (const gaugehost::Command& command : commands)
        lines_.push_back(gaugehost::scenario_line(command));
    // Tested after the whole batch, so the commands of one change stay together even if they run
    // past the limit.
    if (lines_.size() >= max_lines) {
        lines_.push_back("# The recording stopped here: the session ran past " + std::to_string(max_lines) +
                         " lines.");
        full_ = true;
    }
}

void Recording::comment(const std::string& line)
{
    if (full_)
        return;
    lines_.push_back(line);
    if (lines_.size() >= max_lines) {
        lines_.push_back("# The recording stopped here: the session ran past " + std::to_string(max_lines) +
                         " lines.");
        full_ = true;
    }
}

void Recording::check(bool checking, const panel::Panel& panel)
{
    if (checking == checking_)
        return;
    // Must precede the switch: flush reads checking_, and the ticks up to now belong to the old
    // setting.
    settle(panel);
    checking_ = checking;
    comment(checking ? "# Recording again: the texts from here on are checked."
                     : "# Recording stopped: the changes from here on are kept for the replay, their texts "
                       "are not checked.");
}

size_t Recording::clear(const panel::Panel& panel, size_t followed)
{
    settle(panel);
    const auto checked = [](const std::string& line) { return line.rfind("expect ", 0) == 0; };
    // Counted before the erase, while the index still fits the lines: if followed is 5 and two of
    // the first five lines are expectations, it becomes 3.
    followed -= size_t(
        std::count_if(lines_.begin(), lines_.begin() + long(std::min(followed, lines_.size())), checked));
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(), checked), lines_.end());
    comment("# Cleared: the changes above are kept for the replay, their texts are not checked.");
    return followed;
}

void Recording::mark(const std::string& note, const panel::Panel& panel)
{
    settle(panel);
    ++marks_;
    /* One comment line whatever the note holds: a line break or a control byte would end it. */
    std::string line = "# Mark " + std::to_string(marks_);
    if (!note.empty()) {
        line += ": ";
        // The cast keeps UTF-8 text whole: where char is signed, its bytes are negative and would
        // pass as control bytes.
        for (const char c : note)
            line += (unsigned char)c < 0x20 || c == 0x7f ? ' ' : c;
    }
    comment(line);
}

std::string Recording::text(const panel::Panel& panel) const
{
    std::vector<std::string> tail;
    // A copy, so that asking for the text leaves the recording as it was; the lines go to tail for
    // the same reason. Zero when full keeps anything from following the closing comment.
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
