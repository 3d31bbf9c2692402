/*
 * The Linux renderer: string-element texts rasterised with FreeType from fonts that fontconfig (or
 * a GAUGEHOST_FONT_* setting) names, PNG encoded with libpng. Text is laid out the way GDI's
 * DrawText lays out a string element, so both renderers agree closely. Fonts stay open and their
 * glyphs rasterised for the life of the process, as a live panel draws the same texts again and again.
 */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "render_internal.h"
#include "text.h"

namespace render::detail {
namespace {

// What fontconfig is asked for each host font, in order. The sans is Liberation Sans, the face the
// Windows renderer registers too (Helvetica's metrics, hinted for the screen); without it any match
// for Helvetica will do. A seven-segment face has no stand-in, so another family is refused.
struct FamilyRequest {
    const char* family;
    bool required; // a match of another family does not count
};

std::vector<FamilyRequest> families_of(FontRole role)
{
    if (role == FontRole::quartz)
        return { { "DSEG7 Classic", true } };                       // Debian's fonts-dseg
    return { { "Liberation Sans", true }, { "Helvetica", false } }; // Debian's fonts-liberation first
}

/* A glyph as drawn at one size: its advance and its coverage, 0 to 255 a pixel. */
struct Glyph {
    int advance = 0; /* whole pixels */
    int left = 0;    /* bitmap's first column, right of the pen */
    int top = 0;     /* bitmap's first row, above the baseline */
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage;
};

struct Font {
    FT_Face face = nullptr;
    bool embolden = false; /* a bold weight asked of a regular face is synthesised, as GDI does */
    FT_Long ascent = 0;    /* font units above the baseline in a line cell */
    FT_Long descent = 0;   /* font units below it */
    FT_Long size26 = 0;    /* the size the face is set to, 26.6 pixels; 0 before the first */
    std::map<std::pair<FT_Long, unsigned char>, Glyph> glyphs; /* by size and character */
    size_t glyph_bytes = 0;
};

constexpr FT_Int32 load_flags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;
constexpr int bold_weight = 600;
/* Rasterised glyphs kept a font; past this the font starts afresh. */
constexpr size_t max_glyph_bytes = size_t{ 16 } << 20;

/*
 * The fonts the texts have used, open for the process. A font file is opened once per file, face
 * index and boldness, so a setting that names another file for one test's scope opens that file
 * without disturbing the fonts opened before. A failure is not kept: the next text tries again.
 */
class Fonts {
public:
    Fonts() = default;
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts()
    {
        for (auto& entry : fonts_)
            FT_Done_Face(entry.second.face);
        if (library_ != nullptr)
            FT_Done_FreeType(library_);
    }

    Font* get(const std::string& name, int weight, std::string& error)
    {
        const FontRole role = font_role(name);
        const bool bold = weight >= bold_weight;
        std::string file;
        int index = 0;
        if (!locate(role, weight, bold, file, index, error))
            return nullptr;
        const auto key = std::make_tuple(file, index, bold);
        if (const auto found = fonts_.find(key); found != fonts_.end())
            return &found->second;
        if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            error = "FreeType could not start";
            return nullptr;
        }
        Font font;
        if (FT_New_Face(library_, file.c_str(), index, &font.face) != 0) {
            error = "cannot open font file " + file + " for " + name;
            return nullptr;
        }
        if (!FT_IS_SCALABLE(font.face)) {
            FT_Done_Face(font.face);
            error = "font file " + file + " for " + name + " is not an outline font";
            return nullptr;
        }
        font.embolden = bold && (font.face->style_flags & FT_STYLE_FLAG_BOLD) == 0;
        // GDI's line cell is the Windows ascent plus descent; fonts without them fall back to the
        // typographic extent.
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(font.face, FT_SFNT_OS2));
        if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            font.ascent = os2->usWinAscent;
            font.descent = os2->usWinDescent;
        } else {
            font.ascent = font.face->ascender;
            font.descent = -font.face->descender;
        }
        if (font.ascent + font.descent <= 0 || font.face->units_per_EM == 0) {
            FT_Done_Face(font.face);
            error = "font file " + file + " for " + name + " has no line height";
            return nullptr;
        }
        return &fonts_.emplace(key, std::move(font)).first->second;
    }

