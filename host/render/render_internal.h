// What the two renderers share: checked face bitmaps, the panel's layout, text line splitting,
// and the two steps each renderer supplies (painting the panel, encoding a PNG).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bitmap.h"
#include "render.h"

namespace render::detail {

// Draw-text flags the renderers act on (the host passes the element's flags unchanged).
inline constexpr uint32_t dt_center = 0x1;
inline constexpr uint32_t dt_right = 0x2;
inline constexpr uint32_t dt_vcenter = 0x4;
inline constexpr uint32_t dt_bottom = 0x8;
inline constexpr uint32_t dt_singleline = 0x20;
inline constexpr uint32_t dt_noclip = 0x100;
inline constexpr uint32_t dt_calcrect = 0x400;

// Face bitmaps are read by the one bitmap reader.
using Dib = bitmap::Dib;

// A gauge at its place on the unscaled panel.
struct Placed {
    const Gauge* gauge = nullptr;
    Dib face;
    int x = 0;
    int y = 0;
};

// The unscaled panel: its size, its colour and its gauges in drawing order.
struct Canvas {
    int width = 0;
    int height = 0;
    uint32_t panel_color = 0;
    std::vector<Placed> gauges;
};

// Splits a text into the lines the host draws: one line under DT_SINGLELINE (line breaks dropped),
// else one line per line feed (carriage returns dropped). An empty text gives no lines.
std::vector<std::string> text_lines(const std::string& text, uint32_t draw_flags);

// The host knows two fonts by name. Names match without regard to case, as GDI matches face
// names, and any other name gets the sans, as a Windows host substitutes its default face.
enum class FontRole { helvetica, quartz };
FontRole font_role(const std::string& font);

// The environment setting naming a font file for a role; it wins over the renderer's own lookup.
const char* font_setting(FontRole role);

inline uint8_t red_of(uint32_t colorref)
{
    return static_cast<uint8_t>(colorref & 0xFF);
}
inline uint8_t green_of(uint32_t colorref)
{
    return static_cast<uint8_t>((colorref >> 8) & 0xFF);
}
inline uint8_t blue_of(uint32_t colorref)
{
    return static_cast<uint8_t>((colorref >> 16) & 0xFF);
}

// Supplied by each renderer: paints panel colour, faces and texts into rgb (top-down, unscaled).
bool paint(const Canvas& canvas, std::vector<uint8_t>& rgb, std::string& error);

// Supplied by each renderer: the file a caller's path names (under Wine a Unix path names a Unix file).
std::filesystem::path file_path(const std::string& path);

// Supplied by each renderer: encodes rgb (top-down, 3 bytes a pixel) as a PNG file; shown is the
// name used in messages.
bool encode_png(const std::filesystem::path& file, const std::string& shown, int width, int height,
                const std::vector<uint8_t>& rgb, std::string& error);

} // namespace render::detail
