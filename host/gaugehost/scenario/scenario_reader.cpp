/*
 * The scenario reader. It keeps track of which gauges are loaded and shown at each line, so that
 * every line a run could not carry out is refused before the run starts, and it gives one message
 * per bad line: a line refused does not make the lines after it wrong.
 */
#include "scenario_reader.h"
#include "files.h"
#include "module_files.h"
#include "module_walk.h"
#include "panel_window.h"
#include "render.h"
#include "scenario_commands.h"
#include "numbers.h"
#include "text.h"
#include "variables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string_view>

namespace gaugehost {

namespace {

/* A word of the line as messages show it: quoted, so that no control byte reaches a terminal. */
std::string quoted_word(const std::string& word)
{
    return hosttext::quote_cut(word);
}

/* Why a word is not a value, as the scenario's messages say it. */
std::string value_refusal(hosttext::Read read)
{
    return read == hosttext::Read::too_large
               ? "too large for a double"
               : "not a number (a number as C's strtod reads it, or nan, inf, -inf)";
}

} // namespace

class Reader {
public:
    /* What the reader knows of a gauge at a line: loaded there, shown now, and where. */
    struct Gauge {
        int loaded_at = 0;
        bool shown = false;
        panel::Box box;
    };

    Reader(const std::string& file, const std::string& modules_dir, Scenario& scenario,
           std::vector<std::string>& errors)
        : file_(file), modules_dir_(modules_dir), scenario_(scenario), errors_(errors)
    {
    }

    void line(int number, const std::string& text)
    {
        line_ = number;
        std::vector<Token> words;
        std::string error;
        if (!tokenize(text, words, error)) {
            fail(error);
            return;
        }
        if (words.empty())
            return;
        if (words[0].quoted) {
            fail("a line starts with a command, not a text in double quotes");
            return;
        }
        rule_ = find_command(words[0].text);
        if (!rule_) {
            fail("unknown command " + quoted_word(words[0].text) + " (" + command_names() + ")");
            return;
        }
        Command command;
        command.kind = rule_->kind;
        command.line = number;
        if (!fits(words))
            return;
        if (rule_->read && !rule_->read(*this, words, command))
            return;
        scenario_.commands.push_back(std::move(command));
    }

    /* A command built in code, at its own line. */
    void built(Command command)
    {
        line_ = command.line;
        rule_ = &command_rule(command.kind);
        if (rule_->check && !rule_->check(*this, command))
            return;
        scenario_.commands.push_back(std::move(command));
    }

    /* Refuses the line; always false, so that a check can end with it. */
    bool fail(const std::string& message)
    {
        if (++refused_ <= max_reported_errors)
            errors_.push_back(file_ + ":" + std::to_string(line_) + ": " + message);
        return false;
    }

    /* A line under the refusal just made, without a line of the scenario: shown when it was. */
    void detail(const std::string& text)
    {
        if (refused_ <= max_reported_errors)
            errors_.push_back(text);
    }

    /* The lines refused past those with a message. */
    size_t unreported() const { return refused_ > max_reported_errors ? refused_ - max_reported_errors : 0; }

    /* Refuses the line with its command's usage. */
    bool expected() { return fail(std::string("expected ") + rule_->usage); }

    bool whole(const std::string& text, const char* what, long long low, long long high, long long& out)
    {
        if (hosttext::read_whole(text, low, high, out) == hosttext::Read::ok)
            return true;
        return fail("bad " + std::string(what) + " " + quoted_word(text) + ": a whole number from " +
                    std::to_string(low) + " to " + std::to_string(high));
    }

    /* A gauge named by any command but load: it must have been loaded on an earlier line. */
    Gauge* loaded(std::string& gauge)
    {
        /* A gauge loaded by its module's name is known by the gauge name its file holds, too. */
        if (auto alias = aliases_.find(gauge); alias != aliases_.end())
            gauge = alias->second;
        auto found = gauges_.find(gauge);
        if (found == gauges_.end()) {
            fail("unknown gauge " + quoted_word(gauge) + ": no earlier line loads it");
            return nullptr;
        }
        return &found->second;
    }

