/*
 * The panel editor's routes. A layout the page sends is checked whole before anything is made of
 * it; the file's new text is made by the writer's edits, one gauge line each, from the file as
 * opened: moves and resizes first, then new lines (each after the window's last gauge line, with
 * the next number), then removals, after which the window's lines are numbered again from gauge00
 * so that no gap hides the lines after it.
 */
#include "editor.h"

#include "files.h"
#include "module_check.h"
#include "module_files.h"
#include "module_walk.h"
#include "panel_edit.h"
#include "render.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace serve {

namespace {

using json = nlohmann::json;

/* The editor draws windows as the live picture does: two pixels a design unit. */
constexpr double window_scale = 2;

// Answers the editor page's requests about one panel file. Editor::open reads the file, its
// windows, the palette and the faces once, and these stay as they are afterwards; preview and save
// both check the sent layout with read_layout, make the new text with compose and move the live
// gauges with arrange, and save then writes the file. The last saved text and layout, the hash of
// the file on disk and the pictures already drawn do change, and are guarded by mutex_. JSON is
// written through dumped, which replaces bytes that are not UTF-8 instead of throwing.
std::string dumped(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Response json_ok(const json& value)
{
    return plain_answer(200, "application/json", dumped(value) + "\n");
}

/* Line `number` of `bytes` (1 is the first) without its ending, lines ended as the reader ends them. */
std::string line_text(const std::string& bytes, int number)
{
    size_t at = 0;
    for (int line = 1; at <= bytes.size(); ++line) {
        size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = bytes.size();
        if (line == number)
            return bytes.substr(at, end - at);
        if (end == bytes.size())
            break;
        // A carriage return and the newline after it are one ending and are stepped over together,
        // or each such line would count twice.
        at = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    }
    return {};
}

/* A module's face as a DIB, as the host would draw it: a .gau's bitmap resource, a native module's
 * bitmap file beside it less its file header. */
bool face_dib(const std::string& path, std::vector<uint8_t>& dib, std::string& error)
{
    const std::shared_ptr<const panel::WalkedModule> walked = panel::walk_module_file(path);
    // For this kind the walk has already taken the face out of the module, or holds the reason why
    // it could not. An empty face is a failure even when no reason is given.
    if (walked->image.kind == panel::ModuleKind::pe32) {
        error = walked->face_error;
        dib = walked->face;
        return error.empty() && !dib.empty();
    }
    panel::ModuleBytes file;
    // A bitmap file begins with a 14-byte file header; the DIB is what follows it.
    constexpr uint64_t file_header = 14;
    if (!file.open(panel::face_file(path), error))
        return false;
    if (file.size() <= file_header || !file.copy(file_header, file.size() - file_header, dib)) {
        error = "its face bitmap cannot be read";
        return false;
    }
    return true;
}

Response png_answer(const std::shared_ptr<const std::string>& png)
{
    Response response = plain_answer(200, "image/png", *png);
    /* A face or a background does not change while the server runs. */
    response.headers.clear();
    // An hour. The list was emptied just above, so this is the one header set here.
    response.headers.push_back({ "Cache-Control", "max-age=3600" });
    return response;
}

/* The number in "/edit/face/12.png", or -1. */
long long route_number(const std::string& path, const std::string& prefix)
{
    const std::string suffix = ".png";
    // The path must be longer than prefix and suffix together, so at least one character stands
    // between them: "/edit/face/.png" is refused here.
    if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // At most six digits, so the number is no more than 999999: stoll cannot overflow, and callers
    // may narrow the result to int.
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(digits);
}

// Fractions pass in spite of the name; read_layout rounds them itself. The value is stored before
// the range is tested, so out counts only when the result is true.
bool whole_in(const json& value, double low, double high, double& out)
{
    if (!value.is_number())
        return false;
    out = value.get<double>();
    return std::isfinite(out) && out >= low && out <= high;
}

} // namespace

/* The file as opened: its text, its windows and their gauges resolved. */
struct Editor::Opened {
    // The edits start from this text, and the gauge ids the page sends are line numbers in it, so
    // it must not be replaced by what a save writes.
    gaugehost::PanelText text;
    gaugehost::PanelConfig config;
    std::vector<gaugehost::ResolvedWindow> windows;
    // The value is an index into the editor's faces_, so gauges of one module file share one face.
    std::map<std::string, size_t> face_of; /* module file, its face */
    int errors = 0;                        /* the file's own, which a save may keep but not add to */

