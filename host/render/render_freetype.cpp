// The Linux renderer: faces copied from their bitmaps, string-element texts rasterised with FreeType
// from fonts that fontconfig (or a GAUGEHOST_FONT_* setting) names, PNG files written with libpng.
// Text is laid out the way GDI's DrawText lays out a string element, so both renderers agree closely.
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
#include <string>
#include <utility>
#include <vector>

#include "render_internal.h"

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

// Gauges write their texts with wsprintfA in the Western ANSI code page; its bytes 0x80 to 0x9F
// differ from Latin-1, the rest are the same code points.
char32_t ansi_to_unicode(unsigned char c)
{
    static constexpr char16_t windows_1252[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020,
                                                   0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D,
                                                   0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D,
                                                   0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
                                                   0x0153, 0x009D, 0x017E, 0x0178 };
    if (c >= 0x80 && c < 0xA0)
        return windows_1252[c - 0x80];
    return c;
}

struct Font {
    FT_Face face = nullptr;
    bool embolden = false; // a bold weight asked of a regular face is synthesised, as GDI does
    FT_Long ascent = 0;    // font units above the baseline in a line cell
    FT_Long descent = 0;   // font units below it
};

constexpr FT_Int32 load_flags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;
constexpr int bold_weight = 600;

// Opens the fonts a panel's texts use, once each, and closes them with the renderer.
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

    const Font* get(const std::string& name, int weight, std::string& error)
    {
        const FontRole role = font_role(name);
        const bool bold = weight >= bold_weight;
        const auto key = std::make_pair(role, bold);
        if (const auto found = fonts_.find(key); found != fonts_.end())
            return &found->second;
        if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            error = "FreeType could not start";
            return nullptr;
        }
        std::string file;
        int index = 0;
        if (!locate(role, weight, file, index, error))
            return nullptr;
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
        if (font.ascent + font.descent <= 0) {
            FT_Done_Face(font.face);
            error = "font file " + file + " for " + name + " has no line height";
            return nullptr;
        }
        return &fonts_.emplace(key, font).first->second;
    }

private:
    static bool locate(FontRole role, int weight, std::string& file, int& index, std::string& error)
    {
        if (const char* setting = std::getenv(font_setting(role)); setting != nullptr && *setting != '\0') {
            file = setting;
            index = 0;
            return true;
        }
        const std::vector<FamilyRequest> requests = families_of(role);
        for (const FamilyRequest& request : requests) {
            if (match(request, weight, file, index))
                return true;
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
    std::map<std::pair<FontRole, bool>, Font> fonts_;
};

// Sizes the face so its line cell is cell_height pixels, as GDI does for a positive font height,
// and gives the cell's ascent and height in whole pixels.
bool set_cell_height(const Font& font, int cell_height, int& ascent, int& line_height)
{
    const FT_Long em = font.face->units_per_EM;
    const FT_Long extent = font.ascent + font.descent;
    const FT_Long ppem26 = std::max<FT_Long>(1, (int64_t{ cell_height } * 64 * em + extent / 2) / extent);
    FT_Size_RequestRec request{ FT_SIZE_REQUEST_TYPE_NOMINAL, 0, ppem26, 0, 0 };
    if (FT_Request_Size(font.face, &request) != 0)
        return false;
    const auto to_pixels = [&](FT_Long units) {
        return static_cast<int>((int64_t{ units } * ppem26 / em + 32) >> 6);
    };
    ascent = to_pixels(font.ascent);
    line_height = ascent + to_pixels(font.descent);
    return true;
}

bool load_glyph(const Font& font, char c)
{
    const FT_UInt glyph = FT_Get_Char_Index(font.face, ansi_to_unicode(static_cast<unsigned char>(c)));
    if (FT_Load_Glyph(font.face, glyph, load_flags) != 0)
        return false;
    if (font.embolden)
        FT_GlyphSlot_Embolden(font.face->glyph);
    return true;
}

// Whole-pixel advance of a line; DrawText applies no kerning, so neither does this.
int line_width(const Font& font, const std::string& line)
{
    int width = 0;
    for (const char c : line) {
        if (load_glyph(font, c))
            width += static_cast<int>((font.face->glyph->advance.x + 32) >> 6);
    }
    return width;
}

struct Box {
    int left, top, right, bottom; // right and bottom exclusive
};

struct Surface {
    std::vector<uint8_t>& rgb;
    int width;
    int height;
};

// Blends one line's glyphs in the text colour over what is already there, inside clip only.
void draw_line(const Font& font, const std::string& line, int pen_x, int baseline, uint32_t color,
               const Box& clip, Surface& surface)
{
    const int color_rgb[3] = { red_of(color), green_of(color), blue_of(color) };
    for (const char c : line) {
        if (!load_glyph(font, c))
            continue;
        FT_GlyphSlot slot = font.face->glyph;
        const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 &&
            slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && slot->bitmap.pitch > 0) {
            const FT_Bitmap& bitmap = slot->bitmap;
            const int origin_x = pen_x + slot->bitmap_left;
            const int origin_y = baseline - slot->bitmap_top;
            for (int row = 0; row < static_cast<int>(bitmap.rows); ++row) {
                const int y = origin_y + row;
                if (y < clip.top || y >= clip.bottom)
                    continue;
                const unsigned char* coverage = bitmap.buffer + static_cast<size_t>(row) * bitmap.pitch;
                for (int column = 0; column < static_cast<int>(bitmap.width); ++column) {
                    const int x = origin_x + column;
                    const int a = coverage[column];
                    if (x < clip.left || x >= clip.right || a == 0)
                        continue;
                    uint8_t* pixel = surface.rgb.data() + (static_cast<size_t>(y) * surface.width + x) * 3;
                    for (int k = 0; k < 3; ++k) {
                        pixel[k] =
                            static_cast<uint8_t>((color_rgb[k] * a + pixel[k] * (255 - a) + 127) / 255);
                    }
                }
            }
        }
        pen_x += advance;
    }
}

