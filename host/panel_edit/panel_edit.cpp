/*
 * The panel-file edit writer. A file is cut into line spans as the reader counts its lines (CR,
 * LF and CRLF each end one); its sections and gauge lines are found with the reader's rules for
 * comments, blanks, letter case and numbered names, and an edit makes new bytes from the old ones
 * with one span replaced, inserted or left out. A gauge line is rewritten field by field, so a
 * field the edit does not change keeps its bytes, blanks and all.
 */
#include "panel_edit.h"
#include "files.h"
#include "numbers.h"
#include "panel_config.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace gaugehost {

namespace {

/* Past this a file is not a panel file; the reader's commands refuse it at the same size. */
constexpr size_t max_edit_bytes = size_t(16) << 20;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

/* One line: its text from `start` to `end`, and its ending up to `next`. */
struct Span {
    size_t start = 0;
    size_t end = 0;
    size_t next = 0;
};

std::vector<Span> line_spans(std::string_view bytes)
{
    std::vector<Span> spans;
    size_t at = 0;
    /* The byte-order mark belongs to the first line's bytes but not to its text. */
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        at = 3;
    while (at < bytes.size()) {
        const size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
        const size_t next = end == bytes.size() ? end : bytes.substr(end, 2) == "\r\n" ? end + 2 : end + 1;
        spans.push_back({ .start = at, .end = end, .next = next });
        at = next;
    }
    return spans;
}

/* Where a line's comment starts (// or ;), or its end. */
size_t comment_at(std::string_view text)
{
    return std::min({ text.find("//"), text.find(';'), text.size() });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

/* `name` is `prefix` (in any case) and a number written as the simulator reads it: two digits at least. */
bool canonical_number(std::string_view name, std::string_view prefix, int high, int& number)
{
    if (name.size() <= prefix.size() || hosttext::lower(name.substr(0, prefix.size())) != prefix)
        return false;
    const std::string_view digits = name.substr(prefix.size());
    if (digits[0] == '-' || hosttext::read_whole(digits, 0, high, number) != hosttext::Read::ok)
        return false;
    char written[16];
    std::snprintf(written, sizeof written, "%02d", number);
    return digits == written;
}

/* A gauge line of the section: its number, its line, and where its key's digits are. */
struct GaugeLine {
    int number = 0;
    size_t line = 0;    /* index into the spans */
    size_t key = 0;     /* the key's first byte, in the file */
    size_t digits = 0;  /* its digits' first byte */
    size_t key_end = 0; /* past its last digit */
};

/* The section an edit is about, as the reader reads it: its first appearance only. */
struct Section {
    bool found = false;
    size_t header = 0;                 /* its [..] line */
    size_t last = 0;                   /* its last line that holds anything */
    std::vector<GaugeLine> gauges;     /* every gauge line read, in file order */
    std::vector<GaugeLine> all_gauges; /* of the whole file, for a style to copy */
};

/* The sections' rules of the reader: a line starting with [ starts one, well formed or not. */
Section find_section(std::string_view bytes, const std::vector<Span>& spans, EditSection wanted)
{
    Section section;
    bool inside = false;
    std::vector<int> seen;
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string_view raw = bytes.substr(spans[i].start, spans[i].end - spans[i].start);
        const std::string_view text = trim(raw.substr(0, comment_at(raw)));
        if (text.empty())
            continue;
        if (text.front() == '[') {
            int number = 0;
            const std::string_view name =
                text.size() >= 2 && text.back() == ']' ? trim(text.substr(1, text.size() - 2)) : "";
            const bool match =
                !section.found &&
                canonical_number(name, wanted.vcockpit ? "vcockpit" : "window",
                                 (wanted.vcockpit ? max_vcockpits : max_windows) - 1, number) &&
                number == wanted.number;
            inside = match;
            if (match) {
                section.found = true;
                section.header = i;
                section.last = i;
            }
            continue;
        }
        if (inside)
            section.last = i;
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = trim(text.substr(0, equals));
        int number = 0;
        if (!canonical_number(key, "gauge", max_window_gauges - 1, number))
            continue;
        const size_t key_at = spans[i].start + size_t(key.data() - raw.data());
        const GaugeLine gauge = {
            .number = number,
            .line = i,
            .key = key_at,
            .digits = key_at + 5,
            .key_end = key_at + key.size(),
        };
        section.all_gauges.push_back(gauge);
        if (!inside)
            continue;
        /* A number given again is refused by the reader; the first line of it is the gauge. */
        if (std::find(seen.begin(), seen.end(), number) == seen.end()) {
            seen.push_back(number);
            section.gauges.push_back(gauge);
        }
    }
    return section;
}

/* One field of a gauge line's value: its blanks before, its text, its blanks after, as offsets. */
struct Field {
    size_t lead = 0;  /* first byte of the field, blanks included */
    size_t start = 0; /* first byte of its text */
    size_t end = 0;   /* past its text */
    size_t stop = 0;  /* its comma, or the end of the value */
};

/* A gauge line cut into its fields: MODULE!GAUGE, X, Y, W, H and what follows the fifth comma. */
struct GaugeFields {
    size_t value = 0;          /* past the = */
    size_t value_end = 0;      /* before the comment and the line's trailing blanks */
    std::vector<Field> fields; /* at most five */
    bool parameter = false;    /* a fifth comma, and what follows it the gauge's own */
};

GaugeFields cut_fields(std::string_view bytes, const Span& span, const GaugeLine& gauge)
{
    GaugeFields cut;
    const std::string_view raw = bytes.substr(span.start, span.end - span.start);
    size_t stop = span.start + comment_at(raw);
    while (stop > gauge.key_end && blank(bytes[stop - 1]))
        --stop;
    cut.value = bytes.find('=', gauge.key_end) + 1;
    cut.value_end = std::max(stop, cut.value);
    size_t at = cut.value;
    while (cut.fields.size() < 5) {
        Field field{ .lead = at };
        const size_t comma = bytes.substr(0, cut.value_end).find(',', at);
        field.stop = comma == std::string_view::npos ? cut.value_end : comma;
        field.start = at;
        while (field.start < field.stop && blank(bytes[field.start]))
            ++field.start;
        field.end = field.stop;
        while (field.end > field.start && blank(bytes[field.end - 1]))
            --field.end;
        cut.fields.push_back(field);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
        if (cut.fields.size() == 5)
            cut.parameter = true;
    }
    return cut;
}

/* How a file writes its gauge lines, copied from one of them for a new line. */
struct Style {
    std::string indent;            /* blanks before the key */
    std::string prefix = "gauge";  /* "gauge", "Gauge", "GAUGE" */
    std::string equals = "=";      /* = with the blanks around it */
    std::string before_comma;      /* blanks before a comma */
    std::string after_comma = " "; /* blanks after it, one at most */
};

Style style_of(std::string_view bytes, const std::vector<Span>& spans, const GaugeLine& gauge)
{
    const Span& span = spans[gauge.line];
    const GaugeFields cut = cut_fields(bytes, span, gauge);
    Style style;
    style.indent = std::string(bytes.substr(span.start, gauge.key - span.start));
    style.prefix = std::string(bytes.substr(gauge.key, 5));
    size_t value_start = cut.value;
    while (value_start < cut.value_end && blank(bytes[value_start]))
        ++value_start;
    style.equals = std::string(bytes.substr(gauge.key_end, value_start - gauge.key_end));
    if (cut.fields.size() > 1) {
        const Field& first = cut.fields[0];
        const Field& second = cut.fields[1];
        style.before_comma = std::string(bytes.substr(first.end, first.stop - first.end));
        style.after_comma =
            std::string(bytes.substr(second.lead, std::min<size_t>(1, second.start - second.lead)));
    }
    return style;
}

std::string number_text(int number)
{
    return std::to_string(number);
}

/* Why a name cannot stand in a gauge line's first field; empty when it can. */
std::string name_problem(std::string_view name)
{
    if (trim(name).empty())
        return "names no module: expected MODULE!GAUGE";
    if (trim(name).size() != name.size())
        return "has blanks at its ends";
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ',' || c == ';')
            return "holds a character a gauge line cannot hold in its name (a comma, a semicolon or a "
                   "control character)";
    if (name.find("//") != std::string_view::npos)
        return "holds //, which starts a comment";
    return {};
}