    // The pointer leads into windows and stays good as long as that vector is left alone; null
    // when the file has no such window.
    const gaugehost::ResolvedWindow* window(int number) const
    {
        for (const gaugehost::ResolvedWindow& window : windows)
            if (window.number == number)
                return &window;
        return nullptr;
    }
};

/* A layout the page asks for: the windows it sends, each with its gauges in the order it lists them. */
struct Editor::Layout {
    struct Entry {
        // Lines count from 1, so 0 is free to mean that there is none.
        int id = 0;       /* the gauge's line in the file as opened; 0 for a new one */
        int palette = -1; /* a new gauge: its place in the palette */
        int x = 0, y = 0;
        int width = 0, height = 0; /* as asked, rounded */
        // The sizes before rounding, which tell a real resize from a size sent back as it was.
        // Sent sizes are at least 1, so 0 means that the field was missing.
        double asked_width = 0, asked_height = 0;
    };
    struct Window {
        int number = 0;
        std::vector<Entry> gauges;
    };
    std::vector<Window> windows;

    // Also used while the layout is being read, to find a window that is sent twice.
    const Window* window(int number) const
    {
        for (const Window& window : windows)
            if (window.number == number)
                return &window;
        return nullptr;
    }
};

namespace {

/* The errors a panel file's text would have, checked as check checks it. */
int errors_of(const std::string& name, const std::string& bytes, const gaugehost::PanelSources& sources,
              std::vector<std::string>& messages)
{
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages said;
    gaugehost::read_panel_config(name, bytes, config, said);
    gaugehost::PanelResolver resolver(sources);
    for (const gaugehost::ConfigWindow& window : config.windows) {
        // Resolved only for the messages this adds to those of the reading; the window itself is
        // dropped.
        gaugehost::ResolvedWindow resolved;
        resolver.resolve(window, resolved, said);
    }
    // Warnings are left out of the messages. The count returned is said.errors, which is what open
    // stored for the file as opened, so the two can be compared.
    for (const gaugehost::ConfigMessage& message : said.kept)
        if (!message.warning)
            messages.push_back(gaugehost::format_message(name, message));
    return said.errors;
}

/* Whether a resolved box is what the page asked for, to the whole design unit a line writes. */
bool same_size(const panel::Box& box, double width, double height)
{
    // A box 100.4 wide is the same as an asked 100, being 0.4 away, but not the same as 101, which
    // is 0.6 away.
    return std::fabs(box.width - width) < 0.5 && std::fabs(box.height - height) < 0.5;
}

} // namespace

// Must succeed before any route is answered, since the routes use opened_ without a test. Only a
// file that cannot be read makes it fail; errors inside the file are counted and the file can
// still be edited.
bool Editor::open(const std::string& file, int served, const std::string& modules, std::string& error)
{
    file_ = file;
    shown_ = panel::shown_name(file);
    served_ = served;
    auto opened = std::make_shared<Opened>();
    if (!gaugehost::read_panel_text(file, opened->text, error))
        return false;
    gaugehost::ConfigMessages messages;
    gaugehost::read_panel_config(file, opened->text.bytes, opened->config, messages);
    sources_ = { .panel_folder = gaugehost::folder_of(file), .module_folders = { { modules, modules } } };
    gaugehost::PanelResolver resolver(sources_);
    for (const gaugehost::ConfigWindow& window : opened->config.windows) {
        gaugehost::ResolvedWindow resolved;
        resolver.resolve(window, resolved, messages);
        opened->windows.push_back(std::move(resolved));
    }
    opened->errors = messages.errors;

    // Gives the index of a module file's face, adding it the first time the path is seen. Indices
    // stay good because faces_ is only added to; they are also the numbers in the /edit/face/
    // paths.
    auto face_for = [&](const std::string& path, int width, int height) {
        const auto found = opened->face_of.find(path);
        if (found != opened->face_of.end())
            return found->second;
        faces_.push_back({ .path = path, .width = width, .height = height });
        opened->face_of[path] = faces_.size() - 1;
        return faces_.size() - 1;
    };
    /* The palette: each module file of the panel's folder, then of the modules folder, by name; a
     * module of the same name in a later folder is the one the simulator would not take. */
    namespace fs = std::filesystem;
    // The ending is found by asking for the file name of a module with an empty name, so it
    // follows the platform's own rule.
    const std::string suffix = panel::module_file_name("");
    std::set<std::string> listed;
    std::vector<std::string> folders{ sources_.panel_folder };
    // When both are the same folder it is walked once.
    if (!platform::same_file(modules, sources_.panel_folder))
        folders.push_back(modules);
    for (const std::string& folder : folders) {
        std::vector<std::string> names;
        std::error_code ec;
        // The error code forms do not throw: a folder that cannot be listed adds no names, and one
        // that fails midway adds those read so far.
        for (fs::directory_iterator it(platform::file_path(folder), ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                it->is_regular_file(ec))
                names.push_back(name);
        }
        // A directory gives its entries in no set order; sorting keeps the palette the same from
        // one start to the next.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string module = name.substr(0, name.size() - suffix.size());
            // The name is taken before the module is read, so a module in the panel's folder that
            // is refused below still hides one of the same name in the modules folder.
            if (!listed.insert(module).second)
                continue;
            const std::string path = gaugehost::join_path(folder, name);
            gaugehost::ModuleFile read;
            std::string why;
            // Modules that cannot be read, are refused or have no face size are left out, since
            // the page would have nothing to draw for them.
            if (!gaugehost::read_module_file(path, read, why) || !read.refusal.empty() ||
                read.face.width <= 0 || read.face.height <= 0)
                continue;
            for (const std::string& gauge : read.gauges)
                palette_.push_back({ .module = module,
                                     .gauge = gauge,
                                     .folder = folder,
                                     .face = face_for(path, read.face.width, read.face.height) });
        }
    }
    // Gauges already in the file may use modules that the palette lacks. Each needs a face all the
    // same, because layout looks it up with at, which throws for a missing path.
    for (const gaugehost::ResolvedWindow& window : opened->windows)
        for (const gaugehost::ResolvedGauge& gauge : window.gauges)
            face_for(gauge.path, gauge.face_width, gauge.face_height);

