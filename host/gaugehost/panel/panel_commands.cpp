/*
 * The panel commands: check lists what a panel file holds, render draws one of its windows. Their
 * options are read by the command line's one parser (cli.cpp), from its tables.
 */
#include "panel_commands.h"
#include "text.h"
#include "cli.h"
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

// Adds a plain "s" for any count but 1, so zero reads "0 errors"; `thing` has to be a word whose
// plural is made that way, such as "gauge line".
std::string plural(int count, const std::string& thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

/* A length in design units or a scale, to two decimals at most: 16, 16.5, 1.56, -41. */
std::string decimal(double value)
{
    // The clamp comes before the multiplication, so the hundredths reach 1e11 at most, within a
    // long long, and the whole part taken from them, 1e9 at most, fits the int it is narrowed to.
    const long long signed_hundredths = std::llround(std::clamp(value, -1e9, 1e9) * 100);
    // The sign is taken from the rounded number and kept apart. -0.5 becomes -50 hundredths, whole
    // 0 and cents 50, and prints "-0.5", where a whole part of 0 alone would lose the minus;
    // -0.001 rounds to 0 and prints "0", not "-0".
    const long long hundredths = signed_hundredths < 0 ? -signed_hundredths : signed_hundredths;
    const char* sign = signed_hundredths < 0 ? "-" : "";
    const int whole = int(hundredths / 100), cents = int(hundredths % 100);
    char text[32];
    // Trailing zeros are dropped: 50 cents print as ".5". Below 10 cents the leading zero has to
    // stay, or 1.05 would read 1.5, hence %02d in the last case.
    if (cents == 0)
        std::snprintf(text, sizeof text, "%s%d", sign, whole);
    else if (cents % 10 == 0)
        std::snprintf(text, sizeof text, "%s%d.%d", sign, whole, cents / 10);
    else
        std::snprintf(text, sizeof text, "%s%d.%02d", sign, whole, cents);
    return text;
}

const char* size_source(DesignSize from)
{
    switch (from) {
    case DesignSize::background: return "the background's size";
    case DesignSize::size_mm: return "size_mm";
    case DesignSize::pixel_size: return "pixel_size";
    case DesignSize::gauges: return "the gauges' extent";
    }
    // Reached only by a value that is none of the enumerators above; the switch has no default, so
    // that a compiler can warn when a new one is not handled.
    return "";
}

void print_window(const ResolvedWindow& window, std::ostream& out)
{
    /* A title is the panel builder's text, shown in the characters it was written in (UTF-8 or Windows-1252).
     */
    std::string title;
    // A quote or backslash in the title gets a backslash before it, so that the quotes printed
    // around a window's title stay unambiguous: a"b is shown as a\"b.
    for (const char c : window.title)
        title += c == '"' || c == '\\' ? std::string{ '\\', c } : std::string{ c };
    if (!window.vcockpit) {
        out << config_name("Window", window.number) << " \"" << hosttext::shown_utf8(title) << "\": ";
    } else {
        out << config_name("VCockpit", window.number) << " (virtual-cockpit texture";
        if (!window.texture.empty())
            out << " " << panel::quote(window.texture);
        if (window.pixel_width > 0)
            out << ", " << window.pixel_width << " by " << window.pixel_height << " pixels";
        out << "): ";
    }
    // A width of 0 or less means that no design size was settled. The reasons are tried from the
    // most particular to the general one, so the order matters: the last of the three would match
    // the first two as well. Once there is a size, `empty` is not looked at.
    if (window.width <= 0 && window.empty) {
        out << "empty: nothing is drawn for it\n";
    } else if (window.width <= 0 && window.waits_for_background) {
        out << "its design size needs its background's proportions, and the background cannot be read (see "
               "the "
               "errors)\n";
    } else if (window.width <= 0) {
        out << "its design size is not settled (see the errors)\n";
    } else {
        out << window.width << " by " << window.height << " design units (" << size_source(window.size_from)
            << "); ";
        // The background's name, pixels and depth are printed only when its width is known; either
        // way this branch ends the line that the window's heading began.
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
        // The scale is the box the gauge is given over the size of its own face, per axis: a 200
        // by 300 box for a 100 by 100 face gives 2 and 3, shown as "2 by 3". The division relies
        // on the face sizes not being zero.
        const double sx = box.width / gauge.face_width, sy = box.height / gauge.face_height;
        // The two scales are compared as the text they print, not as doubles: 1.499 and 1.501 both
        // round to "1.5", so one number is shown instead of "1.5 by 1.5".
        out << "  " << config_name("gauge", gauge.number) << " " << panel::shown_name(gauge.module) << "!"
            << panel::shown_name(gauge.gauge) << " at " << decimal(box.x) << ", " << decimal(box.y) << ": "
            << decimal(box.width) << " by " << decimal(box.height) << ", "
            << "scale " << (decimal(sx) == decimal(sy) ? decimal(sx) : decimal(sx) + " by " + decimal(sy))
            << " of its " << gauge.face_width << " by " << gauge.face_height << " face"
            << (gauge.first_taken ? " (the line names no gauge: the module's first)" : "")
            << (gauge.parameter.empty() ? "" : "; parameter " + panel::quote(gauge.parameter)) << "\n";
    }
}

/*
 * The panel file read and each of its windows resolved, as a command needs it: the background's
 * bytes are kept for window `keep` only.
 */
void read_and_resolve(const PanelArguments& args, PanelConfig& config, std::vector<ResolvedWindow>& windows,
                      std::vector<ResolvedWindow>& vcockpits, ConfigMessages& messages, bool keep)
{
    // The outcome is not tested here: what went wrong is in `messages`, and a file that gave no
    // windows leaves the loops below nothing to do. Callers have to look at the messages.
    read_panel_file(args.file, config, messages);
    PanelResolver resolver({ .panel_folder = folder_of(args.file), .module_folders = args.modules });
    // Each window read adds exactly one resolved window, even when resolving it reported errors.
    // The two lists therefore stay in step, and check_summary and render_panel use one index for
    // both.
    for (const ConfigWindow& window : config.windows) {
        ResolvedWindow resolved;
        resolver.resolve(window, resolved, messages);
        // Swapping with an empty vector gives the memory back, which clear() need not do, so a
        // panel with many windows does not hold all its bitmaps at once. A vcockpit number of 0 or
        // more asks for a texture, and then no window's background is kept, even if its number
        // equals args.window.
        if (!keep || args.vcockpit >= 0 || window.number != args.window)
            std::vector<uint8_t>().swap(resolved.background);
        windows.push_back(std::move(resolved));
    }
    for (const ConfigWindow& window : config.vcockpits) {
        ResolvedWindow resolved;
        resolver.resolve(window, resolved, messages);
        if (!keep || window.number != args.vcockpit)
            std::vector<uint8_t>().swap(resolved.background);
        vcockpits.push_back(std::move(resolved));
    }
}

/* The keys and sections of the format a picture has no use for, each named once, in file order. */
void print_not_used(const PanelConfig& config, std::ostream& out)
{
    std::vector<ConfigKey> keys;
    for (const std::vector<ConfigWindow>* list : { &config.windows, &config.vcockpits })
        for (const ConfigWindow& window : *list)
            keys.insert(keys.end(), window.unused.begin(), window.unused.end());
    // The keys were gathered windows first and textures after, which need not be the order of the
    // file; sorting by line restores it, and the stable sort leaves keys with the same line number
    // as they were gathered. It has to come before the names are thinned out, so that the first
    // use of a name decides its place.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ConfigKey& a, const ConfigKey& b) { return a.line < b.line; });
    std::vector<std::string> names;
    for (const ConfigKey& key : keys)
        if (std::find(names.begin(), names.end(), key.key) == names.end())
            names.push_back(key.key);
    auto list = [&](const std::string& what, const std::vector<std::string>& items) {
        if (items.empty())
            return;
        out << what;
        for (size_t i = 0; i < items.size(); ++i)
            out << (i ? ", " : " ") << panel::shown_name(items[i]);
        out << "\n";
    };
    list("not used here:", names);
    // The sections are listed as passed_over holds them, with no sorting or thinning out here.
    std::vector<std::string> sections;
    for (const ConfigKey& section : config.passed_over)
        sections.push_back(section.key);
    list("sections not used here:", sections);
}

/* "VCockpit01 to VCockpit03", or the numbers one by one where they have gaps. */
std::string textures_listed(const std::vector<ResolvedWindow>& vcockpits)
{
    if (vcockpits.empty())
        return "has no virtual-cockpit texture";
    std::string text = "has ";
    for (size_t i = 0; i < vcockpits.size(); ++i) {
        // The separator goes before each name but the first, and the last one gets "and": textures
        // 1, 2 and 4 give "has VCockpit01, VCockpit02 and VCockpit04", a single one just "has
        // VCockpit01".
        text.append(i == 0 ? "" : i + 1 == vcockpits.size() ? " and " : ", ");
        text.append(config_name("VCockpit", vcockpits[i].number));
    }
    return text;
}

} // namespace