std::string box_problem(GaugeBox box, bool size)
{
    const std::string positions = hosttext::range_text(static_cast<long long>(min_gauge_position),
                                                       static_cast<long long>(max_design_units));
    if (box.x < min_gauge_position || box.x > max_design_units)
        return "X " + number_text(box.x) + " is outside " + positions;
    if (box.y < min_gauge_position || box.y > max_design_units)
        return "Y " + number_text(box.y) + " is outside " + positions;
    if (!size)
        return {};
    const std::string sizes = hosttext::range_text(1LL, static_cast<long long>(max_design_units));
    if (box.width < 0 || box.width > max_design_units)
        return "width " + number_text(box.width) + " is outside " + sizes;
    if (box.height < 0 || box.height > max_design_units)
        return "height " + number_text(box.height) + " is outside " + sizes;
    if (box.height > 0 && box.width == 0)
        return "a height needs a width before it";
    return {};
}

/* The new file: `bytes` with [from, to) replaced by `with`. */
std::string spliced(std::string_view bytes, size_t from, size_t to, std::string_view with)
{
    std::string out;
    out.reserve(bytes.size() + with.size());
    out.append(bytes.substr(0, from)).append(with).append(bytes.substr(to));
    return out;
}

std::string line_text(std::string_view bytes, const Span& span)
{
    return std::string(bytes.substr(span.start, span.end - span.start));
}