    // Until the first save, the saved text and the hash are those of the file as opened.
    saved_ = opened->text.bytes;
    disk_hash_ = opened->text.hash;
    opened_ = std::move(opened);
    return true;
}

std::string Editor::saved() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_;
}

// Describes the file as opened, even after a save, and adds the last saved layout, from which the
// page can tell where the gauges stand now.
Response Editor::layout() const
{
    const Opened& opened = *opened_;
    json windows = json::array();
    for (const gaugehost::ResolvedWindow& window : opened.windows) {
        json gauges = json::array();
        // The id is the gauge's line number, which comes back in a layout. The name is the module
        // alone when the line took its first gauge: "Fuel" in that case, "Fuel!Right" for a gauge
        // named Right otherwise.
        for (const gaugehost::ResolvedGauge& gauge : window.gauges)
            gauges.push_back({
                { "id", gauge.line },
                { "number", gauge.number },
                { "name", gauge.module + (gauge.first_taken ? "" : "!" + gauge.gauge) },
                { "gauge", gauge.gauge },
                { "line", line_text(opened.text.bytes, gauge.line) },
                { "x", gauge.box.x },
                { "y", gauge.box.y },
                { "width", gauge.box.width },
                { "height", gauge.box.height },
                { "face", opened.face_of.at(gauge.path) },
            });
        windows.push_back({
            { "number", window.number },
            { "title", window.title },
            { "width", window.width },
            { "height", window.height },
            { "served", window.number == served_ },
            { "editable", window.width > 0 && window.height > 0 },
            { "gauges", gauges },
        });
    }
    json palette = json::array();
    // The index is what a layout sends back as "palette" for a new gauge, so the order must stay
    // that of palette_.
    for (size_t i = 0; i < palette_.size(); ++i)
        palette.push_back({ { "index", i },
                            { "module", palette_[i].module },
                            { "gauge", palette_[i].gauge },
                            { "name", palette_[i].module + "!" + palette_[i].gauge },
                            { "folder", panel::shown_name(palette_[i].folder) },
                            { "face", palette_[i].face } });
    json faces = json::array();
    // Listed in index order: the "face" of a gauge or a palette entry is a place in this list.
    for (const EditFace& face : faces_)
        faces.push_back({ { "width", face.width }, { "height", face.height } });
    std::string saved;
    {
        // Held for the copy only; the parsing is done after it is released. The text must be valid
        // JSON even before the first save, as parse throws otherwise.
        std::lock_guard<std::mutex> lock(mutex_);
        saved = saved_layout_;
    }
    return json_ok({ { "file", shown_ },
                     { "saved", json::parse(saved) },
                     { "served", served_ },
                     { "pixels_per_unit", window_scale },
                     { "windows", windows },
                     { "palette", palette },
                     { "faces", faces } });
}

