/*
 * The scenario reader and runner. The reader keeps track of which gauges are loaded and shown at
 * each line, so that every line a run could not carry out is refused before the run starts.
 */
#include "scenario.h"
#include "module_files.h"
#include "panel_host.h"
#include "render.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <system_error>

namespace gaugehost {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Reader::set searches it by exact, case-sensitive name; a variable that is not listed
// can still be set by its number.
const std::vector<Variable>& variables()
{
    static const std::vector<Variable> table = {
        { "TICK18", VAR_TICK18, "tick counter, about 18 a second; tick adds 1" },
        { "CLOCK_HOUR", VAR_CLOCK_HOUR, "simulator clock, hour of day" },
        { "CLOCK_MINUTE", VAR_CLOCK_MINUTE, "simulator clock, minute" },
        { "CLOCK_SECOND", VAR_CLOCK_SECOND, "simulator clock, second" },
        { "ADF_SIGNAL", VAR_ADF_SIGNAL, "ADF signal, above 0 while a station is received" },
        { "ADF_NEEDLE", VAR_ADF_NEEDLE, "ADF needle, relative bearing of the station, degrees" },
        { "VOR1_COURSE", VAR_VOR1_COURSE, "VOR 1 selected course, degrees" },
        { "HEADING", VAR_HEADING, "aircraft heading, degrees" },
    };
    return table;
}

// Writes a text so that tokenize reads back the same bytes: a quote or backslash gets a backslash
// before it, and a byte outside printable ASCII becomes \xHH. A text reported by a failed expect
// can therefore be copied into a scenario line. It works byte by byte, so a multi-byte character
// comes out as several escapes.
std::string quote(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        // Plain char may be signed. Without the cast, byte 0xB0 could be negative, and the shift
        // below would index outside the digit table.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Exactly two digits are written and tokenize takes exactly two, so a text that goes
            // on with a hex letter stays unambiguous: byte 0x0A followed by "B" is \x0AB.
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

// `quoted` is kept beside the text because the same characters mean different things with and
// without quotes: shape() accepts a quoted text only where a command takes one.
struct Token {
    std::string text;
    bool quoted = false;
};

// Returns -1 for anything but a hex digit; callers test for that before they compute with the
// result.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Words split at blanks; a double-quoted text is one token; `#` outside one ends the line. */
bool tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error)
{
    size_t i = 0;
    const size_t n = line.size();
    // The carriage return counts as a blank, so a line from a CRLF file does not end in a word
    // with a stray \r. Inside double quotes blanks are kept as they are.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < n) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#')
            break;
        Token token;
        // Only a quote at the start of a token opens a text; one in the middle of a word is an
        // ordinary character of that word.
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    token.text += c;
                    continue;
                }
                // A backslash that ends the line leaves `closed` false, so it is reported below as
                // an unclosed text.
                if (i >= n)
                    break;
                char escaped = line[i++];
                if (escaped == '"' || escaped == '\\') {
                    token.text += escaped;
                } else if (escaped == 'x' && i + 1 < n && hex_digit(line[i]) >= 0 &&
                           hex_digit(line[i + 1]) >= 0) {
                    // Both digits were checked in the condition, so neither call gives -1. For
                    // \xB0 this is 11 * 16 + 0 = 176. A lone digit, as in \x4, fails the condition
                    // and is refused as an unknown escape.
                    token.text += char(hex_digit(line[i]) * 16 + hex_digit(line[i + 1]));
                    i += 2;
                } else {
                    error = "unknown escape \"\\" + std::string(1, escaped) +
                            "\" in a text (\\\" \\\\ \\xHH are known)";
                    return false;
                }
            }
            if (!closed) {
                error = "a text in double quotes is not closed";
                return false;
            }
            // Refuses "a"b instead of silently reading two tokens. A comment may follow the
            // closing quote directly.
            if (i < n && !blank(line[i]) && line[i] != '#') {
                error = "no blank after the closing double quote";
                return false;
            }
        } else {
            while (i < n && !blank(line[i]) && line[i] != '#')
                token.text += line[i++];
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

// An empty text is refused, which also rules out a minus sign with nothing after it in
// parse_whole.
bool all_digits(const std::string& text, bool hex)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (hex ? hex_digit(c) < 0 : (c < '0' || c > '9'))
            return false;
    return true;
}