/* The line ending a new line takes: the one of the line it follows, else the file's first, else CRLF. */
std::string ending_for(std::string_view bytes, const std::vector<Span>& spans, size_t after)
{
    if (spans[after].next > spans[after].end)
        return std::string(bytes.substr(spans[after].end, spans[after].next - spans[after].end));
    for (const Span& span : spans)
        if (span.next > span.end)
            return std::string(bytes.substr(span.end, span.next - span.end));
    return "\r\n";
}

/* The file read for an edit of `wanted`; false with the reason. */
bool open_section(std::string_view bytes, EditSection wanted, std::vector<Span>& spans, Section& section,
                  std::string& why)
{
    if (bytes.size() >= 2 &&
        ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        why = "the file is UTF-16 text (saved as \"Unicode\"); save it as ANSI or UTF-8 first";
        return false;
    }
    const int sections = wanted.vcockpit ? max_vcockpits : max_windows;
    if (wanted.number < 0 || wanted.number >= sections) {
        why = section_name(wanted) + ": such sections are numbered from " +
              hosttext::range_text(0LL, static_cast<long long>(sections) - 1);
        return false;
    }
    spans = line_spans(bytes);
    section = find_section(bytes, spans, wanted);
    if (!section.found) {
        why = "the file has no " + section_name(wanted) + " section";
        return false;
    }
    return true;
}

const GaugeLine* find_gauge(const Section& section, int number)
{
    for (const GaugeLine& gauge : section.gauges)
        if (gauge.number == number)
            return &gauge;
    return nullptr;
}

bool open_gauge(std::string_view bytes, EditSection wanted, int number, std::vector<Span>& spans,
                Section& section, const GaugeLine*& gauge, std::string& why)
{
    if (!open_section(bytes, wanted, spans, section, why))
        return false;
    gauge = find_gauge(section, number);
    if (!gauge) {
        why = section_name(wanted) + " has no " + config_name("gauge", number) + " line";
        return false;
    }
    return true;
}

/*
 * A gauge line with its first `texts.size()` fields written as `texts`: a field that was there
 * keeps its blanks, a new one is written in the line's style, and a dropped one goes with its
 * comma. What follows the fifth comma, the comment and the trailing blanks stay as they were.
 */
std::string rewritten(std::string_view bytes, const Span& span, const GaugeFields& cut, const Style& style,
                      const std::vector<std::string>& texts)
{
    std::string out(bytes.substr(span.start, cut.value - span.start));
    const size_t had = cut.fields.size(), count = texts.size();
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += (i < had ? "" : style.before_comma) + ",";
        if (i >= had) {
            out += style.after_comma + texts[i];
            continue;
        }
        const Field& field = cut.fields[i];
        std::string lead(bytes.substr(field.lead, field.start - field.lead));
        const std::string_view old = bytes.substr(field.start, field.end - field.start);
        /* Numbers aligned in a column by the blanks before them stay aligned on their right. */
        if (i > 0 && lead.size() > 1 && old != texts[i])
            lead.assign(size_t(std::max<long>(1, long(lead.size() + old.size()) - long(texts[i].size()))),
                        ' ');
        if (i > 0 && lead.empty() && old.empty() && !texts[i].empty())
            lead = style.after_comma;
        out += lead + texts[i];
        if (i + 1 < count || i + 1 == had)
            out.append(bytes.substr(field.end, field.stop - field.end));
    }
    if (cut.parameter)
        out.append(bytes.substr(cut.fields[4].stop, cut.value_end - cut.fields[4].stop));
    out.append(bytes.substr(cut.value_end, span.end - cut.value_end));
    return out;
}