Response Editor::face_picture(const std::string& path)
{
    // The -1 of a malformed path is tested before the cast to size_t, where it would become a huge
    // index.
    const long long index = route_number(path, "/edit/face/");
    if (index < 0 || size_t(index) >= faces_.size())
        return error_answer(404, "no such face: the palette lists " + std::to_string(faces_.size()));
    {
        // The lock covers the lookup and later the storing, not the drawing, so a slow picture
        // does not hold up other requests. Two requests may then draw the same face at once, and
        // the second simply replaces the first.
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto made = pictures_.find(path); made != pictures_.end())
            return png_answer(made->second);
    }
    // Can be read without the lock, because faces_ does not change once open has returned.
    const EditFace& face = faces_[size_t(index)];
    std::vector<uint8_t> dib, png;
    std::string error;
    render::View view{ .width = face.width, .height = face.height };
    if (!face_dib(face.path, dib, error))
        return error_answer(500, panel::shown_name(face.path) + ": " + error);
    // One gauge at the corner, as large as the view, so that the picture is the face and nothing
    // else.
    view.gauges.push_back({ .width = double(face.width), .height = double(face.height), .face = dib });
    render::Image image;
    if (!render::draw(view, {}, image, error) || !render::encode_png(image, png, error))
        return error_answer(500, panel::shown_name(face.path) + ": " + error);
    auto made = std::make_shared<const std::string>(png.begin(), png.end());
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_[path] = made;
    return png_answer(made);
}

Response Editor::window_picture(const std::string& path)
{
    const long long number = route_number(path, "/edit/window/");
    // The number has at most six digits here, so the cast to int loses nothing. A window without a
    // size has no picture and gets the same answer as a missing one.
    const gaugehost::ResolvedWindow* window = number < 0 ? nullptr : opened_->window(int(number));
    if (!window || window->width <= 0 || window->height <= 0)
        return error_answer(404, "no window of " + shown_ + " to draw there");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto made = pictures_.find(path); made != pictures_.end())
            return png_answer(made->second);
    }
    /* The window without its gauges: the page lays their faces over it as it moves them. */
    const render::View view{ .width = window->width,
                             .height = window->height,
                             .background = window->background,
                             .panel_color = window->color };
    render::Image image;
    std::vector<uint8_t> png;
    std::string error;
    // The same factor goes to the page as pixels_per_unit in the layout, and the page's positions
    // fit this picture only while both use window_scale.
    if (!render::draw(view, { .scale = window_scale }, image, error) ||
        !render::encode_png(image, png, error))
        return error_answer(500, gaugehost::config_name("Window", window->number) + ": " + error);
    auto made = std::make_shared<const std::string>(png.begin(), png.end());
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_[path] = made;
    return png_answer(made);
}