private:
    /* The setting is read for every text, so a change takes effect at once; fontconfig's answer
     * for a font and boldness is kept. */
    bool locate(FontRole role, int weight, bool bold, std::string& file, int& index, std::string& error)
    {
        if (const char* setting = std::getenv(font_setting(role)); setting != nullptr && *setting != '\0') {
            file = setting;
            index = 0;
            return true;
        }
        const auto key = std::make_pair(role, bold);
        if (const auto found = located_.find(key); found != located_.end()) {
            file = found->second.first;
            index = found->second.second;
            return true;
        }
        const std::vector<FamilyRequest> requests = families_of(role);
        for (const FamilyRequest& request : requests) {
            if (match(request, weight, file, index)) {
                located_.emplace(key, std::make_pair(file, index));
                return true;
            }
        }
        error = std::string("fontconfig finds no font of family \"") + requests.front().family + "\"; set " +
                font_setting(role) + " to a font file";
        return false;
    }

    static bool match(const FamilyRequest& request, int weight, std::string& file, int& index)
    {
        FcPattern* pattern = FcPatternCreate();
        if (pattern == nullptr)
            return false;
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(request.family));
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* found_font = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (found_font == nullptr)
            return false;
        FcChar8* found_file = nullptr;
        FcChar8* found_family = nullptr;
        bool found = FcPatternGetString(found_font, FC_FILE, 0, &found_file) == FcResultMatch;
        if (found && request.required) {
            found = FcPatternGetString(found_font, FC_FAMILY, 0, &found_family) == FcResultMatch &&
                    FcStrCmpIgnoreCase(found_family, reinterpret_cast<const FcChar8*>(request.family)) == 0;
        }
        if (found) {
            file = reinterpret_cast<const char*>(found_file);
            if (FcPatternGetInteger(found_font, FC_INDEX, 0, &index) != FcResultMatch)
                index = 0;
        }
        FcPatternDestroy(found_font);
        return found;
    }

    FT_Library library_ = nullptr;
    std::map<std::pair<FontRole, bool>, std::pair<std::string, int>> located_;
    std::map<std::tuple<std::string, int, bool>, Font> fonts_;
};

/* FreeType faces are not to be used from two threads at once; one lock covers the fonts. */
std::mutex fonts_lock;

Fonts& fonts()
{
    static Fonts fonts;
    return fonts;
}

/* A line cell's size and metrics in whole pixels. */
struct Cell {
    FT_Long size26 = 0; /* nominal size, 26.6 pixels */
    int ascent = 0;
    int line_height = 0;
};

/* The size whose line cell is cell_height pixels, as GDI sizes a font for a positive font height. */
Cell cell_of(const Font& font, int cell_height)
{
    const FT_Long em = font.face->units_per_EM;
    const FT_Long extent = font.ascent + font.descent;
    Cell cell;
    cell.size26 = std::max<FT_Long>(1, (int64_t{ cell_height } * 64 * em + extent / 2) / extent);
    const auto to_pixels = [&](FT_Long units) {
        return static_cast<int>((int64_t{ units } * cell.size26 / em + 32) >> 6);
    };
    cell.ascent = to_pixels(font.ascent);
    cell.line_height = cell.ascent + to_pixels(font.descent);
    return cell;
}

/* A glyph at a size, rasterised on first use; null when the face cannot take the size. A character
 * the face cannot load is a glyph of no width and no ink. */
