/*
 * `gaugehost serve`: sets the panel up from what its command line asked for (read by cli.cpp,
 * before anything listens), and serves it until the user stops it.
 */
#include "serve.h"

#include "cli.h"
#include "editor.h"
#include "files.h"

#include "gauge_registry.h"
#include "inspect.h"
#include "module_files.h"
#include "numbers.h"
#include "panel_config.h"
#include "panel_window.h"
#include "recording.h"
#include "server.h"
#include "stop.h"
#include "worker.h"

#include "platform.h"
#include "process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <ostream>

namespace serve {

namespace {

/* Four parts of one to three digits, each from 0 to 255. */
bool read_ipv4(const std::string& text, bool& loopback)
{
    // Filled part by part and judged only at the end: `loopback` is written once all four parts
    // have passed, so a refused text leaves the caller's value alone.
    int parts[4] = { 0, 0, 0, 0 };
    size_t at = 0;
    for (int& part : parts) {
        // The last part runs to the end of the text instead of to a dot, so in 1.2.3.4.5 it is
        // "4.5", which is no whole number, and the address is refused.
        const size_t dot = &part == &parts[3] ? text.size() : text.find('.', at);
        if (dot == std::string::npos)
            return false;
        const std::string digits = text.substr(at, dot - at);
        // The sign is looked for here because "-0" has the value 0, which the range from 0 to 255
        // would not keep out.
        if (digits.size() > 3 || digits[0] == '-' ||
            hosttext::read_whole(digits, 0, 255, part) != hosttext::Read::ok)
            return false;
        at = dot + 1;
    }
    loopback = parts[0] == 127;
    return true;
}

// Checks the shape of the text rather than parsing its groups: hex digits and colons, then how
// many and how long. A dotted IPv4 tail or a zone after % has characters outside that set and is
// refused.
bool read_ipv6(const std::string& text, bool& loopback)
{
    size_t colons = 0;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':')
            return false;
        colons += c == ':';
    }
    // Eight groups of four digits with seven colons between them make 39 characters, the longest
    // form; the shortest, "::", has two colons.
    if (colons < 2 || colons > 7 || text.size() > 39 || text.find(":::") != std::string::npos)
        return false;
    loopback = text == "::1" || text == "0:0:0:0:0:0:0:1";
    return true;
}

// The host as the printed address needs it, which is not always what the server listens on.
std::string url_host(const std::string& listen)
{
    if (listen == "0.0.0.0")
        return "127.0.0.1";
    if (listen == "::")
        return "[::1]";
    // In a URL a colon starts the port, so an IPv6 address goes in brackets: fe80::1 becomes
    // [fe80::1].
    return listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
}

} // namespace

bool read_address(const std::string& text, bool& loopback)
{
    // No text passes both readers, since IPv4 needs dots and IPv6 refuses them. When both fail,
    // `loopback` was not written: look at it only after true.
    return read_ipv4(text, loopback) || read_ipv6(text, loopback);
}

bool every_gauge(const std::string& modules_dir, gaugehost::Scenario& scenario,
                 std::vector<std::string>& errors)
{
    std::vector<gaugehost::Command> loads;
    for (const gauges::Registered& registered : gauges::registry)
        if (registered.shipped)
            loads.push_back({ .kind = gaugehost::CommandKind::load,
                              .line = int(loads.size() + 1),
                              .gauge = registered.gauge });
    return gaugehost::check_scenario("every gauge", std::move(loads), modules_dir, scenario, errors);
}

bool panel_file(const std::string& file, int window, const std::string& modules_dir,
                gaugehost::Scenario& scenario, std::ostream& err)
{
    /* The file's own messages as check says them, and render's words for a window it lacks. */
    auto resolved = std::make_shared<gaugehost::ResolvedWindow>();
    const gaugehost::PanelWindowRead read =
        gaugehost::read_panel_window(file, { { modules_dir, modules_dir } }, window, *resolved);
    // An empty refusal means that the window was read. Otherwise the file's own messages come
    // first and the refusal closes them.
    if (const std::string refusal = gaugehost::panel_window_refusal(file, window, read); !refusal.empty()) {
        for (const std::string& message : read.messages)
            err << message << "\n";
        err << "gaugehost serve: " << (read.errors ? "nothing served: " : "") << refusal << "\n";
        return false;
    }
    std::vector<std::string> errors;
    // The window already read goes along in the command, and set_up and serve_panel later take the
    // gauges' module paths from it.
    const gaugehost::Command line{
        .kind = gaugehost::CommandKind::panel, .line = 1, .number = window, .text = file, .window = resolved
    };
    if (!gaugehost::check_scenario(file, { line }, modules_dir, scenario, errors)) {
        // The user wrote no scenario, so a place in one would mislead: "a.cfg:1: " is cut from the
        // front of a message, and a message without it is printed as it is.
        const std::string at = file + ":1: ";
        for (const std::string& error : errors)
            err << "gaugehost serve: " << (error.rfind(at, 0) == 0 ? error.substr(at.size()) : error) << "\n";
        return false;
    }
    return true;
}