    int line() const { return line_; }
    const std::string& file() const { return file_; }
    /* The line that loaded a panel window, 0 for none yet. */
    int& panel_line() { return panel_line_; }
    /* The panel window's design size, 0 by 0 for none. */
    int window_width() const { return window_width_; }
    int window_height() const { return window_height_; }
    void window(int width, int height)
    {
        window_width_ = width;
        window_height_ = height;
    }
    /* The box of the gauge the panel took last, which a load without a place goes right of. */
    const panel::Box* last_box() const { return last_ ? &last_box_ : nullptr; }
    void placed(Gauge& gauge, const panel::Box& box)
    {
        gauge.box = box;
        last_box_ = box;
        last_ = true;
    }
    const std::string& modules_dir() const { return modules_dir_; }
    const Scenario& scenario() const { return scenario_; }
    std::map<std::string, Gauge>& gauges() { return gauges_; }
    std::map<std::string, std::string>& aliases() { return aliases_; }

    /* A warning for the line; the scenario still runs. */
    void warn(const std::string& message)
    {
        scenario_.warnings.push_back(file_ + ":" + std::to_string(line_) + ": warning: " + message);
    }
    /* A note not of any line, given once however many lines lead to it. */
    void note(const std::string& message)
    {
        const std::string text = "gaugehost: note: " + message;
        if (std::find(scenario_.warnings.begin(), scenario_.warnings.end(), text) == scenario_.warnings.end())
            scenario_.warnings.push_back(text);
    }

private:
    /* Between the rule's least and most arguments, each a word but for its one text. */
    bool fits(const std::vector<Token>& words)
    {
        bool fits = words.size() >= rule_->least + 1 && words.size() <= rule_->most + 1;
        for (size_t i = 1; i < words.size(); ++i)
            if (words[i].quoted != (i == rule_->text_at) && !(i < 32 && (rule_->quotable >> i & 1u)))
                fits = false;
        return fits || expected();
    }

