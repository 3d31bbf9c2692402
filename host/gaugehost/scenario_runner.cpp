/*
 * The scenario runner: a checked scenario carried out on a panel, line by line. What a load, a
 * tick, a cycle and a click do is the panel's; the runner turns lines into calls on it, counts the
 * expectations and prints.
 */
#include "scenario_runner.h"
#include "panel_window.h"
#include "render.h"
#include "scenario_commands.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <system_error>

namespace gaugehost {

// Carries out a scenario's commands in order: each is looked up by its kind with command_rule,
// whose run ends in one of the run_command functions below, and these reach the panel, the options
// and the output through this class. A handler returns false only through host_failure, which
// stops the run; a missed expectation is counted and the run goes on. The class holds references,
// so the scenario, options, streams and panel must outlive it.
class Runner {
public:
    Runner(const Scenario& scenario, const RunOptions& options, std::ostream& out, std::ostream& err,
           panel::Panel& panel)
        : scenario_(scenario), options_(options), out_(out), err_(err), panel_(panel)
    {
    }

    // Returns 2 when a command fails, without the summary line, 1 when the run got to its end with
    // a missed expectation and 0 otherwise.
    int run()
    {
        // Variables are cleared before the first command, so that only what this scenario sets is
        // seen by its gauges.
        panel_.host().clear_vars();
        for (const Command& command : scenario_.commands)
            if (!command_rule(command.kind).run(*this, command))
                return 2;
        out_ << passed_ << " passed, " << failed_ << " failed\n";
        return failed_ ? 1 : 0;
    }

    panel::Panel& panel() { return panel_; }
    const RunOptions& options() const { return options_; }
    std::ostream& out() { return out_; }

    /* The panel's index of a gauge the reader let the line name, so one loaded by then. */
    size_t gauge(const std::string& name) const
    {
        // A name not found means that the reader's check and the panel disagree, which no message
        // to the user could mend, hence the abort. The test also keeps a negative index from
        // becoming a huge size_t.
        const int index = panel_.find(name);
        if (index < 0)
            std::abort();
        return size_t(index);
    }

    /* Ends the run with a message on the error stream; always false. */
    bool host_failure(const Command& command, const std::string& message)
    {
        err_ << scenario_.file << ":" << command.line << ": " << message << "\n";
        return false;
    }

    /* A line on the error stream that does not end the run. */
    void note(const Command& command, const std::string& message)
    {
        err_ << scenario_.file << ":" << command.line << ": " << message << "\n";
    }

