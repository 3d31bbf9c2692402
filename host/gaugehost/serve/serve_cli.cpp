/*
 * `gaugehost serve`: reads its arguments, sets the panel up, and serves it until the user stops
 * it. The address and every number are checked here, before anything listens.
 */
#include "serve.h"

#include "gauge_registry.h"
#include "inspect.h"
#include "module_files.h"
#include "panel_config.h"
#include "panel_window.h"
#include "recording.h"
#include "server.h"
#include "stop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace serve {

namespace {

const char usage[] =
    "usage: gaugehost serve [SCENARIO.panel | PANEL.cfg [--window W]] [--port N] [--listen ADDR]\n"
    "                       [--tick-rate R] [--modules DIR]\n"
    "Serves the live panel to a browser: the scenario's set-up (its lines before the first tick),\n"
    "the panel file's window W (0 to 63, default 0), or every gauge without either. N is the port,\n"
    "0 to 65535 (default 8018; 0 takes a free one), ADDR the address listened on (default 127.0.0.1,\n"
    "this machine only), R the ticks a second, 1 to 1000 (default 18.2). An option's value follows\n"
    "it as --opt VALUE or --opt=VALUE.\n";

int bad_usage(std::ostream& err, const std::string& message)
{
    err << "gaugehost serve: " << message << "\n" << usage;
    return 2;
}

bool read_number(const std::string& text, double low, double high, double& out)
{
    if (text.empty() || text.size() > 32)
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno != 0 || !(value >= low && value <= high))
        return false;
    out = value;
    return true;
}

bool read_ipv4(const std::string& text, bool& loopback)
{
    int parts[4] = { 0, 0, 0, 0 };
    size_t count = 0, digits = 0;
    for (char c : text) {
        if (c == '.' && digits > 0 && count < 3) {
            ++count;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            parts[count] = parts[count] * 10 + (c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    if (count != 3 || digits == 0)
        return false;
    for (int part : parts)
        if (part > 255)
            return false;
    loopback = parts[0] == 127;
    return true;
}

bool read_ipv6(const std::string& text, bool& loopback)
{
    size_t colons = 0;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':')
            return false;
        colons += c == ':';
    }
    if (colons < 2 || colons > 7 || text.size() > 39 || text.find(":::") != std::string::npos)
        return false;
    loopback = text == "::1" || text == "0:0:0:0:0:0:0:1";
    return true;
}

/* A gauge's call that runs this long is hung; at a stop the panel's thread gets this long to end. */
constexpr std::chrono::seconds hang_limit(5);
constexpr std::chrono::milliseconds stop_limit(1000);

/* The end of a server whose panel's thread is stuck in a gauge's code, which no thread can leave:
 * the report as a fault's, and the fault's exit status, at once. */
[[noreturn]] void end_hung(std::ostream& out, std::ostream& err, const std::string& report)
{
    out.flush();
    err << "gaugehost: " << report << std::flush;
    std::fflush(nullptr);
    std::_Exit(3);
}

std::string url_host(const std::string& listen)
{
    if (listen == "0.0.0.0")
        return "127.0.0.1";
    if (listen == "::")
        return "[::1]";
    return listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
}

} // namespace

bool read_address(const std::string& text, bool& loopback)
{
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
    if (const std::string refusal = gaugehost::panel_window_refusal(file, window, read); !refusal.empty()) {
        for (const std::string& message : read.messages)
            err << message << "\n";
        err << "gaugehost serve: " << (read.errors ? "nothing served: " : "") << refusal << "\n";
        return false;
    }
    std::vector<std::string> errors;
    const gaugehost::Command line{
        .kind = gaugehost::CommandKind::panel, .line = 1, .number = window, .text = file, .window = resolved
    };
    if (!gaugehost::check_scenario(file, { line }, modules_dir, scenario, errors)) {
        const std::string at = file + ":1: ";
        for (const std::string& error : errors)
            err << (error.rfind(at, 0) == 0 ? error.substr(at.size()) : error) << "\n";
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
        if (!path.empty() && gaugehost::variables_read(path, tokens, why))
            learn_reads(gauge, std::move(tokens));
    };
    for (const gaugehost::Command& command : scenario.commands) {
        if (command.kind == CommandKind::tick)
            break;
        if (command.kind == CommandKind::load)
            learn(command.module, command.gauge);
        else if (command.kind == CommandKind::panel)
            for (const gaugehost::ResolvedGauge& gauge : command.window->gauges)
                learn(gauge.path, gauge.gauge);
    }
    if (!gaugehost::set_up_scenario(scenario, panel, error))
        return false;
    /* The recording starts from the same commands, its checks left out. */
    for (const gaugehost::Command& command : scenario.commands) {
        if (command.kind == CommandKind::tick)
            break;
        if (command.kind != CommandKind::expect && command.kind != CommandKind::print &&
            command.kind != CommandKind::snapshot)
            lines.push_back(gaugehost::scenario_line(command));
    }
    return true;
}

