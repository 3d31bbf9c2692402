/*
 * The edit commands: the panel file read once, its bytes and their hash kept; the edit made by the
 * writer; the file before and after read and resolved as check does, so that an edit leaving a new
 * error is refused; then the diff printed, or the file written over only if it is still as read.
 */
#include "edit_commands.h"
#include "numbers.h"
#include "panel.h"
#include "panel_commands.h"
#include "text.h"

#include <algorithm>
#include <ostream>

namespace gaugehost {

namespace {

const char* command_word(EditCommand command)
{
    switch (command) {
    case EditCommand::place: return "place";
    case EditCommand::move: return "move";
    case EditCommand::remove: return "remove";
    }
    return "";
}

/* The file's bytes read as check reads the file: the model, its windows resolved, the messages. */
struct Checked {
    PanelConfig config;
    std::vector<ResolvedWindow> windows;
    std::vector<ResolvedWindow> vcockpits;
    ConfigMessages messages;
};

Checked check_bytes(const std::string& file, const std::vector<ModuleFolder>& modules, std::string_view bytes)
{
    Checked checked;
    read_panel_config(file, bytes, checked.config, checked.messages);
    PanelResolver resolver({ .panel_folder = folder_of(file), .module_folders = modules });
    for (const ConfigWindow& window : checked.config.windows) {
        ResolvedWindow resolved;
        resolver.resolve(window, resolved, checked.messages);
        std::vector<uint8_t>().swap(resolved.background);
        checked.windows.push_back(std::move(resolved));
    }
    for (const ConfigWindow& window : checked.config.vcockpits) {
        ResolvedWindow resolved;
        resolver.resolve(window, resolved, checked.messages);
        std::vector<uint8_t>().swap(resolved.background);
        checked.vcockpits.push_back(std::move(resolved));
    }
    return checked;
}

/* "gauge07" as the file writes it, in any letter case. */
bool read_gauge_word(const std::string& word, int& number)
{
    const std::string lower = hosttext::lower(word);
    return lower.size() > 5 && lower.substr(0, 5) == "gauge" &&
           hosttext::read_whole(lower.substr(5), 0, max_window_gauges - 1, number) == hosttext::Read::ok &&
           lower.substr(5) == config_name("", number);
}

/* X, Y[, W[, H]] from the words at `from`; false with the message. */
bool read_box(const std::vector<std::string>& words, size_t from, GaugeBox& box, std::string& error)
{
    struct Field {
        const char* what;
        int low;
        int* out;
    };
    const Field fields[] = {
        { .what = "X", .low = min_gauge_position, .out = &box.x },
        { .what = "Y", .low = min_gauge_position, .out = &box.y },
        { .what = "W", .low = 1, .out = &box.width },
        { .what = "H", .low = 1, .out = &box.height },
    };
    for (size_t i = from; i < words.size(); ++i) {
        const Field& field = fields[i - from];
        if (hosttext::read_whole(words[i], field.low, max_design_units, *field.out) != hosttext::Read::ok) {
            error = std::string(field.what) + " " + hosttext::quote_cut(words[i]) + ": a whole number from " +
                    hosttext::range_text(static_cast<long long>(field.low),
                                         static_cast<long long>(max_design_units)) +
                    " (design units)";
            return false;
        }
    }
    return true;
}

/* The section an edit is for: the one given, else the file's only window or texture. */
bool choose_section(const EditArguments& args, const Checked& checked, EditSection& section,
                    std::string& error)
{
    if (args.window_given) {
        section = { .vcockpit = args.vcockpit, .number = args.window };
        return true;
    }
    std::vector<const ConfigWindow*> all;
    for (const std::vector<ConfigWindow>* list : { &checked.config.windows, &checked.config.vcockpits })
        for (const ConfigWindow& window : *list)
            all.push_back(&window);
    if (all.size() == 1) {
        section = { .vcockpit = all[0]->vcockpit, .number = all[0]->number };
        return true;
    }
    if (all.empty()) {
        /* A file read as no window at all (UTF-16 text, say) says why, not which window to name. */
        const std::vector<ConfigMessage>& kept = checked.messages.kept;
        const auto first_error = std::find_if(kept.begin(), kept.end(),
                                              [](const ConfigMessage& message) { return !message.warning; });
        error = panel::quote(args.file) + " lists no window" +
                (first_error != kept.end() ? ": " + format_message(args.file, *first_error)
                                           : "; name its section with --window N or --vcockpit V");
        return false;
    }
    error = panel::quote(args.file) + " has " + std::to_string(all.size()) +
            (checked.config.vcockpits.empty() ? " windows (" : " windows and textures (");
    for (size_t i = 0; i < all.size(); ++i) {
        error.append(i ? ", " : "").append(window_name(*all[i]));
        if (!all[i]->vcockpit)
            error.append(" ").append(panel::quote(hosttext::shown_utf8(all[i]->title)));
    }
    error += "): name one with --window N or --vcockpit V";
    return false;
}

/* The edit the command asks for, made on `bytes`; false with the message. */
bool make_edit(EditCommand command, const EditArguments& args, std::string_view bytes, EditSection section,
               EditResult& result, std::string& error)
{
    const std::vector<std::string>& words = args.words;
    GaugeBox box;
    if (command != EditCommand::remove && !read_box(words, 1, box, error))
        return false;
    if (command == EditCommand::place)
        return edit_place(bytes, section, words[0], box, result, error);
    int number = 0;
    if (!read_gauge_word(words[0], number)) {
        error = hosttext::quote_cut(words[0]) +
                ": expected gaugeNN, as the file writes it (gauge00, gauge07, gauge120)";
        return false;
    }
    if (command == EditCommand::remove) {
        if (!edit_remove(bytes, section, number, result, error))
            return false;
        /*
         * The simulator reads a window's gauge lines up to the first gap, so a removal that leaves
         * one would hide every line after it: those are renumbered down. A section that had a gap
         * or an order of its own already is left as it is, so that no line hidden before comes
         * into sight by this edit.
         */
        EditResult in_order;
        EditResult closed;
        if (!edit_renumber(bytes, section, in_order, error) || !in_order.changes.empty() ||
            !edit_renumber(result.bytes, section, closed, error))
            return error.empty();
        result.bytes = std::move(closed.bytes);
        result.changes.insert(result.changes.end(), closed.changes.begin(), closed.changes.end());
        return true;
    }
    return edit_move(bytes, section, number, box, words.size() > 3, result, error);
}

/*
 * An added or removed line moves every line after it, so a message that names another line ("first
 * at line 20") is the same error at line 21: errors are told apart without the lines they name.
 */
std::string without_line_numbers(const std::string& text)
{
    static constexpr std::string_view word = "line ";
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, word.size(), word) == 0) {
            kept += word;
            at += word.size();
            if (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                kept += '#';
                while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                    ++at;
            }
        } else {
            kept += text[at++];
        }
    }
    return kept;
}