// True when the whole request holds, which compose, arrange and lines_json rely on: they look up
// windows and palette entries without testing them again. When false, refused has the answer and
// the layout may be half filled.
bool Editor::read_layout(const Request& request, Layout& layout, Response& refused) const
{
    if (!change_body(request, refused))
        return false;
    const json body = json::parse(request.body);
    auto refuse = [&](const std::string& message) {
        refused = error_answer(400, message);
        return false;
    };
    // Unknown fields are refused rather than passed over, so a misspelt name is told to the page.
    for (const auto& [key, value] : body.items())
        if (key != "windows")
            return refuse("unknown field \"" + key + "\"");
    if (!body.contains("windows") || !body["windows"].is_array())
        return refuse("a layout is \"windows\", a list of windows, each with its \"number\" and \"gauges\"");
    for (const json& sent : body["windows"]) {
        // With both fields present, a size of 2 means that there is no third one.
        if (!sent.is_object() || !sent.contains("number") || !sent["number"].is_number_integer() ||
            !sent.contains("gauges") || !sent["gauges"].is_array() || sent.size() != 2)
            return refuse("a window is {\"number\": N, \"gauges\": [...]}");
        const long long number = sent["number"].get<long long>();
        // The range is tested on the long long, before the cast, so a number too large for an int
        // cannot be cut down to that of a real window.
        const gaugehost::ResolvedWindow* window =
            number < 0 || number >= gaugehost::max_windows ? nullptr : opened_->window(int(number));
        if (!window || window->width <= 0)
            return refuse(shown_ + " has no window " + std::to_string(number) + " that can be edited");
        // Each window must come once, since the lookups by number take the first that fits, while
        // compose edits for each entry.
        if (layout.window(int(number)))
            return refuse(gaugehost::config_name("Window", int(number)) + " is sent twice");
        if (sent["gauges"].size() > size_t(gaugehost::max_window_gauges))
            return refuse("a window holds at most " + std::to_string(gaugehost::max_window_gauges) +
                          " gauges");
        Layout::Window out{ .number = int(number) };
        std::set<int> ids;
        for (const json& gauge : sent["gauges"]) {
            if (!gauge.is_object())
                return refuse(
                    "a gauge is an object with \"id\" or \"palette\", \"x\", \"y\", \"width\", \"height\"");
            Layout::Entry entry;
            for (const auto& [key, value] : gauge.items()) {
                double number_read = 0;
                const bool position = key == "x" || key == "y";
                const bool size = key == "width" || key == "height";
                if (position || size) {
                    // A position may begin at min_gauge_position, but a size begins at 1.
                    const double low = position ? gaugehost::min_gauge_position : 1;
                    if (!whole_in(value, low, gaugehost::max_design_units, number_read))
                        return refuse("\"" + key + "\" is a number of design units from " +
                                      std::to_string(int(low)) + " to " +
                                      std::to_string(gaugehost::max_design_units));
                    // Halves round away from zero: 10.5 becomes 11.
                    const int rounded = int(std::lround(number_read));
                    if (key == "x")
                        entry.x = rounded;
                    else if (key == "y")
                        entry.y = rounded;
                    else if (key == "width")
                        entry.width = std::max(1, rounded), entry.asked_width = number_read;
                    else
                        entry.height = std::max(1, rounded), entry.asked_height = number_read;
                } else if (key == "id" && value.is_number_integer()) {
                    const long long id = value.get<long long>();
                    // The line is looked for in this window only, so an id cannot move a gauge
                    // from one window to another.
                    const bool known =
                        std::any_of(window->gauges.begin(), window->gauges.end(),
                                    [&](const gaugehost::ResolvedGauge& line) { return line.line == id; });
                    if (!known)
                        return refuse(gaugehost::config_name("Window", out.number) + " has no gauge line " +
                                      std::to_string(id));
                    // Two entries for one line would give it two places, and the later move would
                    // win without a word.
                    if (!ids.insert(int(id)).second)
                        return refuse("the gauge of line " + std::to_string(id) + " is listed twice");
                    entry.id = int(id);
                } else if (key == "palette" && value.is_number_integer()) {
                    const long long index = value.get<long long>();
                    if (index < 0 || size_t(index) >= palette_.size())
                        return refuse("the palette has no gauge " + std::to_string(index));
                    entry.palette = int(index);
                } else {
                    // An "id" or "palette" that is not a whole number also ends up here.
                    return refuse("unknown or malformed field \"" + key + "\" of a gauge");
                }
            }
            // Exactly one of the two must be given. With id 12 and no palette the sides are false
            // and true, which passes; with neither both are true, with both given both are false,
            // and either is refused. A missing size shows as 0, but 0 is a good position, so x and
            // y are looked for by name.
            if ((entry.id == 0) == (entry.palette < 0) || entry.asked_width == 0 || entry.asked_height == 0 ||
                !gauge.contains("x") || !gauge.contains("y"))
                return refuse(
                    "a gauge has \"id\" (a line of the file) or \"palette\" (a new one), and \"x\", "
                    "\"y\", \"width\" and \"height\"");
            out.gauges.push_back(entry);
        }
        layout.windows.push_back(std::move(out));
    }
    return true;
}