std::vector<std::string> field_texts(std::string_view bytes, const GaugeFields& cut)
{
    std::vector<std::string> texts;
    for (const Field& field : cut.fields)
        texts.emplace_back(bytes.substr(field.start, field.end - field.start));
    return texts;
}

/* The edit of one existing line: its new text in place of the old, and the change said. */
void replace_line(std::string_view bytes, const Span& span, size_t index, int gauge, std::string text,
                  EditResult& result)
{
    result.gauge = gauge;
    result.changes = { { .kind = LineChange::Kind::changed,
                         .line = int(index) + 1,
                         .before = line_text(bytes, span),
                         .after = text } };
    result.bytes = spliced(bytes, span.start, span.end, text);
}

} // namespace

std::string content_hash(std::string_view bytes)
{
    /* FNV-1a over 64 bits: no key to keep and no library, and a change of any byte shows. */
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool read_panel_text(const std::string& path, PanelText& text, std::string& why)
{
    text = PanelText();
    switch (platform::read_bounded(path, max_edit_bytes, text.bytes, why)) {
    case platform::ReadResult::read: break;
    case platform::ReadResult::too_long:
        why =
            "it holds more than " + std::to_string(max_edit_bytes) + " bytes; a panel file is not that long";
        return false;
    case platform::ReadResult::failed: return false;
    }
    text.hash = content_hash(text.bytes);
    return true;
}

std::string section_name(EditSection section)
{
    std::string name = "[";
    name.append(config_name(section.vcockpit ? "VCockpit" : "Window", section.number)).append("]");
    return name;
}

bool edit_place(std::string_view bytes, EditSection wanted, std::string_view name, GaugeBox box,
                EditResult& result, std::string& why)
{
    std::vector<Span> spans;
    Section section;
    if (!open_section(bytes, wanted, spans, section, why))
        return false;
    if (std::string problem = name_problem(name); !problem.empty()) {
        why = hosttext::quote_cut(name) + " " + problem;
        return false;
    }
    if (std::string problem = box_problem(box, true); !problem.empty()) {
        why = problem;
        return false;
    }
    int number = 0;
    while (find_gauge(section, number))
        ++number;
    if (number >= max_window_gauges) {
        why = section_name(wanted) + " holds " + std::to_string(max_window_gauges) +
              " gauges, as many as a window can";
        return false;
    }
    /* After the section's last gauge line, in its style; else after its last line, in the file's. */
    size_t after = section.last;
    Style style;
    if (!section.gauges.empty()) {
        const auto last =
            std::max_element(section.gauges.begin(), section.gauges.end(),
                             [](const GaugeLine& a, const GaugeLine& b) { return a.line < b.line; });
        after = last->line;
        style = style_of(bytes, spans, *last);
    } else if (!section.all_gauges.empty()) {
        style = style_of(bytes, spans, section.all_gauges.back());
    }
    std::string text =
        style.indent + style.prefix + config_name("", number) + style.equals + std::string(name);
    std::vector<int> numbers = { box.x, box.y };
    if (box.width > 0)
        numbers.push_back(box.width);
    if (box.height > 0)
        numbers.push_back(box.height);
    for (const int value : numbers)
        text += style.before_comma + "," + style.after_comma + number_text(value);
    const Span& span = spans[after];
    const std::string ending = ending_for(bytes, spans, after);
    /* A last line without an ending gets one, and the new line ends the file as that line did. */
    const bool at_end = span.next == span.end;
    result.gauge = number;
    result.changes = { { .kind = LineChange::Kind::added, .line = int(after) + 2, .after = text } };
    result.bytes = at_end ? spliced(bytes, span.next, span.next, ending + text)
                          : spliced(bytes, span.next, span.next, text + ending);
    return true;
}

bool edit_move(std::string_view bytes, EditSection wanted, int number, GaugeBox box, bool resize,
               EditResult& result, std::string& why)
{
    std::vector<Span> spans;
    Section section;
    const GaugeLine* gauge = nullptr;
    if (!open_gauge(bytes, wanted, number, spans, section, gauge, why))
        return false;
    if (std::string problem = box_problem(box, resize); !problem.empty()) {
        why = problem;
        return false;
    }
    const Span& span = spans[gauge->line];
    const GaugeFields cut = cut_fields(bytes, span, *gauge);
    std::vector<std::string> texts = field_texts(bytes, cut);
    texts.resize(std::max<size_t>(texts.size(), 3));
    texts[1] = number_text(box.x);
    texts[2] = number_text(box.y);
    if (resize) {
        texts.resize(5);
        texts[3] = box.width > 0 ? number_text(box.width) : "";
        texts[4] = box.height > 0 ? number_text(box.height) : "";
        /* Trailing empty fields go, unless a parameter keeps their places. */
        while (!cut.parameter && texts.size() > 3 && texts.back().empty())
            texts.pop_back();
    }
    replace_line(bytes, span, gauge->line, number,
                 rewritten(bytes, span, cut, style_of(bytes, spans, *gauge), texts), result);
    return true;
}

bool edit_change(std::string_view bytes, EditSection wanted, int number, std::string_view name,
                 EditResult& result, std::string& why)
{
    std::vector<Span> spans;
    Section section;
    const GaugeLine* gauge = nullptr;
    if (!open_gauge(bytes, wanted, number, spans, section, gauge, why))
        return false;
    if (std::string problem = name_problem(name); !problem.empty()) {
        why = hosttext::quote_cut(name) + " " + problem;
        return false;
    }
    const Span& span = spans[gauge->line];
    const GaugeFields cut = cut_fields(bytes, span, *gauge);
    std::vector<std::string> texts = field_texts(bytes, cut);
    texts[0] = std::string(name);
    replace_line(bytes, span, gauge->line, number,
                 rewritten(bytes, span, cut, style_of(bytes, spans, *gauge), texts), result);
    return true;
}

bool edit_remove(std::string_view bytes, EditSection wanted, int number, EditResult& result, std::string& why)
{
    std::vector<Span> spans;
    Section section;
    const GaugeLine* gauge = nullptr;
    if (!open_gauge(bytes, wanted, number, spans, section, gauge, why))
        return false;
    const Span& span = spans[gauge->line];
    result.gauge = number;
    result.changes = {
        { .kind = LineChange::Kind::removed, .line = int(gauge->line) + 1, .before = line_text(bytes, span) }
    };
    result.bytes = spliced(bytes, span.start, span.next, "");
    return true;
}

bool edit_renumber(std::string_view bytes, EditSection wanted, EditResult& result, std::string& why)
{
    std::vector<Span> spans;
    Section section;
    if (!open_section(bytes, wanted, spans, section, why))
        return false;
    /* The simulator's order is the numbers' order; the new numbers keep it. */
    std::vector<GaugeLine> order = section.gauges;
    std::stable_sort(order.begin(), order.end(),
                     [](const GaugeLine& a, const GaugeLine& b) { return a.number < b.number; });
    std::vector<std::pair<const GaugeLine*, int>> renamed;
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i].number != int(i))
            renamed.push_back({ &order[i], int(i) });
    std::sort(renamed.begin(), renamed.end(),
              [](const auto& a, const auto& b) { return a.first->line < b.first->line; });
    result = EditResult();
    std::string out;
    size_t at = 0;
    for (const auto& [gauge, number] : renamed) {
        const Span& span = spans[gauge->line];
        out.append(bytes.substr(at, gauge->digits - at)).append(config_name("", number));
        at = gauge->key_end;
        const std::string before = line_text(bytes, span);
        std::string after = before;
        after.replace(gauge->digits - span.start, gauge->key_end - gauge->digits, config_name("", number));
        result.changes.push_back({ .kind = LineChange::Kind::changed,
                                   .line = int(gauge->line) + 1,
                                   .before = before,
                                   .after = after });
    }
    out.append(bytes.substr(at));
    result.bytes = std::move(out);
    return true;
}

} // namespace gaugehost
