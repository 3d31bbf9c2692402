/*
 * Resolving and loading a panel file's windows. File names are matched without regard to letter
 * case when the exact name is not there, as the simulator's Windows file system matches them, so a
 * panel that works in the simulator resolves the same in both builds.
 */
#include "panel_window.h"
#include "text.h"
#include "bitmap.h"
#include "module_check.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

/* `name` in `dir`, a folder or a regular file as asked: the exact name, else one that differs only in case.
 */
std::string find_entry(const std::string& dir, const std::string& name, bool folder)
{
    // One error code serves both the probes and the directory walk. That works because increment
    // sets it afresh before the loop condition looks at it, so a probe that failed on one entry
    // does not end the walk.
    std::error_code ec;
    auto fits = [&](const fs::path& path) {
        return folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
    };
    const std::string exact = join_path(dir, name);
    // The exact name wins without the folder being listed, so other spellings matter only when it
    // is absent or is of the wrong kind.
    if (fits(fs::path(exact)))
        return exact;
    const std::string wanted = hosttext::lower(name);
    std::vector<std::string> matches;
    // A folder that cannot be opened or read further ends the walk quietly, and the names matched
    // so far decide the result.
    for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        /* A name the narrow character set cannot hold is not one a panel file can name. */
        try {
            const std::string file = it->path().filename().string();
            if (hosttext::lower(file) == wanted && fits(it->path()))
                matches.push_back(file);
        } catch (const std::exception&) {
        }
    }
    if (matches.empty())
        return {};
    // A folder is listed in no fixed order, so the matches are sorted to give the same answer on
    // every run. Asked for "gauge.gau" where "Gauge.gau" and "GAUGE.GAU" exist, it takes
    // "GAUGE.GAU", as capitals sort before small letters.
    std::sort(matches.begin(), matches.end());
    return join_path(dir, matches.front());
}

/*
 * A file named with folders before it, either slash, as a panel file names a module or a
 * background: relative to `folder` (through .. too) or absolute. Each part is matched as
 * find_entry matches it; empty when nothing is there.
 */
std::string find_path(const std::string& folder, const std::string& name)
{
    std::string at = folder;
    std::string_view rest = name;
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
        at = "/";
        rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[1] == ':') {
        /* A drive, which only Windows has. */
        at = std::string(rest.substr(0, 2)) + "\\";
        // The slash after the drive stays in `rest`, where it makes an empty part that is dropped
        // below. So "C:\a\b" and "C:a\b" both start from the root of the drive.
        rest.remove_prefix(2);
    }
    // Starts with one empty part, so that parts.back() is valid for the first character.
    std::vector<std::string> parts(1);
    for (char c : rest) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    // Doubled slashes and "." change nothing and go, while ".." stays and is looked up as a folder
    // like any other part. "..\Gauges\.\x.gau" becomes "..", "Gauges" and "x.gau".
    std::erase_if(parts, [](const std::string& part) { return part.empty() || part == "."; });
    // All parts but the last must be folders and the last a regular file. A part that is not found
    // leaves `at` empty, which ends the loop and is the result.
    for (size_t i = 0; i < parts.size() && !at.empty(); ++i)
        at = find_entry(at, parts[i], i + 1 < parts.size());
    // Without this test, a name with no parts, such as "." or "", would give back the starting
    // folder as though it were a file.
    return parts.empty() ? std::string() : at;
}

// `why` is the end of a sentence ("is a folder, not a file") for the caller to put its own subject
// before. `bytes` is left as it was when the read is refused.
bool read_bytes(const std::string& path, uintmax_t limit, std::vector<uint8_t>& bytes, std::string& why)
{
    std::error_code ec;
    // The size is asked for before the file is opened, so a file over the limit costs no memory.
    // One of exactly `limit` bytes is still read.
    const uintmax_t size = fs::file_size(fs::path(path), ec);
    if (ec) {
        // A second error code keeps these probes from throwing. What they meet themselves does not
        // matter, since the read has already failed and they just choose the words.
        std::error_code ignored;
        why = !fs::exists(fs::path(path), ignored)        ? "does not exist"
              : fs::is_directory(fs::path(path), ignored) ? "is a folder, not a file"
                                                          : "cannot be read";
        return false;
    }
    if (size > limit) {
        why =
            "is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " read at most";
        return false;
    }
    // Binary mode matters on Windows, where text mode would turn CR LF pairs into single line
    // feeds and so damage a bitmap.
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) {
        why = "cannot be opened";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string gauge_label(int number)
{
    return config_name("gauge", number);
}

} // namespace

// Gives a folder that can be joined with a name: "panel/panel.cfg" gives "panel", and a bare
// "panel.cfg" gives "." for the current folder.
std::string folder_of(const std::string& file)
{
    const size_t slash = file.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    // A slash in first place is the root and is kept, because cutting it off would leave an empty
    // name: "/panel.cfg" gives "/".
    return slash == 0 ? file.substr(0, 1) : file.substr(0, slash);
}