// Begins each time with the text as opened, not as last saved, so the ids stay right and earlier
// previews leave no trace. Windows that the layout does not send keep their lines. On failure
// bytes may hold some of the edits and must not be used.
bool Editor::compose(const Layout& layout, std::string& bytes, std::string& error) const
{
    const Opened& opened = *opened_;
    bytes = opened.text.bytes;
    gaugehost::EditResult result;
    // Takes over the new text only when the edit succeeded, so each edit works on the outcome of
    // those before it.
    auto apply = [&](bool made) {
        if (made)
            bytes = std::move(result.bytes);
        return made;
    };
    for (const Layout::Window& sent : layout.windows) {
        const gaugehost::ResolvedWindow& window = *opened.window(sent.number);
        const gaugehost::EditSection section{ .number = sent.number };
        std::set<int> kept;
        for (const Layout::Entry& entry : sent.gauges) {
            if (entry.id == 0)
                continue;
            // Noted before the test for an unchanged gauge; otherwise a gauge left where it was
            // would count as removed below.
            kept.insert(entry.id);
            const gaugehost::ResolvedGauge& gauge =
                *std::find_if(window.gauges.begin(), window.gauges.end(),
                              [&](const gaugehost::ResolvedGauge& line) { return line.line == entry.id; });
            const bool resize = !same_size(gauge.box, entry.asked_width, entry.asked_height);
            // A gauge that has not moved or changed size is passed over, so its line stays as its
            // author wrote it.
            if (!resize && entry.x == int(std::lround(gauge.box.x)) &&
                entry.y == int(std::lround(gauge.box.y)))
                continue;
            // On a plain move the sizes are 0 and resize is false.
            const gaugehost::GaugeBox box{ .x = entry.x,
                                           .y = entry.y,
                                           .width = resize ? entry.width : 0,
                                           .height = resize ? entry.height : 0 };
            if (!apply(gaugehost::edit_move(bytes, section, gauge.number, box, resize, result, error)))
                return false;
        }
        // New gauges take a second pass, after the moves, in the order the page lists them;
        // lines_json counts on that order.
        for (const Layout::Entry& entry : sent.gauges) {
            if (entry.palette < 0)
                continue;
            const PaletteGauge& offered = palette_[size_t(entry.palette)];
            const EditFace& face = faces_[offered.face];
            /* A gauge at its face's own size is written without a size, as panel builders write it. */
            const bool own_size = entry.width == face.width && entry.height == face.height;
            const gaugehost::GaugeBox box{ .x = entry.x,
                                           .y = entry.y,
                                           .width = own_size ? 0 : entry.width,
                                           .height = own_size ? 0 : entry.height };
            if (!apply(gaugehost::edit_place(bytes, section, offered.module + "!" + offered.gauge, box,
                                             result, error)))
                return false;
        }
        std::vector<int> removed;
        for (const gaugehost::ResolvedGauge& gauge : window.gauges)
            if (!kept.count(gauge.line))
                removed.push_back(gauge.number);
        // The highest number goes first: of 2, 5 and 3 the order is 5, 3, 2. The numbers still to
        // be removed are then always lower than the one just taken out.
        std::sort(removed.rbegin(), removed.rend());
        for (int number : removed)
            if (!apply(gaugehost::edit_remove(bytes, section, number, result, error)))
                return false;
        // Without a removal the lines keep the numbers they have.
        if (!removed.empty() && !apply(gaugehost::edit_renumber(bytes, section, result, error)))
            return false;
    }
    return true;
}

