/*
 * The one reader of device-independent bitmaps: a module's face (bitmap resource 4096, which starts
 * at its BITMAPINFOHEADER) and a panel's background (a .bmp file, which has a file header before).
 * Every size and offset comes from the bytes, so each is checked against them before a row is read.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bitmap {

/* A bitmap whose header has been checked against its bytes, so every row read stays inside them. */
struct Dib {
    int width = 0;
    int height = 0;                   /* rows, always positive */
    bool top_down = false;            /* a negative header height stores the top row first */
    int bits_per_pixel = 0;           /* 8 or 24 */
    const uint8_t* info = nullptr;    /* header followed by the colour table, as GDI takes it */
    const uint8_t* palette = nullptr; /* RGBQUAD entries: blue, green, red, unused */
    int palette_size = 0;
    const uint8_t* bits = nullptr;
    size_t stride = 0; /* bytes a stored row, padded to 4 */
};

/* Bounds on a bitmap's sides, far from any overflow of the sizes computed from them. */
constexpr int max_side = 32768;

/*
 * Checks a bitmap that starts at its info header (a bitmap resource) and locates its colour table
 * and rows; `dib` points into `bytes`, which must outlive it. False with a reason otherwise.
 */
bool parse_dib(std::span<const uint8_t> bytes, Dib& dib, std::string& error);

/* The same for a .bmp file: its 14-byte file header ("BM"), then the bitmap. */
bool parse_file(std::span<const uint8_t> bytes, Dib& dib, std::string& error);

/* Writes row y (0 = top) as RGB triples into out (3 * width bytes). */
void row_rgb(const Dib& dib, int y, uint8_t* out);

} // namespace bitmap
