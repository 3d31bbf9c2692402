/*
 * A live session written down as a scenario: the set-up lines it started from, then every change in
 * the order it was made, each after a `tick N` line for the ticks that passed since the one before
 * and an `expect` of every shown gauge's text at that moment, all written by the scenario's one
 * writer. `gaugehost FILE` replays it: the same lines on the same modules give the same texts, so
 * every expectation passes.
 */
#pragma once

#include "panel.h"
#include "scenario.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace serve {

/* A value and a variable as a scenario line writes them. */
using gaugehost::scenario_value;
using gaugehost::scenario_variable;

class Recording {
public:
    /* Lines past this are not kept: the recording says where it stopped. */
    static constexpr size_t max_lines = 200000;

    /* `setup`: the lines it starts from, written already. */
    explicit Recording(std::vector<std::string> setup);

    void ticked() { ++pending_ticks_; }
    /* Before a change is made: the ticks since the last one, and the texts the gauges show now. */
    void settle(const panel::Panel& panel);
    /* The change's commands, once made. */
    void add(const std::vector<gaugehost::Command>& commands);

    /*
     * Stopped, the changes are still written, since a replay needs every one of them to reach the
     * same state, but the texts are not checked until it is started again.
     */
    void check(bool checking, const panel::Panel& panel);
    /* The texts recorded so far are checked no more; the changes stay, for the same reason.
     * `followed`, an index of the lines, comes back the index of the same line after it. */
    size_t clear(const panel::Panel& panel, size_t followed);
    /* A comment line where the session is now, numbered: "# Mark 2: the clock past midnight". */
    void mark(const std::string& note, const panel::Panel& panel);

    /* The scenario: everything recorded, and the ticks and texts since the last change. */
    std::string text(const panel::Panel& panel) const;

    size_t lines() const { return lines_.size(); }
    /* The lines from the `first` on, as written. */
    std::vector<std::string> lines_from(size_t first) const
    {
        return { lines_.begin() + long(std::min(first, lines_.size())), lines_.end() };
    }
    /* The ticks since the last change, not written yet. */
    uint64_t pending_ticks() const { return pending_ticks_; }
    bool full() const { return full_; }
    bool checking() const { return checking_; }
    size_t marks() const { return marks_; }

private:
    void flush(const panel::Panel& panel, std::vector<std::string>& into, uint64_t& pending) const;
    void comment(const std::string& line);

    std::vector<std::string> lines_;
    uint64_t pending_ticks_ = 0;
    bool full_ = false;
    bool checking_ = true;
    size_t marks_ = 0;
};

} // namespace serve