bool read_panel_file(const std::string& path, PanelConfig& config, ConfigMessages& messages)
{
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_bytes(path, max_panel_file_bytes, bytes, why)) {
        config = PanelConfig();
        config.file = path;
        messages.error(1, "the panel file " + why);
        return false;
    }
    return read_panel_config(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), config, messages);
}

namespace {

/* A folder as messages name it: a path quoted, a description ("gaugehost's folder") as it is. */
std::string shown_folder(const ModuleFolder& folder)
{
    return folder.shown == folder.path ? quote_path(folder.shown) : folder.shown;
}

} // namespace

// Finds and reads a module once per name as written, then answers from the cache. Failures are
// kept as well: an empty path means no folder had the file, and a non-empty error means it was
// found but cannot be used. gauge() tells these two cases apart.
const PanelResolver::Found& PanelResolver::module(const std::string& name)
{
    if (const auto found = modules_.find(name); found != modules_.end())
        return found->second;
    // The entry is made before the search, so a module found nowhere is remembered too, and the
    // next gauge naming it does not search the folders again.
    Found& found = modules_[name];
    // The panel's own folder comes first, so a module there hides one of the same name in the
    // folders given by the caller.
    std::vector<ModuleFolder> folders = { { .path = sources_.panel_folder, .shown = sources_.panel_folder } };
    folders.insert(folders.end(), sources_.module_folders.begin(), sources_.module_folders.end());
    for (const ModuleFolder& folder : folders) {
        found.path = find_path(folder.path, panel::module_file_name(name));
        if (!found.path.empty()) {
            found.shown_folder = shown_folder(folder);
            /* A file cut short or of another kind is said as the loader's check says it. */
            if (std::string why; !panel::check_module_file(found.path, why)) {
                // `sentence` tells gauge() that the error stands as a statement of its own, to be
                // joined with a colon and not with "is".
                found.error = why;
                found.sentence = true;
            } else if (!read_module_file(found.path, found.file, found.error))
                found.error = "not a gauge module: " + found.error;
            else if (!found.file.refusal.empty())
                found.error = found.file.refusal;
            // The first folder holding the file ends the search even if the file was refused, so a
            // damaged copy is reported and not silently passed over for one in a later folder.
            break;
        }
    }
    return found;
}

bool PanelResolver::gauge(const ConfigGauge& line, ResolvedGauge& gauge, ConfigMessages& messages)
{
    const std::string label = gauge_label(line.number);
    // Each refusal in this method goes through here: one error on the gauge's line, then false. As
    // it returns at the first, a gauge gives at most one message.
    auto fail = [&](const std::string& what) {
        messages.error(line.line, label + ": " + what);
        return false;
    };
    const Found& found = module(line.module);
    if (found.path.empty()) {
        std::string where = "the panel's folder (" + quote_path(sources_.panel_folder) + ")";
        for (const ModuleFolder& folder : sources_.module_folders)
            where += " or in " + shown_folder(folder);
        return fail("no module " + quote_path(line.module) + " in " + where);
    }
    const std::string module = "module " + quote_path(line.module) + " (in " + found.shown_folder + ")";
    // The two joins give 'module "x" (in ...) is not a gauge module: ...' for a file that could
    // not be read as a module, and 'module "x" (in ...): ...' for a refusal or a whole sentence.
    if (!found.error.empty())
        return fail(module + (found.file.refusal.empty() && !found.sentence ? " is " : ": ") + found.error);
    const std::vector<std::string>& names = found.file.gauges;
    // Has to come before names.front() is used, which needs a list that is not empty.
    if (names.empty())
        return fail(module + " lists no gauge");
    /* Gauge names are matched as the simulator matches them, without regard to letter case. */
    std::string taken = line.gauge.empty() ? names.front() : std::string();
    if (!line.gauge.empty()) {
        std::vector<std::string> spellings;
        for (const std::string& name : names)
            if (hosttext::lower(name) == hosttext::lower(line.gauge))
                spellings.push_back(name);
        // Two spellings are refused even when one equals the line exactly: with "Alt" and "ALT" in
        // the module, "Alt" matches both, since case is not looked at.
        if (spellings.size() > 1)
            return fail(module + " holds " + panel::quote(spellings[0]) + " and " +
                        panel::quote(spellings[1]) + ", which differ only in letter case, so " +
                        panel::quote(line.gauge) + " could be either");
        if (spellings.empty()) {
            std::string held;
            for (const std::string& name : names)
                held += (held.empty() ? "" : ", ") + panel::quote(name);
            return fail(module + " holds " + held + ", not " + panel::quote(line.gauge));
        }
        taken = spellings.front();
    }
    if (taken != names.front())
        return fail(module + " lists " + panel::quote(taken) + " after " + panel::quote(names.front()) +
                    ", and gaugehost shows a module's first gauge only");
    // A face without a size is refused here because the box below takes its size from the face and
    // divides by its width.
    if (!found.file.face_error.empty() || found.file.face.width <= 0 || found.file.face.height <= 0)
        return fail(module + ": its face cannot be read (" + found.file.face_error + ")");
    // The caller's gauge is filled from here on, after the last check, so a refused gauge leaves
    // it untouched.
    gauge.number = line.number;
    gauge.line = line.line;
    gauge.module = line.module;
    gauge.gauge = taken;
    gauge.first_taken = line.gauge.empty();
    gauge.parameter = line.parameter;
    gauge.path = found.path;
    gauge.face_width = found.file.face.width;
    gauge.face_height = found.file.face.height;
    gauge.box.x = line.x;
    gauge.box.y = line.y;
    // A width alone keeps the face's proportions: a 200 by 150 face with a width of 100 gets a
    // height of 75. A height alone does not scale the width, which stays the face's own. With
    // neither, the box is the size of the face.
    gauge.box.width = line.width > 0 ? line.width : gauge.face_width;
    if (line.height > 0)
        gauge.box.height = line.height;
    else if (line.width > 0)
        gauge.box.height = double(line.width) * gauge.face_height / gauge.face_width;
    else
        gauge.box.height = gauge.face_height;
    return true;
}