// Draws one string element the way DrawText places it: the font fills the box's height (shared
// between lines), shrinks until the widest line fits the box's width, is aligned by the flags and
// clipped to the box. The element is transparent: only the glyphs change the face.
bool draw_text(const Text& text, int face_x, int face_y, Fonts& fonts, Surface& surface, std::string& error)
{
    const std::vector<std::string> lines = text_lines(text.text, text.draw_flags);
    if (lines.empty() || text.width <= 0 || text.height <= 0)
        return true;
    const Font* font = fonts.get(text.font, text.weight, error);
    if (font == nullptr)
        return false;

    const int line_count = static_cast<int>(lines.size());
    int cell = std::max(1, text.height / line_count);
    int ascent = 0, line_height = 0, widest = 0;
    for (;; --cell) {
        if (!set_cell_height(*font, cell, ascent, line_height)) {
            error = "cannot size font for " + text.font;
            return false;
        }
        widest = 0;
        for (const std::string& line : lines)
            widest = std::max(widest, line_width(*font, line));
        if (widest <= text.width || cell == 1)
            break;
    }

    const Box box{ face_x + text.x, face_y + text.y, face_x + text.x + text.width,
                   face_y + text.y + text.height };
    const Box clip{ std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, surface.width),
                    std::min(box.bottom, surface.height) };
    if (clip.left >= clip.right || clip.top >= clip.bottom)
        return true;

    // Vertical placement needs a single line, as in DrawText; other texts start at the top.
    int top = box.top;
    if ((text.draw_flags & dt_singleline) != 0) {
        if ((text.draw_flags & dt_vcenter) != 0) {
            top = box.top + (text.height - line_height) / 2;
        } else if ((text.draw_flags & dt_bottom) != 0) {
            top = box.bottom - line_height;
        }
    }
    for (const std::string& line : lines) {
        int left = box.left;
        if ((text.draw_flags & (dt_center | dt_right)) != 0) {
            const int width = line_width(*font, line);
            left =
                (text.draw_flags & dt_center) != 0 ? box.left + (text.width - width) / 2 : box.right - width;
        }
        draw_line(*font, line, left, top + ascent, text.text_color, clip, surface);
        top += line_height;
    }
    return true;
}

} // namespace

bool paint(const Canvas& canvas, std::vector<uint8_t>& rgb, std::string& error)
{
    rgb.assign(static_cast<size_t>(canvas.width) * canvas.height * 3, 0);
    const uint8_t panel[3] = { red_of(canvas.panel_color), green_of(canvas.panel_color),
                               blue_of(canvas.panel_color) };
    for (size_t i = 0; i < rgb.size(); i += 3)
        std::copy(panel, panel + 3, rgb.begin() + static_cast<ptrdiff_t>(i));

    Fonts fonts;
    Surface surface{ rgb, canvas.width, canvas.height };
    for (const Placed& placed : canvas.gauges) {
        for (int y = 0; y < placed.face.height; ++y) {
            uint8_t* row = rgb.data() + (static_cast<size_t>(placed.y + y) * canvas.width + placed.x) * 3;
            bitmap::row_rgb(placed.face, y, row);
        }
        for (const Text& text : placed.gauge->texts) {
            if (!draw_text(text, placed.x, placed.y, fonts, surface, error))
                return false;
        }
    }
    return true;
}

std::filesystem::path file_path(const std::string& path)
{
    return path;
}

bool encode_png(const std::filesystem::path& file_name, const std::string& shown, int width, int height,
                const std::vector<uint8_t>& rgb, std::string& error)
{
    // The simplified libpng interface reports errors in the image record instead of by longjmp,
    // which would skip C++ destructors.
    FILE* file = std::fopen(file_name.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + shown + ": " + std::strerror(errno);
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_stdio(&image, file, 0, rgb.data(), width * 3, nullptr) != 0;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    if (!written || !closed) {
        error = "cannot write " + shown + ": " +
                (written ? std::string(std::strerror(close_error)) : image.message);
        return false;
    }
    return true;
}

} // namespace render::detail