int run_serve(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
              std::ostream& err)
{
    std::string modules = default_modules;
    ServerOptions options;
    double tick_rate = 18.2;
    int window = 0;
    std::vector<std::string> files;
    /* Each takes one value: a second would silently replace the first. */
    std::vector<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << usage;
            return 0;
        }
        /* --opt=VALUE is --opt VALUE in one word. */
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        if (name == "--port" || name == "--listen" || name == "--tick-rate" || name == "--modules" ||
            name == "--window") {
            if (equals == std::string::npos && i + 1 >= args.size())
                return bad_usage(err, name + " needs a value");
            if (std::find(given.begin(), given.end(), name) != given.end())
                return bad_usage(err, name + " is given twice");
            given.push_back(name);
            const std::string value = equals == std::string::npos ? args[++i] : arg.substr(equals + 1);
            double number = 0;
            bool loopback = false;
            if (name == "--modules") {
                modules = value;
            } else if (name == "--port") {
                if (value.find_first_not_of("0123456789") != std::string::npos ||
                    !read_number(value, 0, 65535, number))
                    return bad_usage(err, "--port takes a whole number from 0 to 65535");
                options.port = int(number);
            } else if (name == "--window") {
                if (value.find_first_not_of("0123456789") != std::string::npos ||
                    !read_number(value, 0, gaugehost::max_windows - 1, number))
                    return bad_usage(err, "--window takes a window number from 0 to " +
                                              std::to_string(gaugehost::max_windows - 1));
                window = int(number);
            } else if (name == "--tick-rate") {
                if (!read_number(value, 1, 1000, number))
                    return bad_usage(err, "--tick-rate takes a number of ticks a second from 1 to 1000");
                tick_rate = number;
            } else {
                const std::string address = value.size() > 2 && value.front() == '[' && value.back() == ']'
                                                ? value.substr(1, value.size() - 2)
                                                : value;
                if (!read_address(address, loopback))
                    return bad_usage(
                        err, "--listen takes an IP address of this machine, such as 127.0.0.1 or ::1");
                options.listen = address;
                if (!loopback)
                    err << "gaugehost serve: warning: listening on " << address
                        << ", beyond this machine: whoever reaches it can change the panel\n";
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return bad_usage(err, "unknown option " + panel::quote(name));
        files.push_back(arg);
    }
    if (files.size() > 1)
        return bad_usage(err, "one scenario at a time");
    const bool is_panel_file =
        !files.empty() && files[0].size() > 4 && files[0].compare(files[0].size() - 4, 4, ".cfg") == 0;
    if (std::find(given.begin(), given.end(), "--window") != given.end() && !is_panel_file)
        return bad_usage(err, "--window names a window of a panel file (PANEL.cfg); a scenario's panel line "
                              "names its own");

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
    for (const std::string& warning : scenario.warnings)
        err << warning << "\n";

    panel::Panel panel;
    std::vector<std::string> setup = { "# A live session of gaugehost serve, from " + from + ".",
                                       "# gaugehost FILE replays it and checks every text the page showed." };
    std::string error;
    if (!set_up(scenario, panel, setup, error)) {
        err << error << "\n";
        return 2;
    }
    bool shown = false;
    for (size_t i = 0; i < panel.size(); ++i)
        shown = shown || panel.gauge(i).shown;
    if (!shown) {
        err << "gaugehost serve: the panel shows no gauge: a scenario for it loads one before its first "
               "tick\n";
        return 2;
    }

    Live live(panel, std::move(setup), tick_rate);
    if (!live.drawable(error)) {
        err << "gaugehost serve: the panel cannot be drawn: " << error;
        /* The live picture's scale is the snapshot's; render takes any. */
        if (panel.window().width > 0)
            err << "; serve draws a window at 2 pixels a design unit: gaugehost render "
                << (is_panel_file ? files[0] : "PANEL.cfg") << " draws it at a scale that fits (--scale)";
        err << "\n";
        return 2;
    }
    Server server(live);
    const int port = server.bind(options, error);
    if (port < 0) {
        err << "gaugehost serve: " << error << "\n";
        return 2;
    }
    bool served = false;
    {
        /* Stopping is set up before the address is out, so that whoever reads it can stop us. */
        StopSignal stop([&server] { server.stop(); });
        out << "gaugehost serve: the panel is at http://" << url_host(options.listen) << ":" << port
            << "/ (Ctrl-C stops)" << std::endl;
        /* A gauge's call that does not return is that gauge's fault: said as a fault is, and the end. */
        std::mutex watching;
        std::condition_variable watch_changed;
        bool watched = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(watching);
            while (!watch_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return watched; }))
                if (const std::string report = live.hung_call(hang_limit); !report.empty())
                    end_hung(out, err, report);
        });
        served = server.run();
        std::string report;
        if (!live.finish(stop_limit, report))
            end_hung(out, err, report);
        {
            std::lock_guard<std::mutex> lock(watching);
            watched = true;
        }
        watch_changed.notify_all();
        watchdog.join();
    }
    out << "gaugehost serve: stopped" << std::endl;
    return served ? 0 : 2;
}

} // namespace serve