/*
 * What a name that is there but is no file names (a link is followed): never opened, since a FIFO
 * would wait for a writer and a device give bytes without end. Empty for a file or for nothing.
 */
std::string not_a_file(const std::string& path)
{
    // A folder falls to the default like a missing name, so background() reports it as no such
    // file.
    std::error_code ec;
    switch (fs::status(fs::path(path), ec).type()) {
    case fs::file_type::fifo: return "a FIFO (a named pipe)";
    case fs::file_type::character:
    case fs::file_type::block: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return {};
    }
}

namespace {

// The caller must have checked that at + count lies within the bytes, and count may be 4 at most
// to fit the result. The bytes 80 02 (hex) give 0x0280, which is 640.
uint32_t little_endian(const std::vector<uint8_t>& bytes, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value |= uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

/*
 * What is wrong with a background's bytes in words a panel builder can act on, where its headers
 * say enough: an empty file, one that is no bitmap, one cut short, each with the file's real size.
 * Empty where the bitmap reader's own words are as plain.
 */
std::string bitmap_problem(const std::vector<uint8_t>& bytes)
{
    // The file header's 14 bytes and the 40 of the smallest info header accepted here. The last
    // field read below ends at byte 50, so a file that passes this length test is not read past
    // its end.
    constexpr size_t headers = 14 + 40;
    const std::string size = std::to_string(bytes.size()) + "-byte";
    if (bytes.empty())
        return "is an empty file (0 bytes), not a bitmap";
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
        return "is not a bitmap: a " + size +
               " file that does not start with \"BM\", as every .bmp file does";
    if (bytes.size() < headers)
        return "is cut short at byte " + std::to_string(bytes.size()) + ": a bitmap's headers alone take " +
               std::to_string(headers) + " bytes";
    const uint32_t header = little_endian(bytes, 14, 4);
    // Both sides are signed in the header, and a negative height means the rows are stored from
    // the top down. Widening to 64 bits first lets even the lowest 32-bit value be negated below.
    const int64_t width = int32_t(little_endian(bytes, 18, 4));
    const int64_t height = int32_t(little_endian(bytes, 22, 4));
    const uint32_t bits = little_endian(bytes, 28, 2);
    const uint32_t compression = little_endian(bytes, 30, 4);
    const uint32_t colors = little_endian(bytes, 46, 4);
    const int64_t rows = height < 0 ? -height : height;
    // Headers outside these bounds are left to bitmap::parse_file, so an empty answer does not
    // mean the bitmap is good. The bounds also keep the sums below small enough not to overflow.
    if (header < 40 || header > 124 || (bits != 8 && bits != 24) || compression != 0 || width <= 0 ||
        width > bitmap::max_side || rows == 0 || rows > bitmap::max_side || colors > 256)
        return {};
    // An 8-bit bitmap that gives its colour count as 0 has the full 256. Palette entries take 4
    // bytes apiece, and a 24-bit bitmap that lists some has them counted too.
    const int64_t palette = bits == 8 && colors == 0 ? 256 : int64_t(colors);
    // Rows are padded to whole groups of 4 bytes: 5 pixels at 24 bits are 15 bytes and take 16. A
    // 100 by 50 bitmap at 24 bits with a 40-byte header has rows of 300 bytes, so it needs 14 + 40
    // + 15000 = 15054.
    const int64_t stride = (width * bits + 31) / 32 * 4;
    const int64_t needed = 14 + int64_t(header) + 4 * palette + stride * rows;
    if (needed <= int64_t(bytes.size()))
        return {};
    return "is cut short at byte " + std::to_string(bytes.size()) + ": its header says " +
           std::to_string(width) + " by " + std::to_string(rows) + " pixels at " + std::to_string(bits) +
           " bits, which take " + std::to_string(needed) + " bytes (copy or save the bitmap again, whole)";
}

/* The most pixels a background is framed to; past it the bitmap is stretched as it is. */
constexpr int64_t max_framed_pixels = int64_t(1) << 24;

/*
 * A bitmap keeps its proportions over its window, from the top left, and where a window of other
 * proportions is left uncovered its colour shows. The renderer stretches a background over the
 * whole window, so such a bitmap is handed to it framed: a 24-bit bitmap of the window's
 * proportions, the bitmap's pixels at its top left and the window's colour around them.
 * Proportions that differ by the rounding of a side to whole design units are the bitmap's own.
 */
void frame_background(ResolvedWindow& window)
{
    const double bw = window.background_width, bh = window.background_height;
    const double w = window.width, h = window.height;
    // Comparing cross products avoids a division. A 1000 by 333 bitmap in a window 500 wide gets a
    // height of 167, rounded from 166.5; the products 166500 and 167000 differ by 500, within the
    // 1000 allowed, so it is not framed.
    if (window.background.empty() || w <= 0 || h <= 0 || std::abs(w * bh - h * bw) <= std::max(bw, bh))
        return;
    // `fit` is the design units one bitmap pixel covers when the whole bitmap just fits. A 200 by
    // 100 bitmap in a 400 by 400 window has a fit of 2, so the frame is 200 by 200 with the colour
    // in its lower half.
    const double fit = std::min(w / bw, h / bh);
    // The frame may not come out smaller than the bitmap through rounding, because the copy below
    // writes whole bitmap rows into it.
    const int64_t framed_width = std::max<int64_t>(int64_t(bw), std::llround(w / fit));
    const int64_t framed_height = std::max<int64_t>(int64_t(bh), std::llround(h / fit));
    bitmap::Dib dib;
    std::string error;
    if (framed_width * framed_height > max_framed_pixels || framed_width > bitmap::max_side ||
        framed_height > bitmap::max_side || !bitmap::parse_file(window.background, dib, error))
        return;
    const size_t stride = (size_t(framed_width) * 3 + 3) / 4 * 4;
    const size_t size = 54 + stride * size_t(framed_height);
    // The bytes start as zero, which is already right for header fields not written below, such as
    // compression (0 is none) and the colour count.
    std::vector<uint8_t> framed(size);
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            framed[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    framed[0] = 'B';
    framed[1] = 'M';
    put(2, uint32_t(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, uint32_t(framed_width), 4);
    // A positive height declares rows stored from the bottom up, which is why the copy below
    // counts them from the end.
    put(22, uint32_t(framed_height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, uint32_t(stride * size_t(framed_height)), 4);
    /* Rows bottom up, each pixel blue, green, red; the colour is a COLORREF, red in its low byte. */
    const uint8_t colour[3] = { uint8_t(window.color >> 16), uint8_t(window.color >> 8),
                                uint8_t(window.color) };
    std::vector<uint8_t> rgb(size_t(dib.width) * 3);
    for (int64_t y = 0; y < framed_height; ++y) {
        uint8_t* row = framed.data() + 54 + stride * size_t(framed_height - 1 - y);
        // The whole row takes the window's colour first and the bitmap's pixels then go over its
        // left part. Rows below the bitmap stay plain colour.
        for (int64_t x = 0; x < framed_width; ++x)
            std::memcpy(row + 3 * x, colour, 3);
        if (y >= dib.height)
            continue;
        bitmap::row_rgb(dib, int(y), rgb.data());
        for (int x = 0; x < dib.width; ++x) {
            row[3 * x] = rgb[3 * size_t(x) + 2];
            row[3 * x + 1] = rgb[3 * size_t(x) + 1];
            row[3 * x + 2] = rgb[3 * size_t(x)];
        }
    }
    // Replaced last, since `dib` was parsed from the old bytes. The window's background_width and
    // background_height keep the bitmap's own size, not the frame's.
    window.background = std::move(framed);
}

} // namespace

// On success the background's name, size and depth are set. On failure the width stays 0 and the
// bytes stay empty, which is how resolve() and design_size() know there is no usable background.
bool PanelResolver::background(const ConfigWindow& window, ResolvedWindow& resolved, ConfigMessages& messages)
{
    const std::string named = "file= " + quote_path(window.file);
    const std::string path = find_path(sources_.panel_folder, window.file);
    // Uses the same tests as find_path, so that a name with its own root is not joined to the
    // panel's folder when its kind is looked up.
    const bool absolute = !window.file.empty() && (window.file[0] == '/' || window.file[0] == '\\' ||
                                                   (window.file.size() >= 2 && window.file[1] == ':'));
    // find_path accepts regular files alone, so a FIFO or a device comes back as an empty path.
    // This test gives it a truer message than "no such file".
    if (const std::string kind =
            not_a_file(absolute ? window.file : join_path(sources_.panel_folder, window.file));
        path.empty() && !kind.empty()) {
        messages.error(window.file_line, named + " is " + kind + ", not a file");
        return false;
    }
    if (path.empty()) {
        messages.error(window.file_line, named + ": no such file in the panel's folder (" +
                                             quote_path(sources_.panel_folder) + ")");
        return false;
    }
    std::string why;
    if (!read_bytes(path, max_background_bytes, resolved.background, why)) {
        messages.error(window.file_line, named + " " + why);
        return false;
    }
    // Goes before the parser because its words are more helpful for common damage. What it passes
    // must still get through parse_file.
    if (const std::string problem = bitmap_problem(resolved.background); !problem.empty()) {
        // Refused bytes are dropped, since frame_background() and load_window() would otherwise
        // take them for the window's background.
        resolved.background.clear();
        messages.error(window.file_line, named + " " + problem);
        return false;
    }
    bitmap::Dib dib;
    if (!bitmap::parse_file(resolved.background, dib, why)) {
        resolved.background.clear();
        messages.error(window.file_line, named + " is not a bitmap the panel can show: " + why);
        return false;
    }
    resolved.background_name = window.file;
    resolved.background_width = dib.width;
    resolved.background_height = dib.height;
    resolved.background_bits = dib.bits_per_pixel;
    return true;
}

// Settles the window's size from the first source that applies: a texture's pixels when it has no
// size_mm, then size_mm, then the background, then the reach of the gauges. resolve() has to read
// the gauges and the background first.
bool PanelResolver::design_size(const ConfigWindow& window, ResolvedWindow& resolved,
                                ConfigMessages& messages)
{
    const std::string limit = std::to_string(max_design_units);
    const bool has_background = resolved.background_width > 0;
    /* A texture without size_mm places its gauges in its pixels. */
    if (window.size_width == 0 && window.pixel_width > 0) {
        resolved.size_from = DesignSize::pixel_size;
        resolved.width = window.pixel_width;
        resolved.height = window.pixel_height;
        return true;
    }
    if (window.size_width > 0) {
        resolved.size_from = DesignSize::size_mm;
        resolved.width = window.size_width;
        resolved.height = window.size_height;
        // With just a width given, the height follows the background. Doubling both sides and
        // adding the divisor's half rounds to nearest: width 500 with a 1000 by 333 background
        // gives (333000 + 1000) / 2000 = 167.
        if (resolved.height == 0 && has_background) {
            /* The background's proportions, rounded to the nearest unit. */
            const int64_t scaled =
                (int64_t(window.size_width) * resolved.background_height * 2 + resolved.background_width) /
                (int64_t(resolved.background_width) * 2);
            // A very flat background still gets 1 unit. A very tall one is held at one past the
            // limit, which fits an int and yet fails the next test.
            resolved.height = int(std::clamp<int64_t>(scaled, 1, int64_t(max_design_units) + 1));
            if (resolved.height > max_design_units) {
                messages.error(window.size_line, "size_mm=" + std::to_string(window.size_width) +
                                                     " makes the window taller than " + limit +
                                                     " design units with the background's proportions; "
                                                     "give the height as well (size_mm=W,H)");
                // Set back to 0 because resolve() takes a width above 0 to mean that the window
                // has a size.
                resolved.width = resolved.height = 0;
                return false;
            }
        } else if (resolved.height == 0) {
            // With no background to give proportions, the window is square: size_mm=300 makes it
            // 300 by 300.
            resolved.height = resolved.width;
        }
        return true;
    }
    if (has_background) {
        resolved.size_from = DesignSize::background;
        // One background pixel counts as one design unit here, so the pixel size itself has to
        // keep to the limit.
        if (resolved.background_width > max_design_units || resolved.background_height > max_design_units) {
            messages.error(window.file_line,
                           "the background is " + std::to_string(resolved.background_width) + " by " +
                               std::to_string(resolved.background_height) + " pixels, past the " + limit +
                               " design units a window may have; give size_mm=W,H");
            return false;
        }
        resolved.width = resolved.background_width;
        resolved.height = resolved.background_height;
        return true;
    }
    resolved.size_from = DesignSize::gauges;
    if (window.gauges.empty()) {
        /* A size_mm that was refused has its own message already. */
        /* Shipped panels hold such windows; the simulator shows nothing for them. */
        resolved.empty = window.size_line == 0;
        // Being empty is a warning and not an error, yet resolve() still returns false for such a
        // window, as its width stays 0. Callers tell the two apart by `empty`.
        if (resolved.empty)
            messages.warn(window.line, "[" + window_name(window) +
                                           "] is empty: no background, no size_mm and no gauges, so "
                                           "nothing is drawn for it");
        return false;
    }
    // If a gauge was refused, the reach of the others would give a wrong size. That gauge has its
    // own message already, so none is added.
    if (resolved.gauges.size() != window.gauges.size())
        return false;
    // The window starts at 0,0, so a gauge to the left of it adds no room there: one at x = -20
    // and 100 wide reaches 80.
    double right = 0, bottom = 0;
    for (const ResolvedGauge& gauge : resolved.gauges) {
        right = std::max(right, gauge.box.x + gauge.box.width);
        bottom = std::max(bottom, gauge.box.y + gauge.box.height);
    }
    if (right > max_design_units || bottom > max_design_units) {
        messages.error(window.line, "the gauges reach " + std::to_string(int(std::ceil(right))) + " by " +
                                        std::to_string(int(std::ceil(bottom))) + " design units, past the " +
                                        limit + " a window may have");
        return false;
    }
    resolved.width = int(std::ceil(right));
    resolved.height = int(std::ceil(bottom));
    return true;
}

// Works in a fixed order: gauges, background, size, then the frame, as each later step uses what
// the earlier ones stored. Problems go to `messages` and the work continues, so one run shows as
// many as it can.
bool PanelResolver::resolve(const ConfigWindow& window, ResolvedWindow& resolved, ConfigMessages& messages)
{
    resolved = ResolvedWindow();
    resolved.number = window.number;
    resolved.vcockpit = window.vcockpit;
    resolved.texture = window.texture;
    resolved.line = window.line;
    resolved.title = window.title;
    resolved.keys = window.keys;
    // Red goes in the lowest byte, the order frame_background() takes it apart in: red 10, green
    // 20, blue 30 give 0x1E140A.
    if (window.background_color.given)
        resolved.color = uint32_t(window.background_color.red) |
                         uint32_t(window.background_color.green) << 8 |
                         uint32_t(window.background_color.blue) << 16;
    // `messages` may already hold errors from the file or from other windows, so this window's
    // result depends on the increase alone.
    const int errors_before = messages.errors;
    for (const ConfigGauge& line : window.gauges) {
        ResolvedGauge gauge;
        if (this->gauge(line, gauge, messages))
            resolved.gauges.push_back(std::move(gauge));
    }
    if (!window.file.empty())
        background(window, resolved, messages);
    /* A background refused by the reader or here leaves the window without a size, not another size;
     * but a size_mm=W,H settles it without the background. */
    const bool background_missing = window.file_line > 0 && resolved.background_width == 0;
    const bool sized = window.size_width > 0 && window.size_height > 0;
    // Marks a window whose width is given but whose height was to come from the background that is
    // missing.
    resolved.waits_for_background = background_missing && window.size_width > 0 && !sized;
    if ((!background_missing || sized) && design_size(window, resolved, messages)) {
        const std::string size = std::to_string(resolved.width) + " by " + std::to_string(resolved.height);
        for (const ResolvedGauge& gauge : resolved.gauges) {
            const panel::Box& box = gauge.box;
            // A box that just touches an edge from outside counts as unseen: x = 640 in a window
            // 640 wide. These are warnings, so the window still resolves.
            if (box.x >= resolved.width || box.y >= resolved.height || box.x + box.width <= 0 ||
                box.y + box.height <= 0)
                messages.warn(gauge.line, gauge_label(gauge.number) + " lies outside the window (" + size +
                                              " design units) and is not seen");
            else if (box.x < 0 || box.y < 0 || box.x + box.width > resolved.width ||
                     box.y + box.height > resolved.height)
                messages.warn(gauge.line, gauge_label(gauge.number) + " reaches past the window's edge (" +
                                              size + " design units); the part outside is not seen");
        }
    }
    // Needs the final design size, so it has to follow design_size(). A window left without a size
    // is not framed.
    frame_background(resolved);
    // A texture keeps its own pixel size beside the design size, and texture_size() works from
    // both. For other windows the two are equal.
    resolved.pixel_width = window.pixel_width > 0 ? window.pixel_width : resolved.width;
    resolved.pixel_height = window.pixel_width > 0 ? window.pixel_height : resolved.height;
    return messages.errors == errors_before && resolved.width > 0;
}

// Gauges are loaded in the panel file's order, and the first failure stops the work. The panel
// then keeps the gauges already loaded and has not had its window set, so a caller should not draw
// it.
bool load_window(const ResolvedWindow& window, panel::Panel& panel, std::string& error)
{
    for (const ResolvedGauge& gauge : window.gauges) {
        const panel::Place place = {
            .at = true,
            .x = gauge.box.x,
            .y = gauge.box.y,
            .width = gauge.box.width,
            .height = gauge.box.height,
        };
        if (panel.load(gauge.path, gauge.gauge, place, error) < 0) {
            error = gauge_label(gauge.number) + ": " + error;
            return false;
        }
    }
    panel.set_window({ .width = window.width,
                       .height = window.height,
                       .background = window.background,
                       .color = window.color });
    return true;
}

void settle(panel::Panel& panel)
{
    /* Past any refresh tick a read-out set on its first update, which is the tick plus 2. */
    constexpr double settled_tick = 100;
    panel::Host& host = panel.host();
    // Raised but not lowered, so a host whose tick is already past 100 keeps it.
    host.set_var(VAR_TICK18, std::max(host.var(VAR_TICK18), settled_tick));
    panel.cycle();
    panel.cycle();
}

// `width` and `height` are written on success alone; otherwise `error` holds the reason and, where
// there is one, a remedy. Apart from empty windows, the design size must be above 0, as the remedy
// divides by it.
bool picture_size(const ResolvedWindow& window, double scale, int& width, int& height, std::string& error)
{
    if (window.empty) {
        error = config_name(window.vcockpit ? "VCockpit" : "Window", window.number) +
                " is empty (no background, no size_mm and no gauges): there is nothing to draw";
        return false;
    }
    /* As the renderer rounds a window's design size at a scale. */
    const double w = std::round(window.width * scale), h = std::round(window.height * scale);
    // Capped before the conversion, since turning a double too large for int64_t into one is
    // undefined.
    const std::string size = std::to_string(int64_t(std::min(w, 1e15))) + " by " +
                             std::to_string(int64_t(std::min(h, 1e15))) + " pixels";
    if (!(w >= 1 && h >= 1)) {
        error =
            "at this scale the window's picture would be " + size + ", which is empty; give a larger --scale";
        return false;
    }
    const bool sides = w <= render::max_side && h <= render::max_side;
    if (!(sides && w * h <= double(render::max_pixels))) {
        error = "at this scale the window's picture would be " + size + ", more than " +
                (sides ? "the " + std::to_string(render::max_pixels >> 20) + "-megapixel limit"
                       : "the limit of " + std::to_string(render::max_side) + " pixels a side");
        /* The largest scale in hundredths whose rounded picture fits, as the remedy to give. */
        const double most =
            std::min({ double(render::max_side) / window.width, double(render::max_side) / window.height,
                       std::sqrt(double(render::max_pixels) / (window.width * window.height)) });
        // Rounded down to hundredths, as 3.278 to 3.27, because the remedy is printed with two
        // decimals and must not be rounded up past the limit.
        double fits = std::floor(most * 100) / 100;
        auto fit = [&](double k) {
            const double fw = std::round(window.width * k), fh = std::round(window.height * k);
            return fw >= 1 && fh >= 1 && fw <= render::max_side && fh <= render::max_side &&
                   fw * fh <= double(render::max_pixels);
        };
        // Rounding the sides to whole pixels can still push the picture just over a limit, so the
        // scale steps down until the rounded picture fits.
        while (fits > 0 && !fit(fits))
            fits -= 0.01;
        char remedy[32];
        std::snprintf(remedy, sizeof remedy, "%.2f", fits);
        std::string shown = remedy;
        // Drops needless zeros: "3.50" becomes "3.5" and "4.00" becomes "4". The point stops the
        // loop, so "10.00" keeps the zero of its 10.
        while (shown.back() == '0')
            shown.pop_back();
        if (shown.back() == '.')
            shown.pop_back();
        error += fits > 0 ? "; try --scale " + shown : "; it is too large at any --scale";
        return false;
    }
    width = int(w);
    height = int(h);
    return true;
}

bool texture_size(const ResolvedWindow& window, double scale, int& width, int& height, double& drawn,
                  std::string& error)
{
    const std::string name = config_name("VCockpit", window.number);
    // A width of 0 is turned away together with empty windows because the size is a divisor below.
    if (window.empty || window.width <= 0) {
        error = name + " is empty (no background, no size_mm, no pixel_size and no gauges): there is nothing "
                       "to draw";
        return false;
    }
    const double w = std::round(window.pixel_width * scale), h = std::round(window.pixel_height * scale);
    const std::string size = std::to_string(int64_t(w)) + " by " + std::to_string(int64_t(h)) + " pixels";
    if (!(w >= 1 && h >= 1)) {
        error = "at this scale " + name + "'s picture would be " + size +
                ", which is empty; give a larger --scale";
        return false;
    }
    /* Drawn at the scale that gives the texture's width, and at least its height, then stretched. */
    drawn = std::max(w / window.width, h / window.height);
    const double dw = std::round(window.width * drawn), dh = std::round(window.height * drawn);
    // Both pictures must keep to the limits: the one first drawn can be larger than the texture
    // when their proportions differ.
    if (!(w <= render::max_side && h <= render::max_side && w * h <= double(render::max_pixels) &&
          dw <= render::max_side && dh <= render::max_side && dw * dh <= double(render::max_pixels))) {
        error = "at this scale " + name + "'s picture would be " + size + ", past the " +
                std::to_string(render::max_pixels >> 20) + "-megapixel limit or " +
                std::to_string(render::max_side) + " pixels a side; give a smaller --scale";
        return false;
    }
    width = int(w);
    height = int(h);
    return true;
}

// Takes the nearest source pixel without blending, so no new colours appear. The image must have
// at least one pixel each way, and the size asked for must be positive.
void stretch(render::Image& image, int width, int height)
{
    if (image.width == width && image.height == height)
        return;
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        // Samples at the middle of each output row: 4 rows made into 2 take rows 1 and 3. The
        // minimum keeps the last one inside the image.
        const int from_y = std::min(image.height - 1, int((y + 0.5) * image.height / height));
        for (int x = 0; x < width; ++x) {
            const int from_x = std::min(image.width - 1, int((x + 0.5) * image.width / width));
            std::memcpy(&rgb[(size_t(y) * size_t(width) + size_t(x)) * 3],
                        &image.rgb[(size_t(from_y) * size_t(image.width) + size_t(from_x)) * 3], 3);
        }
    }
    // Has to come before image.width is replaced, as it divides by the old width. The scale
    // follows the width, even where the height was stretched by another factor.
    image.pixels_per_unit *= double(width) / image.width;
    image.width = width;
    image.height = height;
    image.rgb = std::move(rgb);
}

// Draws the gauges as they stand and runs no cycle, so a caller who wants settled read-outs calls
// settle() first.
bool draw_panel(const panel::Panel& panel, double scale, render::Image& image, std::string& error)
{
    render::View view;
    panel.view(view);
    return render::draw(view, { .scale = scale, .enlarge = 1 }, image, error);
}

std::string windows_listed(size_t count)
{
    if (count == 0)
        return "lists no window";
    if (count == 1)
        return "lists Window00 only";
    // Names the last window as count - 1, which takes the windows to be numbered from 0 without
    // gaps.
    return "lists Window00 to " + config_name("Window", int(count) - 1);
}

PanelWindowRead read_panel_window(const std::string& file, const std::vector<ModuleFolder>& modules,
                                  int number, ResolvedWindow& window)
{
    PanelWindowRead read;
    PanelConfig config;
    ConfigMessages messages;
    // The result can be ignored: a file that could not be read has left its error in `messages`,
    // and that is passed on below.
    read_panel_file(file, config, messages);
    // One resolver serves all the windows, so a module used in several of them is read once.
    PanelResolver resolver({ .panel_folder = folder_of(file), .module_folders = modules });
    for (const ConfigWindow& listed : config.windows) {
        /* Every window is resolved, as check does, so that an error in another one is counted too. */
        ResolvedWindow resolved;
        resolver.resolve(listed, resolved, messages);
        // `found` says that the window is listed, not that it resolved; panel_window_refusal()
        // looks at the errors. If two windows had the same number, the later would be kept.
        if (listed.number == number) {
            read.found = true;
            window = std::move(resolved);
        }
    }
    // Counted in a second pass, when `messages` holds the errors of all the windows.
    for (const ConfigWindow& listed : config.windows)
        if (listed.number == number)
            read.window_errors = window_errors(listed, messages);
    read.messages = format_messages(file, messages);
    read.errors = messages.errors;
    read.windows = config.windows.size();
    return read;
}

// An empty answer means that the window may be drawn. Errors elsewhere in the file do not stop it,
// so one broken window leaves the others usable.
std::string panel_window_refusal(const std::string& file, int number, const PanelWindowRead& read)
{
    auto errors = [](int count) { return std::to_string(count) + " error" + (count == 1 ? "" : "s"); };
    // Comes before "has no window" because an error in the file may be the very reason the window
    // is missing from the list.
    if (!read.found && read.errors)
        return panel::quote(file) + " has " + errors(read.errors);
    if (!read.found)
        return panel::quote(file) + " has no " + config_name("Window", number) + " (it " +
               windows_listed(read.windows) + ")";
    if (read.window_errors)
        return panel::quote(file) + " has " + errors(read.window_errors) + " in " +
               config_name("Window", number);
    return "";
}

} // namespace gaugehost