/* The served window's gauges where the layout puts them, and those it leaves out off the panel. */
bool Editor::arrange(const Layout& layout, const Request& request, Source& panel, Response& refused) const
{
    // Without a served window in the file there is nothing to move on the live panel, and that is
    // no failure.
    const gaugehost::ResolvedWindow* window = opened_->window(served_);
    if (!window)
        return true;
    const Layout::Window* sent = layout.window(served_);
    json gauges = json::array();
    for (const gaugehost::ResolvedGauge& gauge : window->gauges) {
        panel::Box box = gauge.box;
        // If the page did not send the served window, its gauges go back to their opened boxes and
        // are all shown. If it did, a gauge stays off until an entry with its line is found.
        bool shown = sent == nullptr;
        if (sent)
            for (const Layout::Entry& entry : sent->gauges) {
                if (entry.id != gauge.line)
                    continue;
                shown = true;
                box.x = entry.x;
                box.y = entry.y;
                // An unchanged size keeps the resolved value with its fraction instead of the
                // rounded one. New gauges have no line yet, so they are not sent to the panel
                // here.
                if (!same_size(gauge.box, entry.asked_width, entry.asked_height)) {
                    box.width = entry.width;
                    box.height = entry.height;
                }
            }
        gauges.push_back({ { "name", gauge.gauge },
                           { "x", box.x },
                           { "y", box.y },
                           { "width", box.width },
                           { "height", box.height },
                           { "shown", shown } });
    }
    // The panel is asked through the same answer call as for a request, with the gauges in the
    // form its arrange route reads.
    const Request arranging{ .method = "POST",
                             .path = "/edit/arrange",
                             .host = request.host,
                             .origin = {},
                             .content_type = "application/json",
                             .body = dumped({ { "gauges", gauges } }) };
    Response answered = panel.answer(arranging);
    if (answered.status == 200)
        return true;
    // The panel's own refusal goes on to the page unchanged.
    refused = std::move(answered);
    return false;
}

/*
 * Each sent gauge's number and line in the new text. A window's gauge lines, in number order, are
 * those kept in their order as opened and then the new ones in the order sent, since new lines go
 * after the last one and numbering again keeps the order the lines stand in.
 */
std::string Editor::lines_json(const Layout& layout, const std::string& bytes) const
{
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    gaugehost::read_panel_config(file_, bytes, config, messages);
    json windows = json::array();
    for (const Layout::Window& sent : layout.windows) {
        const gaugehost::ResolvedWindow& opened = *opened_->window(sent.number);
        std::vector<size_t> order;
        for (const gaugehost::ResolvedGauge& gauge : opened.gauges)
            for (size_t i = 0; i < sent.gauges.size(); ++i)
                if (sent.gauges[i].id == gauge.line)
                    order.push_back(i);
        for (size_t i = 0; i < sent.gauges.size(); ++i)
            if (sent.gauges[i].id == 0)
                order.push_back(i);
        const gaugehost::ConfigWindow* written = nullptr;
        for (const gaugehost::ConfigWindow& window : config.windows)
            if (window.number == sent.number)
                written = &window;
        // The answer follows the order the page sent. An entry for which the new text has no line
        // keeps a null number and an empty line.
        std::vector<json> gauges(sent.gauges.size(), json{ { "number", nullptr }, { "line", "" } });
        // Bounded by both lists, so a text that reads back with fewer gauges than were sent is not
        // read past its end.
        for (size_t k = 0; written && k < order.size() && k < written->gauges.size(); ++k)
            gauges[order[k]] = { { "number", written->gauges[k].number },
                                 { "line", line_text(bytes, written->gauges[k].line) } };
        windows.push_back({ { "number", sent.number }, { "gauges", gauges } });
    }
    return dumped(windows);
}

// Moves the gauges on the live panel but writes no file. The text is composed first, so a layout
// that cannot be written leaves the panel as it was.
Response Editor::preview(const Request& request, Source& panel)
{
    Layout layout;
    Response refused;
    if (!read_layout(request, layout, refused))
        return refused;
    std::string bytes, error;
    if (!compose(layout, bytes, error))
        return error_answer(400, error);
    if (!arrange(layout, request, panel, refused))
        return refused;
    std::string saved;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        saved = saved_;
    }
    // The difference is taken from the last saved text, not from the opened one, so after a save
    // it shows only what is still to be written.
    const json answer = { { "windows", json::parse(lines_json(layout, bytes)) },
                          { "unsaved", bytes != saved },
                          { "diff", gaugehost::unified_diff(saved, bytes, shown_, shown_) } };
    return json_ok(answer);
}