bool set_up(const gaugehost::Scenario& scenario, panel::Panel& panel, std::vector<std::string>& lines,
            std::string& error)
{
    using gaugehost::CommandKind;
    /* What each gauge reads is learnt from its module before the panel loads it, since learning it
     * runs the gauge. */
    auto learn = [&](const std::string& path, const std::string& gauge) {
        std::vector<uint32_t> tokens;
        std::string why;
        // A module whose variables cannot be learnt does not stop the set-up: `why` is dropped,
        // and whether the gauge loads is decided by set_up_scenario below.
        if (!path.empty() && gaugehost::variables_read(path, tokens, why))
            learn_reads(gauge, std::move(tokens));
    };
    // Goes over the commands before the first tick, both gauges loaded singly and those a panel
    // file's window brings.
    for (const gaugehost::Command& command : scenario.commands) {
        if (command.kind == CommandKind::tick)
            break;
        if (command.kind == CommandKind::load)
            learn(command.module, command.gauge);
        else if (command.kind == CommandKind::panel)
            for (const gaugehost::ResolvedGauge& gauge : command.window->gauges)
                learn(gauge.path, gauge.gauge);
    }
    // On failure `lines` is still as the caller gave it, because the recording's lines are added
    // only after this.
    if (!gaugehost::set_up_scenario(scenario, panel, error))
        return false;
    /*
     * The recording starts from the same commands, its checks left out. Its panel file is named by
     * its absolute path, so that the recording replays wherever it is saved and run from.
     */
    for (const gaugehost::Command& command : scenario.commands) {
        if (command.kind == CommandKind::tick)
            break;
        // A copy, because the checked scenario is const and keeps the path as the user gave it.
        gaugehost::Command written = command;
        if (command.kind == CommandKind::panel)
            written.text = platform::absolute_path(command.text);
        // A command with a repeat of 3 is written as three equal lines, after whatever `lines`
        // already holds.
        if (command.kind != CommandKind::expect && command.kind != CommandKind::print &&
            command.kind != CommandKind::snapshot)
            lines.insert(lines.end(), command.repeat, gaugehost::scenario_line(written));
    }
    return true;
}

int run_serve(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
              std::ostream& err)
{
    // run_cli takes a whole command line, so the word "serve" is put back in front of its
    // arguments.
    std::vector<std::string> line{ "serve" };
    line.insert(line.end(), args.begin(), args.end());
    return gaugehost::run_cli(line, default_modules, out, err);
}