    const std::string& file_;
    const std::string& modules_dir_;
    Scenario& scenario_;
    std::vector<std::string>& errors_;
    int line_ = 0;
    size_t refused_ = 0;
    int panel_line_ = 0;
    int window_width_ = 0;
    int window_height_ = 0;
    panel::Box last_box_;
    bool last_ = false;
    const CommandRule* rule_ = nullptr;
    std::map<std::string, Gauge> gauges_;
    std::map<std::string, std::string> aliases_; /* a module's name or MODULE!GAUGE, to its gauge */
};

namespace read_command {

namespace {

/*
 * A load's checks, for a line (whose position words are read once the gauge is known, so that a
 * later line may name a gauge whose load was refused) and for a command built with its place.
 */
bool load_gauge(Reader& reader, Command& command, const Words* words)
{
    const std::string name = command.gauge;
    if (const std::string refusal = load_name_refusal(name); !refusal.empty())
        return reader.fail(refusal);
    const FoundModule found = locate_module(reader.modules_dir(), name);
    for (const std::string& note : found.notes)
        reader.note(note);
    if (!found.gauge.empty())
        command.gauge = found.gauge;
    auto& gauges = reader.gauges();
    if (auto loaded = gauges.find(command.gauge); loaded != gauges.end())
        return reader.fail("gauge " + quoted_word(command.gauge) + " is already loaded (line " +
                           std::to_string(loaded->second.loaded_at) + ")");
    /* From here on later lines may name the gauge, even if this line is refused. */
    Reader::Gauge& gauge = gauges[command.gauge];
    gauge = { .loaded_at = reader.line(), .shown = panel::shown_after(panel::Change::load) };
    if (name != command.gauge)
        reader.aliases()[name] = command.gauge;
    if (words && words->size() == 5) {
        long long x = 0, y = 0;
        if (!reader.whole((*words)[3].text, "position", 0, max_panel_position, x) ||
            !reader.whole((*words)[4].text, "position", 0, max_panel_position, y))
            return false;
        command.placed = true;
        command.x = int(x);
        command.y = int(y);
    }
    if (const std::string refusal = not_found_refusal(reader.modules_dir(), name, found); !refusal.empty())
        return reader.fail(refusal);
    if (!found.error.empty())
        return reader.fail(quoted_word(name) + ": " + found.error);
    if (!found.others.empty()) {
        std::string others;
        for (const std::string& other : found.others)
            others += (others.empty() ? "" : ", ") + quote(other);
        reader.warn("gauge " + quote(command.gauge) + " is also in " + others + "; loading " +
                    quote(found.path) + " (" + found.how + ")");
    }
    /* A face the host could not load would show only as an empty gauge, so it is refused here. */
    ModuleFile file;
    std::string error;
    if (read_module_file(found.path, file, error)) {
        /* What the host would refuse once it has loaded the library comes before the face. */
        if (!file.refusal.empty())
            return reader.fail(quoted_word(name) + ": " + quote(found.path) + ": " + file.refusal);
        if (const std::string face = face_problem(file); !face.empty())
            return reader.fail(quoted_word(name) + ": " + face);
        /* The face's size lets a run refuse a snapshot too large to draw before it starts. */
        command.face = { file.face.width, file.face.height };
    }
    command.module = found.path;
    command.text = found.how;
    const panel::Place place{ .at = command.placed, .x = double(command.x), .y = double(command.y) };
    reader.placed(gauge, panel::place_box(place, reader.last_box(), command.face));
    return true;
}

/*
 * A panel file named by a relative path is looked for in the scenario's folder first, so that a
 * scenario saved beside its panel file runs from any folder; then in the current folder, where a
 * scenario run from the folder its paths start in finds it.
 */
std::string panel_file_for(const std::string& scenario, const std::string& file)
{
    const bool absolute =
        !file.empty() && (file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':'));
    const std::string folder = folder_of(scenario);
    if (absolute || folder == "." || file.empty())
        return file;
    const std::string beside = folder + (folder.back() == '/' || folder.back() == '\\' ? "" : "/") + file;
    std::error_code ec;
    return std::filesystem::exists(platform::file_path(beside), ec) ? beside : file;
}

/*
 * The panel file is read and the window resolved here, so that a file with an error, a module not
 * found or a gauge it does not hold refuses the scenario before anything runs. The scenario's
 * message names the line that asked for it and the count; the panel file's own follow it, in the
 * words gaugehost check gives them. A command built with its window resolved is not read again.
 */
bool panel_window(Reader& reader, Command& command, const Words* words)
{
    if (reader.panel_line())
        return reader.fail("a scenario shows one panel window, and line " +
                           std::to_string(reader.panel_line()) + " loads one already");
    reader.panel_line() = reader.line();
    if (words && words->size() == 3) {
        long long number = 0;
        if (!reader.whole((*words)[2].text, "window number", 0, max_windows - 1, number))
            return false;
        command.number = int(number);
    }
    if (!command.window) {
        command.text = panel_file_for(reader.file(), command.text);
        auto window = std::make_shared<ResolvedWindow>();
        const PanelWindowRead read = read_panel_window(
            command.text, { { reader.modules_dir(), reader.modules_dir() } }, command.number, *window);
        if (const std::string refusal = panel_window_refusal(command.text, command.number, read);
            !refusal.empty()) {
            reader.fail(refusal);
            if (read.errors)
                for (const std::string& message : read.messages)
                    reader.detail(message);
            return false;
        }
        command.window = std::move(window);
    }
    auto& gauges = reader.gauges();
    for (const ResolvedGauge& gauge : command.window->gauges) {
        if (auto loaded = gauges.find(gauge.gauge); loaded != gauges.end())
            return reader.fail(
                "gauge " + quoted_word(gauge.gauge) + " of " + config_name("Window", command.number) +
                (loaded->second.loaded_at == reader.line()
                     ? " is on the window twice; a scenario names each gauge once"
                     : " is already loaded (line " + std::to_string(loaded->second.loaded_at) + ")"));
        Reader::Gauge& placed = gauges[gauge.gauge];
        placed = { .loaded_at = reader.line(), .shown = panel::shown_after(panel::Change::load) };
        reader.placed(placed, gauge.box);
    }
    reader.window(command.window->width, command.window->height);
    return true;
}

} // namespace

bool load(Reader& reader, const Words& words, Command& command)
{
    if (words.size() != 2 && (words.size() != 5 || words[2].text != "at"))
        return reader.expected();
    command.gauge = words[1].text;
    return load_gauge(reader, command, &words);
}

bool panel(Reader& reader, const Words& words, Command& command)
{
    command.text = words[1].text;
    return panel_window(reader, command, &words);
}

bool set(Reader& reader, const Words& words, Command& command)
{
    const std::string& var = words[1].text;
    if (is_variable_number(var)) {
        uint64_t token = 0;
        if (hosttext::read_unsigned(var, UINT32_MAX, token) != hosttext::Read::ok)
            return reader.fail("bad variable number " + quoted_word(var) +
                               ": decimal or 0x hex, from 0 to 4294967295");
        command.token = uint32_t(token);
    } else {
        const panel::Variable* named = panel::find_variable(var);
        if (!named)
            return reader.fail("unknown variable " + quoted_word(var) +
                               " (gaugehost --vars lists the names)");
        command.token = named->token;
    }
    if (const hosttext::Read read = hosttext::read_value(words[2].text, command.value);
        read != hosttext::Read::ok)
        return reader.fail("bad value " + quoted_word(words[2].text) + ": " + value_refusal(read));
    return true;
}

bool tick(Reader& reader, const Words& words, Command& command)
{
    if (words.size() == 2) {
        long long count = 0;
        if (!reader.whole(words[1].text, "tick count", 1, max_tick_count, count))
            return false;
        command.count = uint32_t(count);
    }
    return true;
}

bool click(Reader& reader, const Words& words, Command& command)
{
    command.gauge = words[1].text;
    long long x = 0, y = 0;
    if (!reader.loaded(command.gauge) || !reader.whole(words[2].text, "pixel", INT32_MIN, INT32_MAX, x) ||
        !reader.whole(words[3].text, "pixel", INT32_MIN, INT32_MAX, y))
        return false;
    command.x = int(x);
    command.y = int(y);
    return true;
}

/* A point of the panel in design units, as a panel file places gauges. */
bool click_panel(Reader& reader, const Words& words, Command& command)
{
    double* point[] = { &command.panel_x, &command.panel_y };
    for (size_t i = 0; i < 2; ++i) {
        if (hosttext::read_value(words[i + 1].text, -max_panel_position, max_panel_position, *point[i]) !=
            hosttext::Read::ok)
            return reader.fail("bad panel position " + quoted_word(words[i + 1].text) + ": a number from -" +
                               std::to_string(max_panel_position) + " to " +
                               std::to_string(max_panel_position));
    }
    return true;
}

bool kill(Reader& reader, const Words& words, Command& command)
{
    command.gauge = words[1].text;
    return check_command::kill(reader, command);
}

bool install(Reader& reader, const Words& words, Command& command)
{
    command.gauge = words[1].text;
    return check_command::install(reader, command);
}

bool reload(Reader& reader, const Words& words, Command& command)
{
    command.gauge = words[1].text;
    return check_command::reload(reader, command);
}

bool expect(Reader& reader, const Words& words, Command& command)
{
    command.gauge = words[1].text;
    command.text = words[2].text;
    return check_command::named(reader, command);
}

bool snapshot(Reader& reader, const Words& words, Command& command)
{
    command.text = words[1].text;
    return check_command::snapshot(reader, command);
}

bool expect_picture(Reader& reader, const Words& words, Command& command)
{
    command.text = words[1].text;
    if (words.size() == 3 || (words.size() == 4 && words[2].text != "tolerance"))
        return reader.expected();
    if (words.size() == 4) {
        long long tolerance = 0;
        if (!reader.whole(words[3].text, "tolerance", 0, render::max_pixels, tolerance))
            return false;
        command.tolerance = uint32_t(tolerance);
    }
    return check_command::expect_picture(reader, command);
}

} // namespace read_command

