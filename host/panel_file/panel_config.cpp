/*
 * The panel-file reader. Lines are taken one at a time into what each section says; the windows
 * and their gauge lists are made only at the end, since a file may list its titles, sections and
 * gauge lines in any order, and a gap in a numbering is known only when the file is read whole.
 */
#include "panel_config.h"
#include "numbers.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace gaugehost {

// Turns the text of a panel file into a PanelConfig and a list of messages about its lines.
// read_panel_config cuts the text into lines and hands each to Reader::line, which drops comments,
// follows the section headers and stores titles, keys and gauge lines by number, unparsed.
// Reader::finish, called once after the last line, looks for gaps in the numbering and only then
// parses the stored values into windows and gauges. An error makes the read return false, while a
// warning does not, and reading goes on after either. The functions ahead of the reader turn
// messages, names and paths into text to show.
void ConfigMessages::add(int line, bool warning, std::string text)
{
    (warning ? warnings : errors) += 1;
    // The counters have already gone up when a message is dropped here, so their sum can exceed
    // kept.size(). window_errors and format_messages both compare the two to learn that something
    // was dropped.
    if (kept.size() < size_t(max_config_messages))
        kept.push_back({ .line = line, .warning = warning, .text = std::move(text) });
}

// Pads to two digits but never cuts: 7 gives "07" and 123 gives "123". An empty prefix gives the
// digits alone, which is how two_digits uses it.
std::string config_name(std::string_view prefix, int number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return std::string(prefix) + digits;
}

std::string window_name(const ConfigWindow& window)
{
    return config_name(window.vcockpit ? "VCockpit" : "Window", window.number);
}

// Cuts by bytes first and converts what is left for display, then escapes each double quote so
// that one inside the path does not look like its end. The byte count after a cut path is that of
// the whole path, not of the part shown.
std::string quote_path(std::string_view path)
{
    const std::string_view shown = path.substr(0, hosttext::max_shown);
    std::string out = "\"";
    for (const char c : hosttext::shown_utf8(shown))
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    out += "\"";
    if (path.size() > shown.size())
        out += "... (" + std::to_string(path.size()) + " bytes)";
    return out;
}

std::string format_message(const std::string& file, const ConfigMessage& message)
{
    return hosttext::shown_name(file) + ":" + std::to_string(message.line) + ": " +
           (message.warning ? "warning: " : "") + message.text;
}

// An error belongs to a window when it is on its title line or between its section's first and
// last line. A virtual cockpit's title line is 0, which matches no message, since lines are
// counted from 1.
int window_errors(const ConfigWindow& window, const ConfigMessages& messages)
{
    // Once messages were dropped, an error of this window may be among them, so the count for the
    // whole file is given instead. With 3 warnings and 2 errors counted but only 4 messages kept,
    // the result is 2, whichever lines they are on.
    if (messages.kept.size() < size_t(messages.warnings) + size_t(messages.errors))
        return messages.errors;
    int count = 0;
    for (const ConfigMessage& message : messages.kept)
        count += !message.warning && (message.line == window.title_line ||
                                      (message.line >= window.line && message.line <= window.last_line));
    return count;
}

std::vector<std::string> format_messages(const std::string& file, const ConfigMessages& messages)
{
    std::vector<ConfigMessage> sorted = messages.kept;
    // Messages are not added in line order: Reader::finish reports on early lines after the last
    // one was read. The sort is stable so that several messages for one line keep the order they
    // were made in, and it works on a copy, so the caller's list stays as it was.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ConfigMessage& a, const ConfigMessage& b) { return a.line < b.line; });
    std::vector<std::string> out;
    for (const ConfigMessage& message : sorted)
        out.push_back(format_message(file, message));
    // What was counted but not kept is told in one last entry without a line number, so a cut list
    // does not pass for a full one.
    const size_t all = size_t(messages.warnings) + size_t(messages.errors);
    if (all > sorted.size())
        out.push_back(hosttext::shown_name(file) + ": " + std::to_string(all - sorted.size()) +
                      " more messages not shown");
    return out;
}