const Glyph* glyph_of(Font& font, FT_Long size26, char c)
{
    const auto key = std::make_pair(size26, static_cast<unsigned char>(c));
    if (const auto found = font.glyphs.find(key); found != font.glyphs.end())
        return &found->second;
    if (font.size26 != size26) {
        FT_Size_RequestRec request{ FT_SIZE_REQUEST_TYPE_NOMINAL, 0, size26, 0, 0 };
        if (FT_Request_Size(font.face, &request) != 0)
            return nullptr;
        font.size26 = size26;
    }
    Glyph glyph;
    /* Gauges write their texts with wsprintfA in the Western ANSI code page. */
    const FT_UInt index = FT_Get_Char_Index(font.face, hosttext::windows_1252(static_cast<unsigned char>(c)));
    if (FT_Load_Glyph(font.face, index, load_flags) == 0) {
        FT_GlyphSlot slot = font.face->glyph;
        if (font.embolden)
            FT_GlyphSlot_Embolden(slot);
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 &&
            slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && slot->bitmap.pitch > 0) {
            const FT_Bitmap& bitmap = slot->bitmap;
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.width = static_cast<int>(bitmap.width);
            glyph.rows = static_cast<int>(bitmap.rows);
            glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
            for (int row = 0; row < glyph.rows; ++row) {
                std::memcpy(glyph.coverage.data() + static_cast<size_t>(row) * glyph.width,
                            bitmap.buffer + static_cast<size_t>(row) * bitmap.pitch, glyph.width);
            }
        }
    }
    if (font.glyph_bytes > max_glyph_bytes) {
        font.glyphs.clear();
        font.glyph_bytes = 0;
    }
    font.glyph_bytes += glyph.coverage.size() + sizeof glyph;
    return &font.glyphs.emplace(key, std::move(glyph)).first->second;
}

/* Whole-pixel advance of a line, -1 when the face cannot take the size; DrawText applies no
 * kerning, so neither does this. */
int line_width(Font& font, FT_Long size26, const std::string& line)
{
    int width = 0;
    for (const char c : line) {
        const Glyph* glyph = glyph_of(font, size26, c);
        if (glyph == nullptr)
            return -1;
        width += glyph->advance;
    }
    return width;
}

/* Blends one line's glyphs in the text colour over what is already there, inside clip only. */
void draw_line(Font& font, FT_Long size26, const std::string& line, int pen_x, int baseline, uint32_t color,
               const Box& clip, const Surface& surface)
{
    const int color_rgb[3] = { red_of(color), green_of(color), blue_of(color) };
    for (const char c : line) {
        const Glyph* glyph = glyph_of(font, size26, c);
        if (glyph == nullptr)
            return;
        const int origin_x = pen_x + glyph->left;
        const int origin_y = baseline - glyph->top;
        for (int row = 0; row < glyph->rows; ++row) {
            const int y = origin_y + row;
            if (y < clip.top || y >= clip.bottom)
                continue;
            const uint8_t* coverage = glyph->coverage.data() + static_cast<size_t>(row) * glyph->width;
            for (int column = 0; column < glyph->width; ++column) {
                const int x = origin_x + column;
                const int a = coverage[column];
                if (x < clip.left || x >= clip.right || a == 0)
                    continue;
                uint8_t* pixel = surface.rgb + (static_cast<size_t>(y) * surface.width + x) * 3;
                for (int k = 0; k < 3; ++k)
                    pixel[k] = static_cast<uint8_t>((color_rgb[k] * a + pixel[k] * (255 - a) + 127) / 255);
            }
        }
        pen_x += glyph->advance;
    }
}

} // namespace

/*
 * The font fills the box's height (shared between lines), shrinks until the widest line fits the
 * box's width, is aligned by the flags and clipped to the box.
 */