/* A whole number from `low` to `high`, decimal with an optional minus sign. */
bool parse_whole(const std::string& text, long long low, long long high, long long& out)
{
    // The digits are checked here because strtoll alone would also take leading blanks and a plus
    // sign. The limit of 18 digits, leading zeros included, keeps the value within long long
    // before the range is tested. `out` is written only on success.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (!all_digits(digits, false) || digits.size() > 18)
        return false;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

/* A token number: decimal or 0x hex, fitting 32 bits. */
bool parse_token(const std::string& text, uint32_t& out)
{
    // A prefix needs at least one digit after it: "0x" alone is taken as decimal and then refused
    // for its x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (!all_digits(digits, hex) || digits.size() > 16)
        return false;
    errno = 0;
    char* end = nullptr;
    // The base is given outright, so a leading zero does not mean octal: 010 is ten. Sixteen
    // digits of either base fit 64 bits, which leaves the comparison with 0xFFFFFFFF to decide
    // whether the number fits a token.
    unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end != digits.c_str() + digits.size() || value > 0xFFFFFFFFull)
        return false;
    out = uint32_t(value);
    return true;
}

/* A value as C's strtod reads it, the whole token; an overflow to infinity is refused. */
bool parse_value(const std::string& text, double& out, std::string& why)
{
    // strtod reports a range error only through errno and does not clear it on success, so an old
    // value must be removed first.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || end != text.c_str() + text.size()) {
        why = "not a number (a number as C's strtod reads it, or nan, inf, -inf)";
        return false;
    }
    // ERANGE alone is not enough to refuse, since strtod may also set it for a result too small
    // for a normal double, which is accepted here. A written inf sets no error and passes, while
    // 1e999 gives infinity with ERANGE and is refused.
    if (errno == ERANGE && std::isinf(value)) {
        why = "too large for a double";
        return false;
    }
    out = value;
    return true;
}