    // The comparison is exact, text against text. The runner's own counts feed the summary and the
    // exit code; the caller's tally, which may be null, gets the same counts and the details of
    // each failure.
    void expectation(const Command& command, const std::string& actual)
    {
        RunTally* tally = options_.tally;
        if (actual == command.text) {
            ++passed_;
            if (tally)
                ++tally->passed;
            return;
        }
        ++failed_;
        if (tally) {
            ++tally->failed;
            tally->failures.push_back(
                { .line = command.line, .gauge = command.gauge, .expected = command.text, .got = actual });
        }
        out_ << scenario_.file << ":" << command.line << ": " << command.gauge << ": expected "
             << quote(command.text) << ", got " << quote(actual) << "\n";
    }

private:
    const Scenario& scenario_;
    const RunOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    panel::Panel& panel_;
    int passed_ = 0;
    int failed_ = 0;
};

namespace run_command {

bool load(Runner& runner, const Command& command)
{
    const panel::Place place{ .at = command.placed, .x = double(command.x), .y = double(command.y) };
    std::string error;
    const int index = runner.panel().load(command.module, command.gauge, place, error);
    // This result is tested first because its error is printed as it stands; the other failures
    // get the gauge's name put before the reason.
    if (index == panel::Panel::other_gauge)
        return runner.host_failure(command, error);
    if (index < 0)
        return runner.host_failure(command, "cannot load gauge \"" + command.gauge + "\": " + error);
    if (runner.options().verbose)
        runner.note(command, "gauge " + quote(command.gauge) + " loaded from " + quote(command.module) +
                                 (command.text.empty() ? "" : " (" + command.text + ")"));
    return true;
}

// The command must carry its window, which is dereferenced unchecked; command.text serves only the
// message.
bool panel(Runner& runner, const Command& command)
{
    std::string error;
    if (!load_window(*command.window, runner.panel(), error))
        return runner.host_failure(command, "cannot load panel " + command.text + ": " + error);
    return true;
}

bool set(Runner& runner, const Command& command)
{
    runner.panel().host().set_var(command.token, command.value);
    return true;
}

bool tick(Runner& runner, const Command& command)
{
    runner.panel().tick(command.count);
    return true;
}

bool cycle(Runner& runner, const Command&)
{
    runner.panel().cycle();
    return true;
}

// The coordinates are on the gauge's own face, while click_panel below gives the panel a point of
// its own and names no gauge.
bool click(Runner& runner, const Command& command)
{
    runner.panel().click_face(runner.gauge(command.gauge), command.x, command.y);
    return true;
}

bool click_panel(Runner& runner, const Command& command)
{
    runner.panel().click(command.panel_x, command.panel_y);
    return true;
}

bool kill(Runner& runner, const Command& command)
{
    runner.panel().kill(runner.gauge(command.gauge));
    return true;
}

bool install(Runner& runner, const Command& command)
{
    runner.panel().install(runner.gauge(command.gauge));
    return true;
}

bool reload(Runner& runner, const Command& command)
{
    std::string error;
    if (!runner.panel().reload(runner.gauge(command.gauge), error))
        return runner.host_failure(command, "cannot reload gauge " + quote(command.gauge) + ": " + error);
    return true;
}

// Returns true even when the text differs, so that later lines still run and one run shows all the
// misses.
bool expect(Runner& runner, const Command& command)
{
    runner.expectation(command, runner.panel().text(runner.gauge(command.gauge)));
    return true;
}

// Lists the shown gauges in the panel's index order, on the output stream rather than the error
// stream.
bool print(Runner& runner, const Command&)
{
    const panel::Panel& panel = runner.panel();
    for (size_t i = 0; i < panel.size(); ++i)
        if (panel.gauge(i).shown)
            runner.out() << panel.gauge(i).name << " " << quote(panel.text(i)) << "\n";
    return true;
}

bool snapshot(Runner& runner, const Command& command)
{
    render::View view;
    runner.panel().view(view);
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(command.text).parent_path();
    // A bare file name has no parent and needs no folder made. The error code is not looked at: if
    // the folder is still missing, write_png fails and its reason ends the run.
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    std::string error;
    if (!render::write_png(command.text, view, snapshot_options(runner.panel(), runner.options().scale),
                           error))
        return runner.host_failure(command, "snapshot " + command.text + ": " + error);
    return true;
}

} // namespace run_command

// Brings a panel to the state the scenario gives it before its first tick: loads, sets, clicks and
// the like are carried out, while lines that only check or show something are passed over. On
// failure the error holds the message with its file and line, and the panel keeps what was done so
// far.
bool set_up_scenario(const Scenario& scenario, panel::Panel& panel, std::string& error)
{
    // Both streams are local: what goes to out is dropped, and err is read back for the reason of
    // a failure.
    std::ostringstream out, err;
    const RunOptions options;
    Runner runner(scenario, options, out, err, panel);
    panel.host().clear_vars();
    for (const Command& command : scenario.commands) {
        if (command.kind == CommandKind::tick)
            break;
        if (command.kind == CommandKind::expect || command.kind == CommandKind::print ||
            command.kind == CommandKind::snapshot)
            continue;
        if (!command_rule(command.kind).run(runner, command)) {
            // host_failure ends its message with a newline, which the caller's string should not
            // have.
            error = err.str();
            while (!error.empty() && error.back() == '\n')
                error.pop_back();
            return false;
        }
    }
    return true;
}

// A panel with a window is drawn larger, one without is drawn at its own size and its pixels
// enlarged. For a scale of 2 that is scale 2 and enlarge 1 in the first case, scale 1 and enlarge
// 2 in the second.
render::Options snapshot_options(const panel::Panel& panel, int scale)
{
    if (panel.window().width > 0)
        return { .scale = double(scale), .enlarge = 1 };
    return { .scale = 1, .enlarge = scale };
}

int run_scenario(const Scenario& scenario, const RunOptions& options, std::ostream& out, std::ostream& err)
{
    /* Nothing reads the record of calls here, and a long run must not grow it. */
    const panel::RecordingScope recording(false);
    // Declared after the recording scope, so the panel is both made and destroyed while recording
    // is off.
    panel::Panel panel;
    Runner runner(scenario, options, out, err, panel);
    return runner.run();
}

} // namespace gaugehost