namespace check_command {

bool load(Reader& reader, Command& command)
{
    return read_command::load_gauge(reader, command, nullptr);
}

bool panel(Reader& reader, Command& command)
{
    return read_command::panel_window(reader, command, nullptr);
}

bool named(Reader& reader, Command& command)
{
    return reader.loaded(command.gauge) != nullptr;
}

/* Kill, install and reload leave the gauge shown or not as the panel's rule says. */
bool kill(Reader& reader, Command& command)
{
    Reader::Gauge* state = reader.loaded(command.gauge);
    if (!state)
        return false;
    if (!state->shown)
        return reader.fail("gauge " + quoted_word(command.gauge) + " is not installed: it was killed before");
    state->shown = panel::shown_after(panel::Change::kill);
    return true;
}

bool install(Reader& reader, Command& command)
{
    Reader::Gauge* state = reader.loaded(command.gauge);
    if (!state)
        return false;
    if (state->shown)
        return reader.fail("gauge " + quoted_word(command.gauge) + " is installed already");
    state->shown = panel::shown_after(panel::Change::install);
    return true;
}

/* A reload takes a gauge shown or killed. */
bool reload(Reader& reader, Command& command)
{
    Reader::Gauge* state = reader.loaded(command.gauge);
    if (!state)
        return false;
    state->shown = panel::shown_after(panel::Change::reload);
    return true;
}

/*
 * The area the snapshot draws, as the lines before it leave the panel: the window's design size,
 * else the shown gauges' bounding box and the renderer's margin. A run refuses one too large to
 * draw from it before it starts.
 */
namespace {

bool png_named(Reader& reader, const Command& command, const char* what)
{
    const std::string suffix = ".png";
    if (command.text == suffix)
        return reader.fail(what + (" " + quoted_word(command.text)) + " has no name before its .png");
    if (command.text.size() < suffix.size() ||
        command.text.compare(command.text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return reader.fail(what + (" " + quoted_word(command.text)) + " does not end in .png");
    return true;
}

bool picture_area(Reader& reader, Command& command)
{
    double left = 0, top = 0, right = 0, bottom = 0;
    bool shown = false;
    for (const auto& [name, state] : reader.gauges()) {
        if (!state.shown)
            continue;
        const panel::Box& box = state.box;
        left = shown ? std::min(left, box.x) : box.x;
        top = shown ? std::min(top, box.y) : box.y;
        right = shown ? std::max(right, box.x + box.width) : box.x + box.width;
        bottom = shown ? std::max(bottom, box.y + box.height) : box.y + box.height;
        shown = true;
    }
    if (!shown)
        return reader.fail("snapshot of an empty panel: no gauge is shown here");
    command.window_area = reader.window_width() > 0 && reader.window_height() > 0;
    if (command.window_area) {
        command.area_width = reader.window_width();
        command.area_height = reader.window_height();
    } else {
        const render::View bare;
        command.area_width = right - left + 2.0 * bare.margin;
        command.area_height = bottom - top + 2.0 * bare.margin;
    }
    return true;
}

} // namespace

bool snapshot(Reader& reader, Command& command)
{
    return png_named(reader, command, "snapshot file") && picture_area(reader, command);
}

/*
 * A picture that is there must be a file that starts as a PNG does; one that is not there yet is
 * for the run to say (or, with --update-pictures, to write).
 */
bool expect_picture(Reader& reader, Command& command)
{
    if (!png_named(reader, command, "expect-picture file"))
        return false;
    const std::string path = picture_path(reader.scenario(), command.text);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(platform::file_path(path), ec);
    if (status.type() == std::filesystem::file_type::directory)
        return reader.fail("expect-picture file " + quote(path) + " is a folder, not a PNG picture");
    if (std::filesystem::exists(status) && status.type() != std::filesystem::file_type::regular)
        return reader.fail("expect-picture file " + quote(path) +
                           " is not a regular file, so not a PNG picture");
    if (std::filesystem::exists(status)) {
        std::ifstream in(platform::file_path(path), std::ios::binary);
        char start[8] = {};
        const bool read = bool(in.read(start, sizeof start));
        if (!read || std::memcmp(start, "\x89PNG\r\n\x1A\n", sizeof start) != 0)
            return reader.fail(
                "expect-picture file " + quote(path) +
                (read || in.eof() ? " is not a PNG picture (it does not start as one)" : " cannot be read"));
    }
    return picture_area(reader, command);
}

} // namespace check_command

bool read_scenario_file(const std::string& path, std::string& text, std::string& error)
{
    std::string why;
    platform::ReadResult result = platform::ReadResult::failed;
    try {
        result = platform::read_bounded(path, max_scenario_bytes, text, why);
    } catch (const std::bad_alloc&) {
        text = std::string();
        why = "not enough memory to hold it";
    }
    switch (result) {
    case platform::ReadResult::read: return true;
    case platform::ReadResult::too_long:
        why = "more than ";
        why += std::to_string(max_scenario_bytes >> 20);
        why += " MiB, the limit for a scenario";
        break;
    case platform::ReadResult::failed: break;
    }
    error = "cannot read " + quote(path == "-" ? "<stdin>" : path) + ": " + why;
    return false;
}

std::string picture_path(const Scenario& scenario, const std::string& file)
{
    const bool absolute =
        !file.empty() && (file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':'));
    const std::string folder = folder_of(scenario.file);
    if (absolute || folder == ".")
        return file;
    return folder + (folder.back() == '/' || folder.back() == '\\' ? "" : "/") + file;
}

std::string scenario_name(const std::string& path)
{
    return path == "-" ? "<stdin>" : panel::shown_name(path);
}

namespace {

/* The commands read so far let go, so that the message and what follows it have memory again. */
bool out_of_memory(const std::string& file, int line, Scenario& scenario, std::vector<std::string>& errors)
{
    scenario.commands.clear();
    scenario.warnings.clear();
    errors.push_back(file + ":" + std::to_string(line) +
                     ": not enough memory to read the scenario this far; nothing was run");
    return false;
}

} // namespace

bool read_scenario(const std::string& file, const std::string& text, const std::string& modules_dir,
                   Scenario& scenario, std::vector<std::string>& errors)
{
    scenario.file = file;
    scenario.commands.clear();
    scenario.warnings.clear();
    /* A scenario read begins a run: each module file is walked once in it, as it is now. */
    panel::forget_module_walks();
    const size_t errors_before = errors.size();
    Reader reader(file, modules_dir, scenario, errors);
    /* What a Windows editor writes at the start of a UTF-8 file. */
    const std::string_view bom = "\xEF\xBB\xBF";
    std::string_view rest(text);
    if (rest.substr(0, bom.size()) == bom)
        rest.remove_prefix(bom.size());
    int number = 1;
    try {
        for (; !rest.empty(); ++number) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            reader.line(number, std::string(rest.substr(0, end)));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    } catch (const std::bad_alloc&) {
        return out_of_memory(file, number, scenario, errors);
    }
    if (const size_t more = reader.unreported())
        errors.push_back(file + ": and " + std::to_string(more) + " more error" + (more == 1 ? "" : "s"));
    return errors.size() == errors_before;
}

bool check_scenario(const std::string& file, std::vector<Command> commands, const std::string& modules_dir,
                    Scenario& scenario, std::vector<std::string>& errors)
{
    scenario.file = file;
    scenario.commands.clear();
    scenario.warnings.clear();
    panel::forget_module_walks();
    const size_t errors_before = errors.size();
    Reader reader(file, modules_dir, scenario, errors);
    for (Command& command : commands) {
        const int line = command.line;
        try {
            reader.built(std::move(command));
        } catch (const std::bad_alloc&) {
            return out_of_memory(file, line, scenario, errors);
        }
    }
    if (const size_t more = reader.unreported())
        errors.push_back(file + ": and " + std::to_string(more) + " more error" + (more == 1 ? "" : "s"));
    return errors.size() == errors_before;
}

} // namespace gaugehost