bool draw_text(const Text& text, const Box& box, const Surface& surface, std::string& error)
{
    const std::vector<std::string> lines = text_lines(text.text, text.draw_flags);
    const int width = box.right - box.left, height = box.bottom - box.top;
    if (lines.empty() || width <= 0 || height <= 0)
        return true;
    const std::lock_guard<std::mutex> lock(fonts_lock);
    Font* font = fonts().get(text.font, text.weight, error);
    if (font == nullptr)
        return false;

    const int line_count = static_cast<int>(std::min<size_t>(lines.size(), max_cell_height));
    const int fitted = fit_cell(height / line_count, width, [&](int cell_height) {
        const FT_Long size26 = cell_of(*font, cell_height).size26;
        int widest = 0;
        for (const std::string& line : lines) {
            const int line_pixels = line_width(*font, size26, line);
            if (line_pixels < 0)
                return -1;
            widest = std::max(widest, line_pixels);
        }
        return widest;
    });
    if (fitted < 0) {
        error = "cannot size font for " + text.font;
        return false;
    }
    const Cell cell = cell_of(*font, fitted);

    const Box clip{ .left = std::max(box.left, 0),
                    .top = std::max(box.top, 0),
                    .right = std::min(box.right, surface.width),
                    .bottom = std::min(box.bottom, surface.height) };
    if (clip.left >= clip.right || clip.top >= clip.bottom)
        return true;

    // Vertical placement needs a single line, as in DrawText; other texts start at the top.
    int top = box.top;
    if ((text.draw_flags & dt_singleline) != 0) {
        if ((text.draw_flags & dt_vcenter) != 0) {
            top = box.top + (height - cell.line_height) / 2;
        } else if ((text.draw_flags & dt_bottom) != 0) {
            top = box.bottom - cell.line_height;
        }
    }
    for (const std::string& line : lines) {
        if (top >= clip.bottom)
            break;
        int left = box.left;
        if ((text.draw_flags & (dt_center | dt_right)) != 0) {
            const int line_pixels = line_width(*font, cell.size26, line);
            left = (text.draw_flags & dt_center) != 0 ? box.left + (width - line_pixels) / 2
                                                      : box.right - line_pixels;
        }
        draw_line(*font, cell.size26, line, left, top + cell.ascent, text.text_color, clip, surface);
        top += cell.line_height;
    }
    return true;
}

std::filesystem::path file_path(const std::string& path)
{
    return path;
}

/*
 * The simplified libpng interface reports errors in the image record instead of by longjmp,
 * which would skip C++ destructors. Its fast setting (no row filters, a quick deflate level)
 * encodes a panel several times faster than the default for a file a little larger.
 */
bool encode_png(const Image& image, std::vector<uint8_t>& png, std::string& error)
{
    png_image record;
    std::memset(&record, 0, sizeof record);
    record.version = PNG_IMAGE_VERSION;
    record.width = static_cast<png_uint_32>(image.width);
    record.height = static_cast<png_uint_32>(image.height);
    record.format = PNG_FORMAT_RGB;
    record.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(record);
    try {
        png.resize(size);
    } catch (const std::bad_alloc&) {
        error = "no memory to encode a picture of " + std::to_string(image.width) + " by " +
                std::to_string(image.height) + " pixels";
        return false;
    }
    if (png_image_write_to_memory(&record, png.data(), &size, 0, image.rgb.data(), image.width * 3,
                                  nullptr) == 0) {
        error = std::string("PNG encoding failed: ") + record.message;
        png.clear();
        return false;
    }
    png.resize(size);
    return true;
}

const char* text_rasteriser()
{
    return "FreeType";
}

/* The simplified interface again, converting any colour type and depth to 8-bit RGB. */
bool decode_png(std::span<const uint8_t> png, Image& image, std::string& error)
{
    png_image record;
    std::memset(&record, 0, sizeof record);
    record.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&record, png.data(), png.size()) == 0) {
        error = record.message;
        return false;
    }
    record.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(record.width);
    image.height = static_cast<int>(record.height);
    image.rgb.resize(PNG_IMAGE_SIZE(record));
    if (png_image_finish_read(&record, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        error = record.message;
        image.rgb.clear();
        return false;
    }
    return true;
}

} // namespace render::detail