namespace {

// A line feed is not in the list, because the reader has already split the text at it. Comparing
// with fixed characters keeps the answer the same in every locale and for bytes above 0x7F.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

/* A line without its comment: from the first // or ; on. */
std::string_view without_comment(std::string_view line)
{
    // A mark that is absent gives npos, the largest value, so the minimum is the earlier mark, or
    // npos when there is neither, and then the whole line is kept. Quotes are not looked at: a //
    // or ; inside a value ends the value there.
    const size_t slashes = line.find("//");
    const size_t semicolon = line.find(';');
    return line.substr(0, std::min(slashes, semicolon));
}

std::string two_digits(int number)
{
    return config_name("", number);
}

/*
 * A key or section name made of `prefix` and a number, as in gauge07 or window00. The simulator
 * looks each one up by its name written with at least two digits, so gauge7 or gauge007 is a
 * name it never reads: `canonical` says whether this is the name it reads.
 */
bool numbered(std::string_view name, std::string_view prefix, int& number, bool& canonical)
{
    // The comparison is exact, so the callers pass a name already in lower case. A name that is
    // the prefix alone, such as gauge, has no number and is refused here, which also makes
    // digits[0] below valid.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view digits = name.substr(prefix.size());
    /* Past the bounds every number is refused for, a number's digits need not all be kept. */
    constexpr int saturated = 1000000000;
    int value = 0;
    const hosttext::Read read =
        digits[0] == '-' ? hosttext::Read::not_number : hosttext::read_whole(digits, 0, saturated - 1, value);
    if (read == hosttext::Read::not_number)
        return false;
    // A number too large to keep becomes the saturated value and is never canonical. Callers test
    // canonical first, so such a name gets their warning and does not reach the test against the
    // highest number allowed.
    number = read == hosttext::Read::ok ? value : saturated;
    // The number is written back and compared with what stood in the file: gauge07 gives 7 and
    // "07", a match; gauge7 gives 7 too, but "07" is not "7". From three digits on there is no
    // padding, so gauge100 matches.
    canonical = read == hosttext::Read::ok && digits == two_digits(value);
    return true;
}

/* A whole number from `low` to `high`, written in decimal digits alone. */
bool parse_whole(std::string_view text, int low, int high, int& out)
{
    // The test for empty text must come before text[0] is looked at. The minus sign is refused by
    // itself so that -0 cannot pass where 0 is allowed; gauge positions, which may be negative,
    // are read with read_whole directly instead.
    return !text.empty() && text[0] != '-' &&
           hosttext::read_whole(text, low, high, out) == hosttext::Read::ok;
}

// The result has at least one part, even for empty text, so callers may use parts[0] unchecked.
// Empty parts are kept in their place: "10,,20" gives three parts with the middle one empty. The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t end = text.find(at);
        parts.push_back(trim(text.substr(0, end)));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

/* Why a name is not one a file can have on the simulator's system; empty if it can. */
std::string path_problem(std::string_view path)
{
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        // The byte is compared unsigned, because where char is signed a letter above 0x7F would be
        // negative and be taken for a control character.
        const auto byte = static_cast<unsigned char>(c);
        /* A drive letter is the one place a colon may stand. */
        const bool drive = c == ':' && i == 1 && std::isalpha(static_cast<unsigned char>(path[0]));
        if ((c == ':' && !drive) || byte < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
            c == '*')
            return "holds a character no file name may hold";
    }
    return {};
}