// Goes the way of preview first, so the live panel is already rearranged when the file is looked
// at, and it stays so if the write is refused.
Response Editor::save(const Request& request, Source& panel)
{
    Layout layout;
    Response refused;
    if (!read_layout(request, layout, refused))
        return refused;
    std::string bytes, error;
    if (!compose(layout, bytes, error))
        return error_answer(400, error);
    if (!arrange(layout, request, panel, refused))
        return refused;
    // Held to the end, so that saves go one after another and the comparison, the write and the
    // new saved state belong together. Nothing called from here on may lock mutex_ again, as saved
    // and layout do.
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes == saved_) {
        // The text is the same, but the layout sent may list its gauges in another order, so it is
        // still remembered.
        saved_layout_ = dumped(json::parse(request.body)["windows"]);
        return json_ok({ { "written", false }, { "unsaved", false }, { "diff", "" }, { "backup", "" } });
    }
    /* The file may keep the errors it had, but an edit adds none. */
    std::vector<std::string> messages;
    // Measured against the file as opened: if that had 2 errors, a text with 2 is written and one
    // with 3 is refused.
    if (errors_of(shown_, bytes, sources_, messages) > opened_->errors) {
        std::string said;
        for (const std::string& message : messages)
            said += "\n" + message;
        return error_answer(400, "nothing was written: the edit would give " + shown_ +
                                     " an error it did not have:" + said);
    }
    gaugehost::PanelText disk;
    std::string why;
    const bool read = gaugehost::read_panel_text(file_, disk, why);
    // The file is read again to see that it is still what the editor last read or wrote, so that
    // another program's change is not overwritten.
    if (!read || disk.hash != disk_hash_) {
        Response conflict =
            error_answer(409, shown_ + (read ? " was changed by another program since the editor "
                                               "read or wrote it: nothing was written, and "
                                               "the change is kept. Restart the editor to "
                                               "edit the file as it is now"
                                             : " cannot be read: " + why + "; nothing was written"));
        return conflict;
    }
    std::string backup;
    // The hash goes with the write as well, since the file could still change after the reading
    // above.
    const gaugehost::WriteOptions options{ .expected_hash = disk_hash_, .backup = true };
    if (const std::string failed = gaugehost::write_panel_file(file_, bytes, options, &backup);
        !failed.empty())
        return error_answer(409, failed);
    // Taken before saved_ is replaced, or it would come out empty.
    const std::string diff = gaugehost::unified_diff(saved_, bytes, shown_, shown_);
    saved_ = bytes;
    // The hash must follow the editor's own write; otherwise the next save would take that write
    // for another program's.
    disk_hash_ = gaugehost::content_hash(bytes);
    saved_layout_ = dumped(json::parse(request.body)["windows"]);
    // Only the file name of the backup is sent. Where no separator is found, npos plus 1 wraps to
    // 0 and the name is kept whole.
    return json_ok({ { "written", true },
                     { "unsaved", false },
                     { "diff", diff },
                     { "backup", backup.substr(backup.find_last_of("/\\") + 1) },
                     { "windows", json::parse(lines_json(layout, bytes)) } });
}

// Sorts out the path first and the method second, so an unknown path gets 404 whatever the method,
// and a known one asked in the wrong way gets 405 with the method it takes.
Response Editor::answer(const Request& request, Source& panel)
{
    const bool read = request.method == "GET" || request.method == "HEAD";
    const std::string& path = request.path;
    const bool posted = path == "/edit/preview" || path == "/edit/save";
    const bool got =
        path == "/edit/layout" || path.rfind("/edit/face/", 0) == 0 || path.rfind("/edit/window/", 0) == 0;
    if (!posted && !got)
        return error_answer(404,
                            "nothing here: the editor's routes are /edit/layout, /edit/preview, /edit/save");
    // A GET of /edit/preview has posted true and the method test false, so it is refused; a POST
    // of /edit/layout is the reverse and is refused too. HEAD passes for the routes that are read.
    if (posted != (request.method == "POST") && !(got && read)) {
        Response refused = error_answer(405, path + " takes " + (posted ? "POST" : "GET") + " only");
        refused.headers.push_back({ "Allow", posted ? "POST" : "GET" });
        return refused;
    }
    if (path == "/edit/layout")
        return layout();
    if (path.rfind("/edit/face/", 0) == 0)
        return face_picture(path);
    if (path.rfind("/edit/window/", 0) == 0)
        return window_picture(path);
    if (path == "/edit/preview")
        return preview(request, panel);
    // Of the known paths only /edit/save is left here, so a new route needs its own test above.
    return save(request, panel);
}

// A null editor means that the panel was not opened for editing, and the answer says how to do so.
Response edit_answer(const Request& request, Editor* editor, Source& panel)
{
    if (!editor)
        return error_answer(
            404, "nothing here: the panel is not served to edit (gaugehost serve PANEL.cfg --edit)");
    return editor->answer(request, panel);
}

} // namespace serve