/*
 * The file's name in the diff's header as the user typed it, so that patch finds the file: its bytes
 * unescaped, and a tab after a name with a blank in it, as patch reads a name up to a tab. Only a
 * name with a control byte, which would break the header's line, is shown escaped.
 */
std::string diff_name(const std::string& file)
{
    if (std::any_of(file.begin(), file.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }))
        return panel::shown_name(file);
    return file.find(' ') == std::string::npos ? file : file + "\t";
}

} // namespace

std::vector<std::string> new_errors(const std::string& file, const std::vector<ModuleFolder>& modules,
                                    std::string_view before, std::string_view bytes)
{
    std::vector<std::string> had;
    for (const ConfigMessage& message : check_bytes(file, modules, before).messages.kept)
        if (!message.warning)
            had.push_back(without_line_numbers(message.text));
    std::vector<std::string> added;
    for (const ConfigMessage& message : check_bytes(file, modules, bytes).messages.kept) {
        if (message.warning)
            continue;
        if (const auto found = std::find(had.begin(), had.end(), without_line_numbers(message.text));
            found != had.end())
            had.erase(found);
        else
            added.push_back(format_message(file, message));
    }
    return added;
}

int run_edit(EditCommand command, const EditArguments& args, std::ostream& out, std::ostream& err)
{
    const std::string prefix = std::string("gaugehost ") + command_word(command) + ": ";
    PanelText text;
    std::string error;
    if (!read_panel_text(args.file, text, error)) {
        err << prefix << panel::quote(args.file) << ": cannot read it: " << error << "\n";
        return 2;
    }
    const Checked before = check_bytes(args.file, args.modules, text.bytes);
    EditSection section;
    EditResult result;
    if (!choose_section(args, before, section, error) ||
        !make_edit(command, args, text.bytes, section, result, error)) {
        err << prefix << error << "\n";
        return 2;
    }
    if (const std::vector<std::string> added = new_errors(args.file, args.modules, text.bytes, result.bytes);
        !added.empty()) {
        err << prefix << "refused: the edit would leave " << panel::quote(args.file) << " with "
            << (added.size() == 1 ? "a new error" : std::to_string(added.size()) + " new errors")
            << "; nothing written\n";
        for (const std::string& line : added)
            err << "  " << line << "\n";
        return 2;
    }
    const std::string shown = panel::shown_name(args.file);
    if (args.dry_run) {
        const std::string name = diff_name(args.file);
        out << unified_diff(text.bytes, result.bytes, name, name);
        return 0;
    }
    std::string backup;
    if (const std::string refused = write_panel_file(
            args.file, result.bytes, { .expected_hash = text.hash, .backup = args.backup }, &backup);
        !refused.empty()) {
        err << prefix << panel::quote(args.file) << ": not written: " << refused << "\n";
        return 2;
    }
    for (const LineChange& change : result.changes) {
        const char* done = change.kind == LineChange::Kind::added     ? "added"
                           : change.kind == LineChange::Kind::removed ? "removed"
                                                                      : "now";
        out << shown << ":" << change.line << ": " << done << ": "
            << hosttext::shown_utf8(change.kind == LineChange::Kind::removed ? change.before : change.after)
            << "\n";
    }
    if (!backup.empty())
        out << shown << ": the file as it was is kept as " << panel::shown_name(backup) << "\n";
    const Checked after = check_bytes(args.file, args.modules, result.bytes);
    out << check_summary(args.file, after.config, after.windows, after.messages, after.vcockpits) << "\n";
    return 0;
}

} // namespace gaugehost