// The closing line of check, which run_edit also prints for the file it has written. The resolved
// lists must come from this same `config`, in the same order, since the gauge lines of entry i in
// one are set against the gauges found for entry i in the other. With 12 lines and 10 gauges found
// it says "12 gauge lines (10 resolved)".
std::string check_summary(const std::string& file, const PanelConfig& config,
                          const std::vector<ResolvedWindow>& windows, const ConfigMessages& messages,
                          const std::vector<ResolvedWindow>& vcockpits)
{
    int lines = 0, resolved = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        lines += config.windows[i].gauge_lines;
        resolved += int(windows[i].gauges.size());
    }
    for (size_t i = 0; i < vcockpits.size(); ++i) {
        lines += config.vcockpits[i].gauge_lines;
        resolved += int(vcockpits[i].gauges.size());
    }
    /* Every gauge line is counted, and how many of them found their gauge when not all did. */
    const std::string gauges =
        resolved == lines ? plural(lines, "gauge")
                          : plural(lines, "gauge line") + " (" + std::to_string(resolved) + " resolved)";
    // Textures are mentioned only when the file has some, with their own comma, while windows,
    // warnings and errors are counted even at zero.
    const std::string textures =
        vcockpits.empty() ? "" : plural(int(vcockpits.size()), "virtual-cockpit texture") + ", ";
    return panel::shown_name(file) + ": " + plural(int(config.windows.size()), "window") + ", " + textures +
           gauges + ", " + plural(messages.warnings, "warning") + ", " + plural(messages.errors, "error");
}

