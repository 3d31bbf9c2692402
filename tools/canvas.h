// A canvas of 24-bit pixels for the face painter, and the writer that packs
// it, or a paletted image, as a .bmp file field by field in little-endian
// order, so the bytes are the same on every machine.
#pragma once

#include <cstdint>
#include <vector>

namespace paint {

struct rgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

constexpr rgb grey(uint8_t level)
{
    return { .r = level, .g = level, .b = level };
}

// Pixels held top row first; the writer turns them bottom-up.
struct canvas {
    int width;
    int height;
    std::vector<rgb> pixels;
};

canvas make_canvas(int width, int height, rgb fill);
void set_pixel(canvas& c, int x, int y, rgb colour);

// Boxes are inclusive column and row ranges.
void fill_box(canvas& c, int x0, int y0, int x1, int y1, rgb colour);
void outline_box(canvas& c, int x0, int y0, int x1, int y1, rgb colour);

struct bmp_format {
    uint32_t width;
    uint32_t height;
    uint32_t bits_per_pixel;
    uint32_t pixels_per_metre;
    uint32_t colour_count; // entries in the colour table, 0 for none
};

// Rows of a device-independent bitmap are padded to whole 32-bit words.
constexpr uint32_t row_stride(const bmp_format& f)
{
    return (f.width * f.bits_per_pixel + 31) / 32 * 4;
}

// The file header and the info header; the colour table, if any, and the
// pixel rows, bottom row first, are the caller's to append.
void put_headers(std::vector<uint8_t>& out, const bmp_format& f);

// A whole 24-bit .bmp file of the canvas.
std::vector<uint8_t> pack_24bpp(const canvas& c, uint32_t pixels_per_metre);

} // namespace paint
