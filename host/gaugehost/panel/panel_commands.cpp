/*
 * The panel commands and their options, as one table each: the usage lines and the checks of
 * which command takes which option are made from them.
 */
#include "panel_commands.h"
#include "files.h"
#include "panel_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>

namespace gaugehost {

namespace {

struct Arguments {
    std::string panel;                 /* the panel file, as given */
    std::vector<ModuleFolder> modules; /* --modules, in order */
    int window = 0;                    /* --window */
    double scale = 1;                  /* --scale */
    std::string output;                /* -o */
};

enum : unsigned {
    takes_modules = 1,
    takes_window = 2,
    takes_scale = 4,
    takes_output = 8,
};

bool parse_modules(const std::string& value, Arguments& args, std::string&)
{
    args.modules.push_back({ .path = value, .shown = value });
    return true;
}

bool parse_window(const std::string& value, Arguments& args, std::string& error)
{
    int number = 0;
    bool digits = !value.empty() && value.size() <= 2;
    for (char c : value)
        digits = digits && c >= '0' && c <= '9';
    if (digits)
        number = std::atoi(value.c_str());
    if (!digits || number >= max_windows) {
        error = "--window takes a window's number, 0 to " + std::to_string(max_windows - 1);
        return false;
    }
    args.window = number;
    return true;
}

/* Decimal digits with an optional fraction: 2, 0.5, 1.25. */
bool parse_scale(const std::string& value, Arguments& args, std::string& error)
{
    const size_t point = value.find('.');
    const std::string whole = value.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
    bool digits = value.size() <= 12 && (!whole.empty() || !fraction.empty()) &&
                  (point == std::string::npos || !fraction.empty());
    for (char c : whole + fraction)
        digits = digits && c >= '0' && c <= '9';
    const double scale = digits ? std::strtod(value.c_str(), nullptr) : 0;
    if (!(scale > 0 && scale <= max_render_scale)) {
        error = "--scale takes output pixels per design unit, above 0 and at most " +
                std::to_string(int(max_render_scale)) + ", such as 0.5 or 2";
        return false;
    }
    args.scale = scale;
    return true;
}

bool parse_output(const std::string& value, Arguments& args, std::string& error)
{
    const std::string suffix = ".png";
    std::string end = value.size() > suffix.size() ? value.substr(value.size() - suffix.size()) : "";
    for (char& c : end)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (end != suffix) {
        error = "-o names the picture to write, a file ending in .png";
        return false;
    }
    args.output = value;
    return true;
}

struct Option {
    const char* name;
    const char* value;
    unsigned bit;
    bool repeats;
    bool (*parse)(const std::string& value, Arguments& args, std::string& error);
};

static const Option options[] = {
    { .name = "--window", .value = "N", .bit = takes_window, .repeats = false, .parse = parse_window },
    { .name = "--scale", .value = "K", .bit = takes_scale, .repeats = false, .parse = parse_scale },
    { .name = "--modules", .value = "DIR", .bit = takes_modules, .repeats = true, .parse = parse_modules },
    { .name = "-o", .value = "OUT.png", .bit = takes_output, .repeats = false, .parse = parse_output },
};

std::string plural(int count, const std::string& thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

/* A length in design units or a scale, to two decimals at most: 16, 16.5, 1.56. */
std::string decimal(double value)
{
    const long long hundredths = std::llround(std::clamp(value, 0.0, 1e9) * 100);
    const int whole = int(hundredths / 100), cents = int(hundredths % 100);
    char text[32];
    if (cents == 0)
        std::snprintf(text, sizeof text, "%d", whole);
    else if (cents % 10 == 0)
        std::snprintf(text, sizeof text, "%d.%d", whole, cents / 10);
    else
        std::snprintf(text, sizeof text, "%d.%02d", whole, cents);
    return text;
}

const char* size_source(DesignSize from)
{
    switch (from) {
    case DesignSize::background: return "the background's size";
    case DesignSize::size_mm: return "size_mm";
    case DesignSize::gauges: return "the gauges' extent";
    }
    return "";
}

void print_window(const ResolvedWindow& window, std::ostream& out)
{
    out << config_name("Window", window.number) << " " << panel::quote(window.title) << ": ";
    if (window.width <= 0) {
        out << "its design size is not settled (see the errors)\n";
    } else {
        out << window.width << " by " << window.height << " design units (" << size_source(window.size_from)
            << "); ";
        if (window.background_width > 0)
            out << "background " << panel::shown_name(window.background_name) << ", "
                << window.background_width << " by " << window.background_height << " pixels, "
                << window.background_bits << " bits\n";
        else
            out << "no background\n";
    }
    if (!window.keys.empty()) {
        out << "  not drawn:";
        for (size_t i = 0; i < window.keys.size(); ++i)
            out << (i ? ", " : " ") << panel::shown_name(window.keys[i].key) << "="
                << panel::shown_name(window.keys[i].value);
        out << "\n";
    }
    for (const ResolvedGauge& gauge : window.gauges) {
        const panel::Box& box = gauge.box;
        const double sx = box.width / gauge.face_width, sy = box.height / gauge.face_height;
        out << "  " << config_name("gauge", gauge.number) << " " << panel::shown_name(gauge.module) << "!"
            << panel::shown_name(gauge.gauge) << " at " << decimal(box.x) << ", " << decimal(box.y) << ": "
            << decimal(box.width) << " by " << decimal(box.height) << ", "
            << "scale " << (decimal(sx) == decimal(sy) ? decimal(sx) : decimal(sx) + " by " + decimal(sy))
            << " of its " << gauge.face_width << " by " << gauge.face_height << " face\n";
    }
}

/*
 * The panel file read and each of its windows resolved, as a command needs it: the background's
 * bytes are kept for window `keep` only.
 */
void read_and_resolve(const Arguments& args, int keep, PanelConfig& config,
                      std::vector<ResolvedWindow>& windows, ConfigMessages& messages)
{
    read_panel_file(args.panel, config, messages);
    PanelResolver resolver({ .panel_folder = folder_of(args.panel), .module_folders = args.modules });
    for (const ConfigWindow& window : config.windows) {
        ResolvedWindow resolved;
        resolver.resolve(window, resolved, messages);
        if (window.number != keep)
            std::vector<uint8_t>().swap(resolved.background);
        windows.push_back(std::move(resolved));
    }
}

int check(const Arguments& args, std::ostream& out, std::ostream&)
{
    PanelConfig config;
    ConfigMessages messages;
    std::vector<ResolvedWindow> windows;
    read_and_resolve(args, -1, config, windows, messages);
    int gauges = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        print_window(windows[i], out);
        gauges += int(config.windows[i].gauges.size());
    }
    for (const std::string& line : format_messages(args.panel, messages))
        out << line << "\n";
    out << panel::shown_name(args.panel) << ": " << plural(int(config.windows.size()), "window") << ", "
        << plural(gauges, "gauge") << ", " << plural(messages.warnings, "warning") << ", "
        << plural(messages.errors, "error") << "\n";
    return messages.errors ? 2 : 0;
}

int render_window(const Arguments& args, std::ostream& out, std::ostream& err)
{
    PanelConfig config;
    ConfigMessages messages;
    std::vector<ResolvedWindow> windows;
    read_and_resolve(args, args.window, config, windows, messages);
    for (const std::string& line : format_messages(args.panel, messages))
        err << line << "\n";
    if (messages.errors) {
        err << "gaugehost render: nothing drawn: " << panel::quote(args.panel) << " has "
            << plural(messages.errors, "error") << "\n";
        return 2;
    }
    if (size_t(args.window) >= windows.size()) {
        err << "gaugehost render: " << panel::quote(args.panel) << " has no "
            << config_name("Window", args.window) << " (it " << windows_listed(windows.size()) << ")\n";
        return 2;
    }
    const ResolvedWindow& window = windows[size_t(args.window)];
    int width = 0, height = 0;
    std::string error;
    if (!picture_size(window, args.scale, width, height, error)) {
        err << "gaugehost render: " << error << "\n";
        return 2;
    }
    panel::Panel panel;
    if (!load_window(window, panel, error)) {
        err << "gaugehost render: " << panel::quote(args.panel) << ": " << error << "\n";
        return 2;
    }
    settle(panel);
    /* A host operation that failed ends the render as a fault in module code does. */
    if (const std::string failure = panel.host().take_failure(); !failure.empty()) {
        err << "gaugehost: " << failure << "\n";
        return panel::fault_status;
    }
    render::Image image;
    std::vector<uint8_t> png;
    if (!draw_panel(panel, args.scale, image, error) || !render::encode_png(image, png, error)) {
        err << "gaugehost render: " << panel::quote(args.output) << ": " << error << "\n";
        return 2;
    }
    /* The folder is made once the picture is drawn, so that a render that fails leaves none. */
    const std::filesystem::path file = platform::file_path(args.output);
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (!platform::replace_file(file, png, error)) {
        err << "gaugehost render: " << panel::quote(args.output) << ": cannot write the file: " << error
            << "\n";
        return 2;
    }
    out << panel::shown_name(args.output) << ": " << config_name("Window", args.window) << ", " << image.width
        << " by " << image.height << " pixels\n";
    return 0;
}

struct Command {
    const char* name;
    unsigned options;  /* the options it takes */
    unsigned required; /* of which it needs these */
    const char* what;
    int (*run)(const Arguments& args, std::ostream& out, std::ostream& err);
};

static const Command commands[] = {
    { .name = "check",
      .options = takes_modules,
      .required = 0,
      .what = "reads and resolves a panel file; lists its windows and gauges, the warnings and errors",
      .run = check },
    { .name = "render",
      .options = takes_window | takes_scale | takes_modules | takes_output,
      .required = takes_output,
      .what = "draws window N (0 to 63; default 0), K pixels a design unit (above 0, up to 16; default 1)",
      .run = render_window },
};

std::string command_usage(const Command& command)
{
    std::string line = std::string("gaugehost ") + command.name + " PANEL.cfg";
    for (const Option& option : options) {
        if (!(command.options & option.bit))
            continue;
        const std::string words = std::string(option.name) + " " + option.value;
        line += (command.required & option.bit) ? " " + words : " [" + words + "]";
        if (option.repeats)
            line += "...";
    }
    return line;
}

} // namespace

std::string panel_commands_usage()
{
    std::string usage;
    for (const Command& command : commands)
        usage += "       " + command_usage(command) + "\n           " + command.what + "\n";
    return usage;
}

bool is_panel_command(const std::string& name)
{
    for (const Command& command : commands)
        if (name == command.name)
            return true;
    return false;
}

int run_panel_command(const std::vector<std::string>& args, const std::string& default_modules,
                      std::ostream& out, std::ostream& err)
{
    const Command* command = nullptr;
    for (const Command& entry : commands)
        if (!args.empty() && args[0] == entry.name)
            command = &entry;
    if (!command)
        return 2;
    auto bad = [&](const std::string& message) {
        err << "gaugehost " << command->name << ": " << message << "\nusage: " << command_usage(*command)
            << "\n";
        return 2;
    };
    Arguments parsed;
    unsigned given = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        /* --opt=VALUE is --opt VALUE in one word. */
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const Option* option = nullptr;
        for (const Option& entry : options)
            if (name == entry.name)
                option = &entry;
        if (!option) {
            if (arg.size() > 1 && arg[0] == '-')
                return bad("unknown option " + panel::quote(name));
            if (!parsed.panel.empty())
                return bad("one panel file at a time");
            parsed.panel = arg;
            continue;
        }
        if (!(command->options & option->bit))
            return bad(std::string(command->name) + " takes no " + option->name);
        if ((given & option->bit) && !option->repeats)
            return bad(std::string(option->name) + " is given twice");
        if (equals == std::string::npos && i + 1 >= args.size())
            return bad(std::string(option->name) + " needs " + option->value);
        std::string error;
        if (!option->parse(equals == std::string::npos ? args[++i] : arg.substr(equals + 1), parsed, error))
            return bad(error);
        given |= option->bit;
    }
    if (parsed.panel.empty())
        return bad("no panel file named");
    for (const Option& option : options)
        if ((command->required & option.bit) && !(given & option.bit))
            return bad(std::string(option.name) + " " + option.value + " is needed");
    if (parsed.modules.empty())
        parsed.modules.push_back({ .path = default_modules, .shown = "gaugehost's folder" });
    return command->run(parsed, out, err);
}

} // namespace gaugehost