// The set-up is done twice. A panel in this process first shows that the gauges load, that one is
// visible and that the picture can be drawn; it is then dropped, and a worker process is started
// from the same lines. Editor and server come after that, and the address is printed once the port
// is held. A failure on the way returns before the server runs.
int serve_panel(const ServeArguments& arguments, std::ostream& out, std::ostream& err)
{
    const std::string& modules = arguments.modules;
    const int window = arguments.window;
    const ServerOptions options{ .listen = arguments.listen, .port = arguments.port };
    if (bool loopback = false; read_address(options.listen, loopback) && !loopback)
        err << "gaugehost serve: warning: listening on " << options.listen
            << ", beyond this machine: whoever reaches it can change the panel\n";
    std::vector<std::string> files;
    if (!arguments.file.empty())
        files.push_back(arguments.file);
    // The ending alone decides, and its case counts: twin.cfg is a panel file, twin.CFG is read as
    // a scenario.
    const bool is_panel_file =
        !files.empty() && files[0].size() > 4 && files[0].compare(files[0].size() - 4, 4, ".cfg") == 0;
    if (arguments.window_given && !is_panel_file) {
        err << "gaugehost serve: --window names a window of a panel file (PANEL.cfg); a scenario's panel "
               "line names its own\n";
        return 2;
    }
    if (arguments.edit && !is_panel_file) {
        err << "gaugehost serve: --edit edits a panel file (PANEL.cfg), not a scenario or the gauges the "
               "build ships\n";
        return 2;
    }

    gaugehost::Scenario scenario;
    std::string from = "every gauge the build ships";
    if (files.empty()) {
        std::vector<std::string> errors;
        if (!every_gauge(modules, scenario, errors)) {
            for (const std::string& error : errors)
                err << error << "\n";
            return 2;
        }
    } else if (is_panel_file) {
        if (!panel_file(files[0], window, modules, scenario, err))
            return 2;
        /* A comment line of the recording: a control byte of the path must not end it. */
        from = "the window " + std::to_string(window) + " of " + panel::shown_name(files[0]);
    } else {
        const std::string& file = files[0];
        std::string text, error;
        if (!gaugehost::read_scenario_file(file, text, error)) {
            err << "gaugehost serve: " << error << "\n";
            return 2;
        }
        std::vector<std::string> errors;
        if (!gaugehost::read_scenario(gaugehost::scenario_name(file), text, modules, scenario, errors)) {
            for (const std::string& error : errors)
                err << error << "\n";
            return 2;
        }
        from = "the set-up of " + panel::shown_name(file);
    }
    // Warnings are passed on, and the serving continues.
    for (const std::string& warning : scenario.warnings)
        err << warning << "\n";

    // Held by pointer so that the panel can be destroyed further down, before the worker starts,
    // and not at the end of the function.
    auto held = std::make_unique<panel::Panel>();
    panel::Panel& panel = *held;
    panel.set_image_flags(arguments.image_flags);
    // Both lines begin with # and are comments of the recording; set_up adds the commands after
    // them.
    std::vector<std::string> setup = { "# A live session of gaugehost serve, from " + from + ".",
                                       "# gaugehost FILE replays it and checks every text the page showed." };
    std::string error;
    if (!set_up(scenario, panel, setup, error)) {
        err << error << "\n";
        return 2;
    }
    // An empty panel ends up here too: with no gauges the loop does not run and `shown` stays
    // false.
    bool shown = false;
    for (size_t i = 0; i < panel.size(); ++i)
        shown = shown || panel.gauge(i).shown;
    if (!shown) {
        err << "gaugehost serve: the panel shows no gauge: a scenario for it loads one before its first "
               "tick\n";
        return 2;
    }

    // Copied before `setup` is moved into Live, since the worker is started from the same lines.
    const std::vector<std::string> setup_lines = setup;
    /* The files the page saves are named after the scenario or panel file served. */
    const std::string stem = files.empty() ? "gauges" : std::filesystem::path(files[0]).stem().string();
    // The stem of panels/twin.cfg is "twin"; a path ending in a slash has none, and "panel" stands
    // in.
    const std::string name = stem.empty() ? "panel" : stem;
    // This Live is only for the check that the panel can be drawn; the server is given the workers
    // instead.
    auto live = std::make_unique<Live>(panel, std::move(setup), arguments.tick_rate, name);
    if (!live->drawable(error)) {
        err << "gaugehost serve: the panel cannot be drawn: " << error;
        /* The live picture's scale is the snapshot's; render takes any. */
        if (panel.window().width > 0)
            err << "; serve draws a window at 2 pixels a design unit: gaugehost render "
                << (is_panel_file ? files[0] : "PANEL.cfg") << " draws it at a scale that fits (--scale)";
        err << "\n";
        return 2;
    }
    /* The panel runs in a worker process from here on, set up as it was set up here. */
    WorkerSetup worker{ .program = platform::executable_path(),
                        .scenario_name = "session.panel",
                        .modules = modules,
                        .tick_rate = arguments.tick_rate,
                        .lines = setup_lines,
                        .module_files = {},
                        .watch = arguments.watch,
                        .name = name,
                        .image_flags = arguments.image_flags };
    // Unlike set_up, this does not stop at the first tick, so gauges loaded later in the scenario
    // are listed as well. The key is the gauge: if one is named twice, the later path stays.
    for (const gaugehost::Command& command : scenario.commands) {
        if (command.kind == gaugehost::CommandKind::load)
            worker.module_files[command.gauge] = command.module;
        else if (command.kind == gaugehost::CommandKind::panel)
            for (const gaugehost::ResolvedGauge& gauge : command.window->gauges)
                worker.module_files[gauge.gauge] = gauge.path;
    }
    // Live was built over the panel, so it goes first. With both gone, the gauges set up here no
    // longer run beside the worker's.
    live.reset();
    held.reset();
    Workers workers(std::move(worker), err);
    const int started = workers.begin(error);
    // begin gives the exit status itself, 0 when the worker is up, so its value is returned
    // unchanged.
    if (started != 0) {
        err << "gaugehost serve: " << error << "\n";
        return started;
    }
    Editor editor;
    // --edit was refused above without a panel file, so files[0] exists here.
    if (arguments.edit && !editor.open(files[0], window, modules, error)) {
        err << "gaugehost serve: " << error << "\n";
        return 2;
    }
    // Declared after the workers and the editor, which it refers to, and so destroyed before them.
    Server server(workers);
    // Returns the port really taken. With --port 0 the system picks it, so the address below is
    // printed from `port` and not from the options.
    const int port = server.bind(
        { .listen = options.listen, .port = options.port, .editor = arguments.edit ? &editor : nullptr },
        error);
    if (port < 0) {
        err << "gaugehost serve: " << error << "\n";
        return 2;
    }
    bool served = false;
    {
        /* Stopping is set up before the address is out, so that whoever reads it can stop us. */
        StopSignal stop([&server] { server.stop(); });
        // std::endl flushes, so a program reading our output through a pipe has the address before
        // run blocks.
        out << "gaugehost serve: the panel is at http://" << url_host(options.listen) << ":" << port
            << "/ (Ctrl-C stops)" << std::endl;
        // Blocks until the server is stopped; the workers are finished after that, when no request
        // is being answered any more.
        served = server.run();
        workers.finish();
    }
    out << "gaugehost serve: stopped" << std::endl;
    return served ? 0 : 2;
}

} // namespace serve