// The first character alone decides between number and name, so 12x is reported as a bad number
// and not as an unknown name.
bool is_variable_number(const std::string& text)
{
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

/* What the reader knows of a gauge at a line: loaded there, and shown now. */
struct GaugeState {
    int loaded_at = 0;
    // Follows load, kill and install in line order, so at each line it says what Shown::shown will
    // be when the run gets there.
    bool shown = false;
};

// Checks the lines one at a time and appends a Command for each good one. An error does not stop
// it: later lines are still checked, so one reading reports the problems of the whole file. It
// keeps references to the constructor's arguments, which must outlive it.
class Reader {
public:
    Reader(const std::string& file, const std::string& modules_dir, Scenario& scenario,
           std::vector<std::string>& errors)
        : file_(file), modules_dir_(modules_dir), scenario_(scenario), errors_(errors)
    {
    }

    // Must be called in file order, because whether a line is valid depends on the loads, kills
    // and installs before it. The parser for each command fills in `command` and reports its own
    // error through fail(); blank and comment lines give no tokens and are skipped.
    void line(int number, const std::string& text)
    {
        line_ = number;
        std::vector<Token> tokens;
        std::string error;
        if (!tokenize(text, tokens, error)) {
            fail(error);
            return;
        }
        if (tokens.empty())
            return;
        if (tokens[0].quoted) {
            fail("a line starts with a command, not a text in double quotes");
            return;
        }
        const std::string& name = tokens[0].text;
        Command command;
        // Kept for the run, whose messages name the scenario line just as the reader's do.
        command.line = number;
        bool ok = false;
        if (name == "load")
            ok = load(tokens, command);
        else if (name == "set")
            ok = set(tokens, command);
        else if (name == "tick")
            ok = tick(tokens, command);
        else if (name == "cycle")
            ok = bare(tokens, command, CommandKind::cycle, "cycle");
        else if (name == "click")
            ok = click(tokens, command);
        else if (name == "kill")
            ok = kill_or_install(tokens, command, CommandKind::kill);
        else if (name == "install")
            ok = kill_or_install(tokens, command, CommandKind::install);
        else if (name == "expect")
            ok = expect(tokens, command);
        else if (name == "print")
            ok = bare(tokens, command, CommandKind::print, "print");
        else if (name == "snapshot")
            ok = snapshot(tokens, command);
        else
            fail("unknown command \"" + name +
                 "\" (load, set, tick, cycle, click, kill, install, expect, "
                 "print, snapshot)");
        if (ok)
            scenario_.commands.push_back(std::move(command));
    }

private:
    // The result is false in every case, so that a parser can report and refuse with a single
    // return.
    bool fail(const std::string& message)
    {
        errors_.push_back(file_ + ":" + std::to_string(line_) + ": " + message);
        return false;
    }

    /*
     * Between `low` and `high` arguments, each a word, except that the argument at `text_at` (if
     * not 0) must be a text in double quotes; else the command's usage.
     */
    bool shape(const std::vector<Token>& tokens, size_t low, size_t high, const char* usage,
               size_t text_at = 0)
    {
        // Token 0 is the command itself, hence the + 1. For expect, low and high are 2, so exactly
        // three tokens fit. The loop starts at 1, so a `text_at` of 0 matches no argument and
        // every one must be a plain word.
        bool fits = tokens.size() >= low + 1 && tokens.size() <= high + 1;
        for (size_t i = 1; i < tokens.size(); ++i)
            if (tokens[i].quoted != (i == text_at))
                fits = false;
        if (!fits)
            return fail(std::string("expected ") + usage);
        return true;
    }

    /* A gauge named by any command but load: it must have been loaded on an earlier line. */
    GaugeState* loaded(const std::string& gauge)
    {
        // The pointer returned below stays good when later loads add gauges, since a std::map does
        // not move its entries; kill_or_install changes the state through it.
        auto found = gauges_.find(gauge);
        if (found == gauges_.end()) {
            fail("unknown gauge \"" + gauge + "\": no earlier line loads it");
            return nullptr;
        }
        return &found->second;
    }

    bool whole(const std::string& text, const char* what, long long low, long long high, long long& out)
    {
        if (parse_whole(text, low, high, out))
            return true;
        return fail("bad " + std::string(what) + " \"" + text + "\": a whole number from " +
                    std::to_string(low) + " to " + std::to_string(high));
    }

    bool load(const std::vector<Token>& tokens, Command& command)
    {
        command.kind = CommandKind::load;
        const char* usage = "load GAUGE [at X Y]";
        if (!shape(tokens, 1, 4, usage))
            return false;
        // shape() let through one to four arguments; only one, or four with "at" as the second,
        // are a load line.
        if (tokens.size() != 2 && (tokens.size() != 5 || tokens[2].text != "at"))
            return fail(std::string("expected ") + usage);
        command.gauge = tokens[1].text;
        /* The naming rule makes a file name of the gauge name, which must stay in the modules folder. */
        if (command.gauge.find_first_of("/\\:") != std::string::npos)
            return fail("bad gauge name \"" + command.gauge + "\": a gauge name has no / \\ or :");
        // Gauges are told apart by name alone, so a name can be loaded once per scenario. A killed
        // gauge keeps its entry and comes back with install, not with another load.
        if (auto found = gauges_.find(command.gauge); found != gauges_.end())
            return fail("gauge \"" + command.gauge + "\" is already loaded (line " +
                        std::to_string(found->second.loaded_at) + ")");
        /* From here on later lines may name the gauge, even if this line is refused. */
        gauges_[command.gauge] = { line_, true };
        if (tokens.size() == 5) {
            long long x = 0, y = 0;
            if (!whole(tokens[3].text, "position", 0, max_panel_position, x) ||
                !whole(tokens[4].text, "position", 0, max_panel_position, y))
                return false;
            command.placed = true;
            command.x = int(x);
            command.y = int(y);
        }
        // The search happens while reading, so a missing module is reported before the run starts;
        // the path found travels in the command and the runner does not search again.
        command.module = find_module(modules_dir_, command.gauge);
        if (command.module.empty())
            return fail("no module for gauge \"" + command.gauge + "\" in " + modules_dir_ + " (looked for " +
                        panel::module_file_name(module_for_gauge_name(command.gauge)) +
                        " and for a module whose Linkage names the gauge)");
        return true;
    }

    bool set(const std::vector<Token>& tokens, Command& command)
    {
        command.kind = CommandKind::set;
        if (!shape(tokens, 2, 2, "set VAR VALUE"))
            return false;
        const std::string& var = tokens[1].text;
        if (is_variable_number(var)) {
            // A number is checked only for its range and need not be in the table of names.
            if (!parse_token(var, command.token))
                return fail("bad variable number \"" + var + "\": decimal or 0x hex, from 0 to 4294967295");
        } else {
            bool known = false;
            for (const Variable& variable : variables())
                if (var == variable.name) {
                    command.token = variable.token;
                    known = true;
                }
            if (!known)
                return fail("unknown variable \"" + var + "\" (gaugehost --vars lists the names)");
        }
        std::string why;
        if (!parse_value(tokens[2].text, command.value, why))
            return fail("bad value \"" + tokens[2].text + "\": " + why);
        return true;
    }

    bool tick(const std::vector<Token>& tokens, Command& command)
    {
        command.kind = CommandKind::tick;
        if (!shape(tokens, 0, 1, "tick [N]"))
            return false;
        // Without a number, `command.count` keeps the default it has in Command. An explicit count
        // starts at 1, so "tick 0" is refused.
        if (tokens.size() == 2) {
            long long count = 0;
            if (!whole(tokens[1].text, "tick count", 1, max_tick_count, count))
                return false;
            command.count = uint32_t(count);
        }
        return true;
    }

    bool bare(const std::vector<Token>& tokens, Command& command, CommandKind kind, const char* name)
    {
        command.kind = kind;
        return shape(tokens, 0, 0, name);
    }

    bool click(const std::vector<Token>& tokens, Command& command)
    {
        command.kind = CommandKind::click;
        if (!shape(tokens, 3, 3, "click GAUGE X Y"))
            return false;
        command.gauge = tokens[1].text;
        long long x = 0, y = 0;
        // The tests stop at the first failure, so a line gives one message. The limits are those
        // of a 32-bit int, which makes the casts below lossless; negative pixels are accepted.
        if (!loaded(command.gauge) || !whole(tokens[2].text, "pixel", INT32_MIN, INT32_MAX, x) ||
            !whole(tokens[3].text, "pixel", INT32_MIN, INT32_MAX, y))
            return false;
        command.x = int(x);
        command.y = int(y);
        return true;
    }

    bool kill_or_install(const std::vector<Token>& tokens, Command& command, CommandKind kind)
    {
        const bool kill = kind == CommandKind::kill;
        command.kind = kind;
        if (!shape(tokens, 1, 1, kill ? "kill GAUGE" : "install GAUGE"))
            return false;
        command.gauge = tokens[1].text;
        GaugeState* state = loaded(command.gauge);
        if (!state)
            return false;
        if (kill && !state->shown)
            return fail("gauge \"" + command.gauge + "\" is not installed: it was killed before");
        if (!kill && state->shown)
            return fail("gauge \"" + command.gauge + "\" is installed already");
        // Updated at once, so that the next line is judged by it: load, kill, install is accepted,
        // while load, install is refused at the second line.
        state->shown = !kill;
        return true;
    }

    bool expect(const std::vector<Token>& tokens, Command& command)
    {
        command.kind = CommandKind::expect;
        // The text must be quoted even when it is one word, which also makes it possible to expect
        // an empty text, written "".
        if (!shape(tokens, 2, 2, "expect GAUGE \"TEXT\", the text in double quotes", 2))
            return false;
        command.gauge = tokens[1].text;
        command.text = tokens[2].text;
        // Being loaded is enough: a killed gauge may be named too, and the runner then compares
        // the text its element still holds.
        return loaded(command.gauge) != nullptr;
    }

    bool snapshot(const std::vector<Token>& tokens, Command& command)
    {
        command.kind = CommandKind::snapshot;
        if (!shape(tokens, 1, 1, "snapshot FILE.png"))
            return false;
        command.text = tokens[1].text;
        const std::string suffix = ".png";
        // The size test comes first because the subtraction after it would wrap around for a
        // shorter name. With <= a bare ".png" is refused too. The comparison is case-sensitive, so
        // .PNG does not pass.
        if (command.text.size() <= suffix.size() ||
            command.text.compare(command.text.size() - suffix.size(), suffix.size(), suffix) != 0)
            return fail("snapshot file \"" + command.text + "\" does not end in .png");
        for (const auto& [name, state] : gauges_)
            if (state.shown)
                return true;
        return fail("snapshot of an empty panel: no gauge is shown here");
    }

    const std::string& file_;
    const std::string& modules_dir_;
    Scenario& scenario_;
    std::vector<std::string>& errors_;
    int line_ = 0;
    // Entries are added by load and not removed; kill only clears `shown`.
    std::map<std::string, GaugeState> gauges_;
};

/* One gauge of a running scenario, in load order. */
struct Shown {
    std::string name;
    std::unique_ptr<panel::Module> module;
    int x = 0;
    int y = 0;
    // Stays 0 when the root element is no static image or has no image, and the next gauge placed
    // by default then starts just the gap away from this one's left edge.
    int width = 0; /* of the face, as the host loaded it at the first install */
    bool shown = true;
};

/* The text a string element holds now, as far as the host's buffer for it reaches. */
std::string element_text(const STRING_ELEMENT* element)
{
    // A gauge without a string element reads as an empty text, in expect and print alike.
    if (!element || !element->string)
        return {};
    // strnlen stops at the buffer's end when there is no terminator: max_chars characters and one
    // more for the closing zero.
    return std::string(element->string, strnlen(element->string, element->max_chars + 1));
}

// The face is the root of the element tree when that root is a static image; other roots give
// null, which callers must test. The root itself must exist, as it is read without a test.
const STATIC_IMAGE_ELEMENT* face_of(const panel::Module& module)
{
    ELEMENT_HEADER* root = module.root();
    return root->element_type == ELEMENT_TYPE_STATIC_IMAGE
               ? reinterpret_cast<const STATIC_IMAGE_ELEMENT*>(root)
               : nullptr;
}

/* Default spacing between gauges placed one after another. */
constexpr int gauge_gap = 8;

// Carries out the commands in order against the one shared Host. `gauges_` holds the loaded
// modules from load until the destructor, so a killed gauge stays there and can be installed
// again.
class Runner {
public:
    Runner(const Scenario& scenario, const RunOptions& options, std::ostream& out, std::ostream& err)
        : scenario_(scenario), options_(options), out_(out), err_(err)
    {
    }

    // Also runs after a command has failed, so gauges loaded by then are still killed and
    // unloaded.
    ~Runner()
    {
        /* The panel closes: gauges shown are killed, then the modules unload, last loaded first. */
        for (Shown& gauge : gauges_)
            if (gauge.shown)
                gauge.module->kill();
        // Removed one by one because a vector does not promise the order in which it destroys its
        // elements. All kills are over by now, so no module is unloaded while another is still to
        // be killed.
        while (!gauges_.empty())
            gauges_.pop_back();
        host().clear_calls();
    }

    // Returns 0 when every expect passed, 1 when some failed and 2 when a command could not be
    // carried out. The last stops the run at once, and no summary is printed.
    int run()
    {
        // The host is a single instance for the whole process, so values set before this run would
        // otherwise be seen by its gauges.
        host().clear_vars();
        host().clear_calls();
        for (const Command& command : scenario_.commands) {
            if (!step(command))
                return 2;
            /* The record of calls is not read here; a long run must not grow it without bound. */
            host().clear_calls();
        }
        out_ << passed_ << " passed, " << failed_ << " failed\n";
        return failed_ ? 1 : 0;
    }

private:
    static panel::Host& host() { return panel::Host::instance(); }

    // Goes to `err_`, while a failed expect is written to `out_` as a result of the run. The false
    // it returns passes through step() and ends run() with 2.
    bool host_failure(const Command& command, const std::string& message)
    {
        err_ << scenario_.file << ":" << command.line << ": " << message << "\n";
        return false;
    }

    // The reference is good only until the next load, which may move the vector's elements.
    Shown& gauge(const std::string& name)
    {
        for (Shown& gauge : gauges_)
            if (gauge.name == name)
                return gauge;
        /* The reader let no line name a gauge that is not loaded by then. */
        std::abort();
    }

    // Each shown gauge goes through update, generate and draw before the next one starts, in load
    // order. Killed gauges get none of the three.
    void cycle()
    {
        for (Shown& gauge : gauges_) {
            if (!gauge.shown)
                continue;
            gauge.module->update();
            gauge.module->generate(0);
            gauge.module->draw();
        }
    }

    // False means that the run cannot go on. A failed expect is counted and returns true, so the
    // commands after it still run.
    bool step(const Command& command)
    {
        switch (command.kind) {
        case CommandKind::load: return load(command);
        case CommandKind::set: host().set_var(command.token, command.value); return true;
        case CommandKind::tick:
            for (uint32_t i = 0; i < command.count; ++i) {
                // The counter moves by one and a full cycle follows, so "tick 36" runs 36 cycles
                // and the gauges see every value on the way instead of one jump.
                host().set_var(VAR_TICK18, host().var(VAR_TICK18) + 1.0);
                cycle();
                // run() clears the record only after a whole command, which is too late for a
                // large tick count.
                host().clear_calls();
            }
            return true;
        case CommandKind::cycle: cycle(); return true;
        case CommandKind::click: {
            Shown& target = gauge(command.gauge);
            host().click(target.module->gauge(), command.x, command.y);
            return true;
        }
        case CommandKind::kill: {
            Shown& target = gauge(command.gauge);
            // The module stays loaded and keeps its place in `gauges_`, which a later install and
            // the default placing of the next gauge rely on.
            target.module->kill();
            target.shown = false;
            return true;
        }
        case CommandKind::install: {
            Shown& target = gauge(command.gauge);
            // The same order as in load(), but without query(), which runs once per module, when
            // it is loaded.
            target.module->install(0);
            target.module->initialize();
            target.shown = true;
            return true;
        }
        case CommandKind::expect: {
            const std::string actual = element_text(gauge(command.gauge).module->string_element());
            // The comparison is exact, byte for byte, blanks included.
            if (actual == command.text) {
                ++passed_;
            } else {
                ++failed_;
                out_ << scenario_.file << ":" << command.line << ": " << command.gauge << ": expected "
                     << quote(command.text) << ", got " << quote(actual) << "\n";
            }
            return true;
        }
        case CommandKind::print:
            for (Shown& gauge : gauges_)
                if (gauge.shown)
                    out_ << gauge.name << " " << quote(element_text(gauge.module->string_element())) << "\n";
            return true;
        case CommandKind::snapshot: return snapshot(command);
        }
        return true;
    }

    bool load(const Command& command)
    {
        std::string error;
        std::unique_ptr<panel::Module> module = host().load(command.module, error);
        if (!module)
            return host_failure(command, "cannot load gauge \"" + command.gauge + "\": " + error);
        // The name in the module must equal the one in the scenario, as later lines find the gauge
        // by it. A null name counts as empty, and at most 256 characters are read. This is settled
        // before query, install and initialize; on a mismatch the module is released on return.
        const char* name = module->gauge()->gauge_name;
        const std::string holds = name ? std::string(name, strnlen(name, 256)) : std::string();
        if (holds != command.gauge)
            return host_failure(command, command.module + " holds gauge " + quote(holds) + ", not " +
                                             quote(command.gauge));
        Shown shown;
        shown.name = command.gauge;
        if (command.placed) {
            shown.x = command.x;
            shown.y = command.y;
        } else if (!gauges_.empty()) {
            // The gauge loaded last counts here, even if it was placed by hand or has been killed
            // since. With it at x 100 and 120 wide, the new one goes to 100 + 120 + 8 = 228, on
            // the same y. The first gauge stays at 0, 0.
            const Shown& previous = gauges_.back();
            shown.x = previous.x + previous.width + gauge_gap;
            shown.y = previous.y;
        }
        module->query();
        module->install(0);
        module->initialize();
        // Read only after the install, because the image's size is known once the host has loaded
        // the face.
        if (const STATIC_IMAGE_ELEMENT* face = face_of(*module); face && face->image)
            shown.width = face->image->size.x;
        shown.module = std::move(module);
        // Added last, so `gauges_` holds only gauges that were installed, and the destructor kills
        // no other.
        gauges_.push_back(std::move(shown));
        return true;
    }

    bool snapshot(const Command& command)
    {
        // Pictures the texts as the last cycle left them; no cycle is run here. Killed gauges are
        // left out.
        render::View panel{ .panel_color = 0x00404040, .margin = 8, .image_flags = false };
        for (Shown& gauge : gauges_) {
            if (!gauge.shown)
                continue;
            render::Gauge drawn{ .x = double(gauge.x), .y = double(gauge.y) };
            const STATIC_IMAGE_ELEMENT* face = face_of(*gauge.module);
            // A gauge without a loaded image is still drawn, with its texts alone.
            if (face && face->image && face->image->dib)
                drawn.face = { face->image->dib, face->image->dib_size };
            for (ELEMENT_HEADER* element : panel::element_tree(gauge.module->root())) {
                if (element->element_type != ELEMENT_TYPE_STRING)
                    continue;
                const auto* string = reinterpret_cast<const STRING_ELEMENT*>(element);
                if (!string->string)
                    continue;
                // The values are matched to the fields of the renderer's text by position, so
                // their order must follow that struct's.
                drawn.texts.push_back({ element->position.x, element->position.y, element->size.x,
                                        element->size.y, uint32_t(string->fg_color),
                                        uint32_t(string->bg_color), false,
                                        string->font_name ? string->font_name : "", string->font_weight,
                                        string->draw_text_flags, element_text(string) });
            }
            panel.gauges.push_back(std::move(drawn));
        }
        const render::Options options{ .scale = 1, .enlarge = options_.scale };
        // Receives the error so that create_directories does not throw. It is not read: the
        // outcome of the snapshot is decided by write_png.
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(command.text).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
        std::string error;
        if (!render::write_png(command.text, panel, options, error))
            return host_failure(command, "snapshot " + command.text + ": " + error);
        return true;
    }

    const Scenario& scenario_;
    const RunOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    std::vector<Shown> gauges_;
    int passed_ = 0;
    int failed_ = 0;
};

} // namespace

// True when this text added no error; `errors` may already hold others, hence the count taken
// before. The commands of an earlier reading are dropped. On false the scenario holds just the
// accepted lines and must not be run. An empty text is a valid scenario without commands.
bool read_scenario(const std::string& file, const std::string& text, const std::string& modules_dir,
                   Scenario& scenario, std::vector<std::string>& errors)
{
    scenario.file = file;
    scenario.commands.clear();
    const size_t errors_before = errors.size();
    Reader reader(file, modules_dir, scenario, errors);
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        reader.line(number, line);
    return errors.size() == errors_before;
}

// Needs a scenario that read_scenario accepted, since Runner::gauge aborts on a name that no load
// has provided. The runner is destroyed on return, so the gauges are killed and unloaded before
// the caller gets the result.
int run_scenario(const Scenario& scenario, const RunOptions& options, std::ostream& out, std::ostream& err)
{
    Runner runner(scenario, options, out, err);
    return runner.run();
}

} // namespace gaugehost