// The whole report goes to `out`, messages included, with the summary last. Only errors make the
// status 2; a file with nothing but warnings gives 0.
int check_panel(const PanelArguments& args, std::ostream& out, std::ostream&)
{
    PanelConfig config;
    ConfigMessages messages;
    std::vector<ResolvedWindow> windows, vcockpits;
    read_and_resolve(args, config, windows, vcockpits, messages, false);
    for (const ResolvedWindow& window : windows)
        print_window(window, out);
    for (const ResolvedWindow& window : vcockpits)
        print_window(window, out);
    if (args.verbose)
        print_not_used(config, out);
    for (const std::string& line : format_messages(args.file, messages))
        out << line << "\n";
    out << check_summary(args.file, config, windows, messages, vcockpits) << "\n";
    return messages.errors ? 2 : 0;
}

int render_panel(const PanelArguments& args, std::ostream& out, std::ostream& err)
{
    PanelConfig config;
    ConfigMessages messages;
    std::vector<ResolvedWindow> windows, vcockpits;
    read_and_resolve(args, config, windows, vcockpits, messages, true);
    // Here the messages go to `err`, unlike in check_panel, which leaves `out` with the one line
    // that names the finished picture.
    for (const std::string& line : format_messages(args.file, messages))
        err << line << "\n";
    const bool texture = args.vcockpit >= 0;
    const std::vector<ConfigWindow>& read = texture ? config.vcockpits : config.windows;
    const std::vector<ResolvedWindow>& resolved = texture ? vcockpits : windows;
    const int wanted = texture ? args.vcockpit : args.window;
    const std::string name = config_name(texture ? "VCockpit" : "Window", wanted);
    /* Textures are numbered as their sections are, with gaps; windows from Window00 up. */
    size_t at = resolved.size();
    // If no section has the wanted number, `at` keeps the list's size, which is what `listed`
    // tests before anything is indexed with it.
    for (size_t i = 0; i < resolved.size(); ++i)
        if (resolved[i].number == wanted)
            at = i;
    /* Errors in other windows are listed, but do not keep this one from being drawn. */
    const bool listed = at < resolved.size();
    /* A file that could not be read lists nothing: its errors say why. */
    const int errors = listed                                 ? window_errors(read[at], messages)
                       : windows.empty() && vcockpits.empty() ? messages.errors
                                                              : 0;
    // A missing window in a file that lists others counts no errors here and goes on to the "has
    // no" message below; only a file that lists nothing at all has its errors reported in place of
    // that.
    if (errors) {
        err << "gaugehost render: nothing drawn: " << panel::quote(args.file) << " has "
            << plural(errors, "error") << (listed ? " in " + name : "") << "\n";
        return 2;
    }
    if (!listed) {
        err << "gaugehost render: " << panel::quote(args.file) << " has no " << name << " (it "
            << (texture ? textures_listed(vcockpits) : windows_listed(windows.size()))
            << (!texture && !vcockpits.empty() ? "; its virtual-cockpit textures are drawn with --vcockpit N"
                                               : "")
            << ")\n";
        return 2;
    }
    const ResolvedWindow& window = resolved[at];
    int width = 0, height = 0;
    double scale = args.scale;
    std::string error;
    // For a texture this settles the pixel size and may change the scale to draw at. For a window
    // the call matters for its refusal alone: the drawing below uses args.scale, and the size
    // printed at the end is the image's own.
    if (!(texture ? texture_size(window, args.scale, width, height, scale, error)
                  : picture_size(window, args.scale, width, height, error))) {
        err << "gaugehost render: " << error << "\n";
        return 2;
    }
    panel::Panel panel;
    // Set before load_window, so that the flags are in place when the gauges are loaded.
    panel.set_image_flags(args.image_flags);
    if (!load_window(window, panel, error)) {
        err << "gaugehost render: " << panel::quote(args.file) << ": " << error << "\n";
        return 2;
    }
    // Settling comes before the failure is asked for, so that a host operation that fails in the
    // cycles run here is reported too, not only one that fails while loading.
    settle(panel);
    /* A host operation that failed ends the render as a fault in module code does. */
    if (const std::string failure = panel.host().take_failure(); !failure.empty()) {
        err << "gaugehost: " << failure << "\n";
        return panel::fault_status;
    }
    render::Image image;
    std::vector<uint8_t> png;
    if (!draw_panel(panel, scale, image, error)) {
        err << "gaugehost render: " << panel::quote(args.output) << ": " << error << "\n";
        return 2;
    }
    /* A texture whose pixels have other proportions than its design size is stretched to them. */
    if (texture)
        stretch(image, width, height);
    if (!render::encode_png(image, png, error)) {
        err << "gaugehost render: " << panel::quote(args.output) << ": " << error << "\n";
        return 2;
    }
    /* The folder is made once the picture is drawn, so that a render that fails leaves none. */
    const std::filesystem::path file = platform::file_path(args.output);
    // The code is not looked at: it keeps create_directories from throwing, and a folder that
    // could not be made shows as the failure to write the file into it. A bare file name has no
    // parent path, and no folder is made for it.
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (!platform::replace_file(file, png, error)) {
        err << "gaugehost render: " << panel::quote(args.output) << ": cannot write the file: " << error
            << "\n";
        return 2;
    }
    // The size is read from the image after any stretching, so it is that of the file written.
    out << panel::shown_name(args.output) << ": " << name << ", " << image.width << " by " << image.height
        << " pixels\n";
    return 0;
}

// `args` goes on unchanged, so it must start with the command word, as the arguments main passes
// to run_cli do.
int run_panel_command(const std::vector<std::string>& args, const std::string& default_modules,
                      std::ostream& out, std::ostream& err)
{
    return run_cli(args, default_modules, out, err);
}

} // namespace gaugehost
