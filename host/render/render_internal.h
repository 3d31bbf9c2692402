/*
 * What the two renderers share: the draw-text flags, text line splitting, the host fonts' names, the
 * search for a font size that fits a box, and the few steps each platform supplies (rasterising a
 * text over the pixels drawn so far, encoding PNG, naming files).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"
#include "render.h"

namespace render::detail {

/* Draw-text flags the renderers act on (the host passes the element's flags unchanged). */
inline constexpr uint32_t dt_center = 0x1;
inline constexpr uint32_t dt_right = 0x2;
inline constexpr uint32_t dt_vcenter = 0x4;
inline constexpr uint32_t dt_bottom = 0x8;
inline constexpr uint32_t dt_singleline = 0x20;
inline constexpr uint32_t dt_noclip = 0x100;
inline constexpr uint32_t dt_calcrect = 0x400;

/*
 * The tallest line cell a text is given. A taller one would rasterise glyphs of many megabytes
 * each to show a sliver of them; no panel's text comes near it.
 */
inline constexpr int max_cell_height = 8192;

/*
 * Splits a text into the lines the host draws: one line under DT_SINGLELINE (line breaks dropped),
 * else one line per line feed (carriage returns dropped). An empty text gives no lines.
 */
std::vector<std::string> text_lines(const std::string& text, uint32_t draw_flags);

/*
 * The host knows two fonts by name. Names match without regard to case, as GDI matches face
 * names, and any other name gets the sans, as a Windows host substitutes its default face.
 */
enum class FontRole { helvetica, quartz };
FontRole font_role(const std::string& font);

/* The environment setting naming a font file for a role; it wins over the renderer's own lookup. */
const char* font_setting(FontRole role);

/*
 * The line cell a text is drawn with: the largest from `start` down to 1 whose widest line fits
 * `width` pixels, as the host shrinks a text that is too long for its box. `widest` measures the
 * widest line at a cell height and answers -1 when it cannot. Both renderers search alike, trying
 * the cell that proportion predicts before stepping, so a fit costs a few measurements, not one a
 * pixel of height. -1 when a measurement failed.
 */
int fit_cell(int start, int width, const std::function<int(int cell)>& widest);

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

/* A rectangle of picture pixels; right and bottom exclusive. It may reach outside the picture. */
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};

/* The picture being drawn: top-down rows, 3 bytes a pixel (red, green, blue). */
struct Surface {
    uint8_t* rgb = nullptr;
    int width = 0;
    int height = 0;
};

/*
 * Supplied by each renderer: draws one text the way DrawText places it in `box`, over what the
 * surface holds (the element's background is not painted), clipped to the box and the surface.
 * The font's line cell is sized to the box, so a text in a box twice the size is drawn twice as
 * large from the outlines.
 */
bool draw_text(const Text& text, const Box& box, const Surface& surface, std::string& error);

/* Supplied by each renderer: encodes a checked image (sides above 0, rgb of their size). */
bool encode_png(const Image& image, std::vector<uint8_t>& png, std::string& error);

/* Supplied by each renderer: decodes PNG bytes whose header picture.cpp checked into an image's
 * pixels (their size and rgb only). */
bool decode_png(std::span<const uint8_t> png, Image& image, std::string& error);

/* Supplied by each renderer: the rasteriser it draws texts with, as a picture is marked with it. */
const char* text_rasteriser();

/* Adds the mark of the texts' rasteriser to an encoded PNG, after its header chunk. */
bool mark_texts(std::vector<uint8_t>& png, std::string& error);

/* Supplied by each renderer: the file a caller's path names (under Wine a Unix path names a Unix file). */
std::filesystem::path file_path(const std::string& path);

} // namespace render::detail