/* The last part of a path written with either slash. */
std::string_view file_part(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/*
 * Why a module name cannot name a module file; empty if it can. As under the simulator's gauges
 * folder, a module may be named with folders before it, relative or absolute.
 */
std::string module_name_problem(std::string_view module)
{
    // The file part is tested first, so a name ending in a slash is told that it names no file.
    // The characters are then tested over the whole path, folders included.
    const std::string_view file = file_part(module);
    if (file.empty() || file == "." || file == "..")
        return "names no file: write the module's file name without .gau, after any folders";
    if (std::string problem = path_problem(module); !problem.empty())
        return problem;
    // The length test lets a file part that is just .gau pass, since it has nothing before the
    // ending. Lower case is compared, so Alt.GAU is refused as Alt.gau is.
    if (file.size() > 4 && hosttext::lower(file.substr(file.size() - 4)) == ".gau")
        return "ends in .gau: write the module's file name without it";
    return {};
}

/* What a window key is to the reader. */
enum class KeyKind { background, size, color, texture, pixels, listed, unused };

// Names in the table must be in lower case: Reader::window_key compares them exactly with a key it
// has lowered, so an entry with a capital would never match. The kind decides whether the key is
// also copied to the window's listed or unused keys.
struct WindowKey {
    const char* name;
    KeyKind kind;
};

/* The keys of a [WindowNN] section besides its gauge lines. */
static const WindowKey window_keys[] = {
    { .name = "file", .kind = KeyKind::background },
    { .name = "file_1024", .kind = KeyKind::background },
    { .name = "size_mm", .kind = KeyKind::size },
    { .name = "background_color", .kind = KeyKind::color },
    /* A [VCockpitNN]'s texture and its size in pixels; a window's pixel_size says nothing of its picture. */
    { .name = "texture", .kind = KeyKind::texture },
    { .name = "pixel_size", .kind = KeyKind::pixels },
    { .name = "position", .kind = KeyKind::listed },
    { .name = "visible", .kind = KeyKind::listed },
    { .name = "ident", .kind = KeyKind::listed },
    { .name = "window_size", .kind = KeyKind::listed },
    { .name = "window_pos", .kind = KeyKind::listed },
    { .name = "window_size_ratio", .kind = KeyKind::listed },
    /* Keys the simulator reads for how a window behaves on its screen, which a picture does not show. */
    { .name = "file_1024_night", .kind = KeyKind::unused },
    { .name = "zorder", .kind = KeyKind::unused },
    { .name = "nomenu", .kind = KeyKind::unused },
    { .name = "sizeable", .kind = KeyKind::unused },
    { .name = "child_3d", .kind = KeyKind::unused },
    { .name = "alpha_blend", .kind = KeyKind::unused },
    { .name = "no_luminous", .kind = KeyKind::unused },
    { .name = "type", .kind = KeyKind::unused },
};

/* Edits that turn one name into another: insertions, deletions and substitutions. */
size_t edit_distance(std::string_view a, std::string_view b)
{
    // One row of the usual distance table is enough. At the start of pass i, row[j] is the
    // distance from the first i-1 letters of `a` to the first j of `b`, and the pass turns it into
    // that for i letters. `diagonal` saves the old value one column back, which the row has
    // already overwritten.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

/* The window key a misspelt one most likely meant: within two edits, else none. */
const char* nearest_key(std::string_view name)
{
    const char* best = nullptr;
    // Starting at 3 with a strict comparison lets through distances 0 to 2, and on a tie the
    // earlier table entry wins. For flie, file is two substitutions away and is suggested; a name
    // three edits from every key gets no suggestion.
    size_t best_distance = 3;
    for (const WindowKey& entry : window_keys)
        if (const size_t distance = edit_distance(name, entry.name); distance < best_distance) {
            best = entry.name;
            best_distance = distance;
        }
    return best;
}

const char gauge_line_form[] = "MODULE!GAUGE, X, Y[, W[, H]]";

/* A value and the line it is on. */
struct Valued {
    // Zero stands for no line at all, as in the empty title given to a virtual cockpit.
    int line = 0;
    std::string value;
};

/* A [WindowNN] section as read, before its gauge list is made. */
struct WindowSection {
    int line = 0;
    // The last line in the section that holds more than blanks or a comment. With `line` it bounds
    // the range in which window_errors looks for errors.
    int last_line = 0;
    std::map<std::string, Valued> keys; /* by lower-case name; gauge lines apart */
    std::vector<ConfigKey> listed;
    std::vector<ConfigKey> unused;
    // By gauge number rather than file order, so that gaps can be found and gauges made in number
    // order wherever their lines stand.
    std::map<int, Valued> gauges;
};

// In passed_over, which covers unknown sections and refused headers alike, lines are skipped
// without a message until the next header. In none, before the first header, each line that says
// something gets a warning.
enum class Section { none, passed_over, titles, window, vcockpit };

// Works on one text: line is called for each line in order, then finish once. It holds references
// to the config and the messages, so both must outlive it.
class Reader {
public:
    Reader(PanelConfig& config, ConfigMessages& messages) : config_(config), messages_(messages) {}

    // `text` need only live for the call, since whatever is kept is copied into strings. Messages
    // made during the call use line_, so it is set before anything else.
    void line(int number, std::string_view text)
    {
        line_ = number;
        text = trim(without_comment(text));
        if (text.empty())
            return;
        if (text.front() == '[') {
            section(text);
            return;
        }
        // This test comes before the check for KEY=VALUE, because a section that is passed over
        // may hold lines of any form and they must not count as errors.
        if (section_ == Section::passed_over)
            return;
        // Moved on before the line is checked, so that an error about a malformed last line still
        // falls inside the range window_errors counts for this window.
        if (section_ == Section::window || section_ == Section::vcockpit)
            current_->last_line = line_;
        if (section_ == Section::none) {
            messages_.warn(line_, "a line before the first [section]; ignored: " + hosttext::quote_cut(text));
            return;
        }
        // The first = divides the line, so a value may hold more of them. Without one, the minimum
        // below makes the key the whole line, and the test after it reports the line before equals
        // + 1 is used.
        const size_t equals = text.find('=');
        const std::string_view key = trim(text.substr(0, std::min(equals, text.size())));
        if (equals == std::string_view::npos || key.empty()) {
            messages_.error(line_,
                            "expected KEY=VALUE in " + section_name() + ", not " + hosttext::quote_cut(text));
            return;
        }
        // The lowered name is for looking up, while the key as written is kept for messages. The
        // value may be empty here; whether that is an error depends on the key.
        const std::string name = hosttext::lower(key);
        const std::string_view value = trim(text.substr(equals + 1));
        if (section_ == Section::titles)
            title(name, key, value);
        else
            window_key(name, key, value);
    }

    void finish()
    {
        /* A panel of virtual-cockpit textures alone, as later aircraft ship, lists no window. */
        for (const auto& [number, section] : vcockpit_sections_)
            config_.vcockpits.push_back(make_window(number, true, section, {}));
        // Without titles, a file that has virtual-cockpit sections is still a valid panel: its
        // [WindowNN] sections get warnings, not errors, and none of them becomes a window.
        if (titles_line_ == 0 && !vcockpit_sections_.empty()) {
            for (const auto& [number, section] : sections_)
                messages_.warn(section.line, "[Window" + two_digits(number) +
                                                 "] is not listed in [Window Titles], so no window shows "
                                                 "it; passed over");
            return;
        }
        if (titles_line_ == 0) {
            messages_.error(1, "no [Window Titles] section: the panel lists no window to show "
                               "(add [Window Titles] with Window00=TITLE)");
            return;
        }
        if (!titles_.count(0))
            messages_.error(titles_line_, "[Window Titles] lists no Window00: windows are numbered from "
                                          "Window00 up to the first gap");
        // Finds the first number not listed. With titles 00, 01 and 03, count ends at 2: windows
        // 00 and 01 are made, and Window03 gets a warning that names Window02 as missing.
        int count = 0;
        while (titles_.count(count))
            ++count;
        /* Without Window00 the error above says it all. */
        for (const auto& [number, title] : titles_)
            if (count > 0 && number > count)
                messages_.warn(title.line, "Window" + two_digits(number) + " is ignored because Window" +
                                               two_digits(count) +
                                               " is missing (windows are read from Window00 up to the "
                                               "first gap)");
        // Only sections with no title at all are reported here. One whose title lies past the gap
        // was already covered by the warning on the title's line.
        for (const auto& [number, section] : sections_)
            if (!titles_.count(number))
                messages_.warn(section.line, "[Window" + two_digits(number) +
                                                 "] is not listed in [Window Titles], so no window shows "
                                                 "it; passed over");
        // A window that cannot be made adds its error and the loop goes on, so one read reports
        // the problems of all the windows.
        for (int number = 0; number < count; ++number)
            window(number);
    }

private:
    // Relies on section_ and window_ and is meant for the titles, window and virtual-cockpit
    // states alone: any other state would be named as a window.
    std::string section_name() const
    {
        return section_ == Section::titles     ? "[Window Titles]"
               : section_ == Section::vcockpit ? "[VCockpit" + two_digits(window_) + "]"
                                               : "[Window" + two_digits(window_) + "]";
    }

    void section(std::string_view text)
    {
        // Set first so that every early return below leaves the section refused. Otherwise the
        // lines after a bad or repeated header would be added to the section before it.
        section_ = Section::passed_over;
        if (text.size() < 2 || text.back() != ']') {
            messages_.error(line_, "expected [SECTION] alone on its line, not " + hosttext::quote_cut(text));
            return;
        }
        // Blanks just inside the brackets are dropped and case is ignored, so [ WINDOW00 ] is the
        // same section as [Window00].
        const std::string name = hosttext::lower(trim(text.substr(1, text.size() - 2)));
        int number = 0;
        bool canonical = false;
        if (name == "window titles") {
            // A line number other than 0 means the titles were already seen. The first list
            // stands, and the repeated one is an error whose lines are skipped.
            if (titles_line_ != 0) {
                messages_.error(line_, "[Window Titles] appears again (first at line " +
                                           std::to_string(titles_line_) + "); list every window once");
                return;
            }
            titles_line_ = line_;
            section_ = Section::titles;
        } else if (numbered(name, "window", number, canonical)) {
            if (!canonical) {
                messages_.warn(line_, hosttext::quote_cut(text) +
                                          " is not a section the simulator reads (windows are " +
                                          "[Window00], [Window01], ...); passed over");
                return;
            }
            if (number >= max_windows) {
                messages_.error(line_, "[Window" + two_digits(number) + "]: a panel has at most " +
                                           std::to_string(max_windows) + " windows (Window00 to Window" +
                                           two_digits(max_windows - 1) + ")");
                return;
            }
            if (const auto found = sections_.find(number); found != sections_.end()) {
                messages_.error(line_, "[Window" + two_digits(number) + "] appears again (first at line " +
                                           std::to_string(found->second.line) +
                                           "); give a window one section");
                return;
            }
            sections_[number].line = line_;
            sections_[number].last_line = line_;
            window_ = number;
            // The pointer stays valid while more sections are added, because a std::map does not
            // move its elements.
            current_ = &sections_[number];
            section_ = Section::window;
        } else if (numbered(name, "vcockpit", number, canonical)) {
            if (!canonical) {
                messages_.warn(line_, hosttext::quote_cut(text) +
                                          " is not a section the simulator reads (virtual-cockpit textures "
                                          "are [VCockpit01], [VCockpit02], ...); passed over");
                return;
            }
            if (number >= max_vcockpits) {
                messages_.error(line_, "[VCockpit" + two_digits(number) + "]: a panel has at most " +
                                           std::to_string(max_vcockpits) +
                                           " virtual-cockpit textures (VCockpit00 to VCockpit" +
                                           two_digits(max_vcockpits - 1) + ")");
                return;
            }
            if (const auto found = vcockpit_sections_.find(number); found != vcockpit_sections_.end()) {
                messages_.error(line_, "[VCockpit" + two_digits(number) + "] appears again (first at line " +
                                           std::to_string(found->second.line) +
                                           "); give a texture one section");
                return;
            }
            // Numbers here are checked for range and repeats only. Unlike windows, these sections
            // need no title and may have gaps, as finish makes a texture of each one stored.
            vcockpit_sections_[number].line = line_;
            vcockpit_sections_[number].last_line = line_;
            window_ = number;
            current_ = &vcockpit_sections_[number];
            section_ = Section::vcockpit;
        } else {
            /* The simulator's own sections ([Views], [Default View], [Color], ...), each named once. */
            const std::string written(trim(text));
            if (passed_over_.insert(hosttext::lower(written)).second)
                config_.passed_over.push_back({ .key = written, .line = line_ });
        }
    }

    void title(const std::string& name, std::string_view key, std::string_view value)
    {
        int number = 0;
        bool canonical = false;
        if (!numbered(name, "window", number, canonical)) {
            messages_.warn(line_, "unknown key " + hosttext::quote_cut(key) +
                                      " in [Window Titles] (titles are Window00=TITLE, Window01=TITLE, "
                                      "...); ignored");
            return;
        }
        if (!canonical) {
            messages_.warn(line_, hosttext::quote_cut(key) +
                                      " is not a title the simulator reads (Window00, Window01, "
                                      "...); ignored");
            return;
        }
        if (number >= max_windows) {
            messages_.error(line_, "Window" + two_digits(number) + ": a panel has at most " +
                                       std::to_string(max_windows) + " windows (Window00 to Window" +
                                       two_digits(max_windows - 1) + ")");
            return;
        }
        if (const auto found = titles_.find(number); found != titles_.end()) {
            messages_.error(line_, "Window" + two_digits(number) + " is listed again (first at line " +
                                       std::to_string(found->second.line) + ")");
            return;
        }
        // An empty title still lists its window, since finish goes by the number alone.
        titles_[number] = { .line = line_, .value = std::string(value) };
    }

    // Gauge lines are told apart by their number and the other keys by the table. The caller makes
    // sure that a window or virtual-cockpit section is being read, so current_ is set.
    void window_key(const std::string& name, std::string_view key, std::string_view value)
    {
        WindowSection& section = *current_;
        int number = 0;
        bool canonical = false;
        if (numbered(name, "gauge", number, canonical)) {
            if (!canonical) {
                messages_.warn(line_, hosttext::quote_cut(key) +
                                          " is not a gauge line the simulator reads (gauge00, "
                                          "gauge01, ...); ignored");
                return;
            }
            if (number >= max_window_gauges) {
                messages_.error(line_, "gauge" + two_digits(number) + ": a window holds at most " +
                                           std::to_string(max_window_gauges) + " gauges (gauge00 to gauge" +
                                           two_digits(max_window_gauges - 1) + ")");
                return;
            }
            // The first line for a number is kept and the second is an error, so the read fails
            // instead of choosing between two gauges.
            if (const auto found = section.gauges.find(number); found != section.gauges.end()) {
                messages_.error(line_, "gauge" + two_digits(number) + " appears again in " + section_name() +
                                           " (first at line " + std::to_string(found->second.line) + ")");
                return;
            }
            // The value is stored unparsed. Only a line before the first gap is parsed later, so a
            // malformed one past the gap gets the warning about the gap and no error for its form.
            section.gauges[number] = { .line = line_, .value = std::string(value) };
            return;
        }
        const WindowKey* known = nullptr;
        for (const WindowKey& entry : window_keys)
            if (name == entry.name)
                known = &entry;
        if (!known) {
            const char* near = nearest_key(name);
            messages_.warn(line_, "unknown key " + hosttext::quote_cut(key) + " in " + section_name() +
                                      (near ? std::string("; did you mean ") + near + "?" : std::string()) +
                                      "; ignored");
            return;
        }
        // Tested before anything is stored, so a repeated key keeps its first value and enters the
        // listed or unused keys at most once. file and file_1024 are different names, so a section
        // may give both.
        if (const auto found = section.keys.find(name); found != section.keys.end()) {
            messages_.error(line_, name + " appears again in " + section_name() + " (first at line " +
                                       std::to_string(found->second.line) + ")");
            return;
        }
        section.keys[name] = { .line = line_, .value = std::string(value) };
        if (known->kind == KeyKind::unused)
            section.unused.push_back({ .key = name, .value = std::string(value), .line = line_ });
        if (known->kind == KeyKind::listed)
            section.listed.push_back({ .key = name, .value = std::string(value), .line = line_ });
        /* pixel_size and texture= make a texture; a window's pixel_size says how the simulator's screen
         * shows it. */
        if ((known->kind == KeyKind::pixels || known->kind == KeyKind::texture) &&
            section_ == Section::window)
            section.unused.push_back({ .key = name, .value = std::string(value), .line = line_ });
    }

    /* Window `number`, listed in the titles, made from its section. */
    void window(int number)
    {
        // The number is sure to be there: finish calls this only for numbers below its count, each
        // of which it found in the titles.
        const Valued& title = titles_.at(number);
        const auto found = sections_.find(number);
        if (found == sections_.end()) {
            messages_.error(title.line, "Window" + two_digits(number) +
                                            " is listed in [Window Titles], but there is no [Window" +
                                            two_digits(number) + "] section");
            return;
        }
        config_.windows.push_back(make_window(number, false, found->second, title));
    }

    /* A window or a virtual-cockpit texture made from its section. */
    ConfigWindow make_window(int number, bool vcockpit, const WindowSection& section, const Valued& title)
    {
        window_ = number;
        section_ = vcockpit ? Section::vcockpit : Section::window;
        ConfigWindow window;
        window.number = number;
        window.vcockpit = vcockpit;
        window.title = title.value;
        window.title_line = title.line;
        window.line = section.line;
        window.last_line = section.last_line;
        // Counts every gauge line stored, including those past the gap and those refused below, so
        // it can be larger than the number of gauges the window ends up with.
        window.gauge_lines = int(section.gauges.size());
        window.keys = section.listed;
        window.unused = section.unused;
        /* file_1024= is the background of a panel drawn for 1024-pixel screens, taken where file= is not
         * given. */
        if (const auto file = section.keys.find("file"); file != section.keys.end())
            background("file", file->second, window);
        else if (const auto file_1024 = section.keys.find("file_1024"); file_1024 != section.keys.end())
            background("file_1024", file_1024->second, window);
        if (const auto color = section.keys.find("background_color"); color != section.keys.end())
            background_color(color->second, window);
        if (const auto size = section.keys.find("size_mm"); size != section.keys.end())
            size_mm(size->second, window);
        if (const auto texture = section.keys.find("texture"); texture != section.keys.end())
            window.texture = texture->second.value;
        // For a plain window the value is not parsed at all, so a malformed pixel_size is an error
        // in a virtual-cockpit section only.
        if (const auto pixels = section.keys.find("pixel_size"); vcockpit && pixels != section.keys.end())
            pixel_size(pixels->second, window);
        // The same search for a gap as finish makes for titles: with gauge00, gauge01 and gauge03,
        // count is 2 and gauge03 is only warned about. A line refused for its content still fills
        // its number, so the gauges after it are read.
        int count = 0;
        while (section.gauges.count(count))
            ++count;
        for (const auto& [gauge_number, line] : section.gauges) {
            if (gauge_number < count)
                gauge(gauge_number, line, window);
            else if (gauge_number > count)
                messages_.warn(line.line, "gauge" + two_digits(gauge_number) + " is ignored because gauge" +
                                              two_digits(count) +
                                              " is missing (the simulator reads gauge lines from gauge00 "
                                              "up to the first gap)");
        }
        return window;
    }

    void pixel_size(const Valued& size, ConfigWindow& window)
    {
        const std::vector<std::string_view> parts = split(size.value, ',');
        int width = 0, height = 0;
        // Both numbers go into locals first, so a value such as 1024,abc changes nothing in the
        // window.
        if (parts.size() > 2 || !parse_whole(parts[0], 1, max_design_units, width) ||
            (parts.size() == 2 && !parse_whole(parts[1], 1, max_design_units, height))) {
            messages_.error(size.line, "pixel_size " + hosttext::quote_cut(size.value) +
                                           ": expected W or W,H, the texture's pixels, whole numbers from 1 "
                                           "to " +
                                           std::to_string(max_design_units));
            return;
        }
        window.pixel_width = width;
        // A height of 0 can only mean that none was written, since the lowest accepted is 1. One
        // number makes a square: 512 gives 512 by 512.
        window.pixel_height = height ? height : width;
    }

    // The line number is recorded even when the value is refused. A file= that is empty or bad is
    // not replaced by file_1024=, because the caller chooses by which key is present, not by which
    // is usable.
    void background(const std::string& key, const Valued& file, ConfigWindow& window)
    {
        window.file_line = file.line;
        if (file.value.empty()) {
            messages_.error(file.line, key + "= names no bitmap; leave the line out for a window without a "
                                             "background");
            return;
        }
        if (const std::string problem = path_problem(file.value); !problem.empty()) {
            messages_.error(file.line, key + "= " + quote_path(file.value) + " " + problem);
            return;
        }
        window.file = file.value;
    }

    // A bad colour is only a warning and leaves the window's colour untouched. The loop stops at
    // the first bad part: in 255,256,0 the second is over 255 and the third is not read.
    void background_color(const Valued& color, ConfigWindow& window)
    {
        const std::vector<std::string_view> parts = split(color.value, ',');
        int rgb[3] = {};
        bool ok = parts.size() == 3;
        for (size_t i = 0; ok && i < 3; ++i)
            ok = parse_whole(parts[i], 0, 255, rgb[i]);
        if (!ok) {
            messages_.warn(color.line, "background_color " + hosttext::quote_cut(color.value) +
                                           ": expected R,G,B, each a whole number from 0 to 255; ignored");
            return;
        }
        window.background_color = { .given = true, .red = rgb[0], .green = rgb[1], .blue = rgb[2] };
    }

    void size_mm(const Valued& size, ConfigWindow& window)
    {
        /* Its line, even when refused: the window then has a size_mm, only not one that can be used. */
        window.size_line = size.line;
        const std::vector<std::string_view> parts = split(size.value, ',');
        int width = 0, height = 0;
        const std::string range = "whole numbers from 1 to " + std::to_string(max_design_units);
        if (parts.size() > 2) {
            messages_.error(size.line, "size_mm: expected W or W,H, not " + hosttext::quote_cut(size.value));
            return;
        }
        if (!parse_whole(parts[0], 1, max_design_units, width) ||
            (parts.size() == 2 && !parse_whole(parts[1], 1, max_design_units, height))) {
            messages_.error(size.line, "size_mm " + hosttext::quote_cut(size.value) +
                                           ": the design width and height are " + range);
            return;
        }
        window.size_width = width;
        // Stays 0 when only a width was written: unlike pixel_size, a single number is not taken
        // for both sides.
        window.size_height = height;
    }

    // Parses one stored gauge line and adds the gauge only once every field has passed. Each
    // failure reports on the line where the gauge was written, since line_ stands at the end of
    // the file by now.
    void gauge(int number, const Valued& line, ConfigWindow& window)
    {
        const std::string name = "gauge" + two_digits(number);
        auto fail = [&](const std::string& what) { messages_.error(line.line, name + ": " + what); };
        /* The fifth comma ends what the panel reads; what follows is the gauge's own. */
        std::string_view fields = line.value;
        std::string parameter;
        for (size_t i = 0, commas = 0; i < fields.size(); ++i)
            if (fields[i] == ',' && ++commas == 5) {
                // For "Mod!Alt, 10, 20, , , a,b" the fifth comma is the one before a, so the
                // parameter is "a,b" with its own comma kept, and the fields are Mod!Alt, 10, 20
                // and two empty ones.
                parameter = std::string(trim(fields.substr(i + 1)));
                fields = fields.substr(0, i);
                break;
            }
        // At most four commas are left, so there are at most five parts. That keeps the index into
        // the four entries of fields_read within bounds.
        const std::vector<std::string_view> parts = split(fields, ',');
        if (parts.size() < 3) {
            fail(std::string("expected ") + gauge_line_form + ", not " + hosttext::quote_cut(line.value));
            return;
        }
        ConfigGauge gauge;
        gauge.number = number;
        gauge.line = line.line;
        gauge.parameter = std::move(parameter);
        /* Without !, the older form for a module of one gauge: the module's first gauge is meant. */
        const size_t bang = parts[0].find('!');
        // The first ! divides the names, so A!B!C is module A with gauge B!C. With no ! the
        // position is npos and the whole part is the module.
        gauge.module = std::string(trim(parts[0].substr(0, bang)));
        if (bang != std::string_view::npos) {
            gauge.gauge = std::string(trim(parts[0].substr(bang + 1)));
            if (gauge.module.empty() || gauge.gauge.empty()) {
                fail(quote_path(parts[0]) + ": expected MODULE!GAUGE, both names given");
                return;
            }
        } else if (gauge.module.empty()) {
            fail(std::string("names no module: expected ") + gauge_line_form);
            return;
        }
        if (const std::string problem = module_name_problem(gauge.module); !problem.empty()) {
            fail("module " + quote_path(gauge.module) + " " + problem);
            return;
        }
        struct Field {
            const char* what;
            int low;
            int* out;
        };
        // The order must be that of the fields on the line after the name, because part i is read
        // into entry i - 1.
        const Field fields_read[] = {
            { .what = "X", .low = min_gauge_position, .out = &gauge.x },
            { .what = "Y", .low = min_gauge_position, .out = &gauge.y },
            { .what = "width", .low = 1, .out = &gauge.width },
            { .what = "height", .low = 1, .out = &gauge.height },
        };
        for (size_t i = 1; i < parts.size(); ++i) {
            const Field& field = fields_read[i - 1];
            /* An empty width or height, as panel editors write before a parameter: the face's own. */
            if (i >= 3 && parts[i].empty())
                continue;
            // read_whole is used here because X and Y have a lower bound of their own, while a
            // width or height written as 0 is refused. A failure part of the way leaves nothing
            // behind, as `gauge` is local and is added only after the loop.
            if (hosttext::read_whole(parts[i], field.low, max_design_units, *field.out) !=
                hosttext::Read::ok) {
                fail("bad " + std::string(field.what) + " " + hosttext::quote_cut(parts[i]) +
                     ": a whole number from " + std::to_string(field.low) + " to " +
                     std::to_string(max_design_units) + " (design units)");
                return;
            }
        }
        window.gauges.push_back(std::move(gauge));
    }

    PanelConfig& config_;
    ConfigMessages& messages_;
    // The line being read. During finish it no longer moves, so messages made there use the line
    // numbers stored with each value.
    int line_ = 0;
    Section section_ = Section::none;
    int window_ = 0;
    int titles_line_ = 0;
    std::map<int, Valued> titles_;
    std::map<int, WindowSection> sections_;
    // Kept apart from the windows, so that [Window01] and [VCockpit01] can stand in one file
    // without clashing.
    std::map<int, WindowSection> vcockpit_sections_;
    WindowSection* current_ = nullptr;  /* the [WindowNN] or [VCockpitNN] being read */
    std::set<std::string> passed_over_; /* the sections passed over, in lower case */
};

} // namespace

// `config` is emptied first, but `messages` is added to, which is why success is judged by whether
// the error count grew. After an ordinary error the config still holds the windows and gauges that
// could be read; the two early returns come before finish and leave it without any.
bool read_panel_config(const std::string& file, std::string_view text, PanelConfig& config,
                       ConfigMessages& messages)
{
    config = PanelConfig();
    config.file = file;
    const int errors_before = messages.errors;
    // Tested before the lines are split, as the bytes of UTF-16 text would otherwise be taken for
    // single characters and give misleading messages. Only the byte-order mark is looked at.
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        messages.error(1, "the file is UTF-16 text (saved as \"Unicode\"); save it as ANSI or UTF-8");
        return false;
    }
    // Left in place, the mark would stand before the first [ and keep that line from being seen as
    // a section header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    Reader reader(config, messages);
    for (int number = 1; !text.empty(); ++number) {
        // A file of exactly the maximum number of lines is read in full. The error comes only when
        // text remains after them, and finish is then not run.
        if (number > max_config_lines) {
            messages.error(number, "the file goes on past " + std::to_string(max_config_lines) +
                                       " lines; a panel file is not that long");
            return false;
        }
        /* CR, LF and CRLF end lines, mixed as hand edits over the years leave them. */
        const size_t end = text.find_first_of("\r\n");
        reader.line(number, text.substr(0, end));
        // CRLF is stepped over as one ending; otherwise its LF would count as an empty line and
        // every later line number would be wrong. For "a\r\nb", end is 1 and next is 3. A last
        // line without an ending is read too, and an ending at the very end adds no further line.
        const size_t next = end == std::string_view::npos   ? text.size()
                            : text.substr(end, 2) == "\r\n" ? end + 2
                                                            : end + 1;
        text.remove_prefix(next);
    }
    reader.finish();
    return messages.errors == errors_before;
}

} // namespace gaugehost
