// The face painter's canvas and .bmp writer.
#include "canvas.h"

#include <cstddef>

namespace paint {

canvas make_canvas(int width, int height, rgb fill)
{
    // The product is taken in int before the cast, so width times height must fit in an int; 16384
    // by 16384, the largest panel, gives 268435456 and does.
    return { .width = width,
             .height = height,
             .pixels = std::vector<rgb>(static_cast<std::size_t>(width * height), fill) };
}

// There is no bounds check: x and y must lie inside the canvas. An x equal to the width would land
// on the first pixel of the next row, so paint_screw and paint_bed clip before calling.
void set_pixel(canvas& c, int x, int y, rgb colour)
{
    c.pixels[static_cast<std::size_t>(y * c.width + x)] = colour;
}

// A range whose end is before its start paints nothing.
void fill_box(canvas& c, int x0, int y0, int x1, int y1, rgb colour)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            set_pixel(c, x, y, colour);
}

void outline_box(canvas& c, int x0, int y0, int x1, int y1, rgb colour)
{
    // The corners are written by both loops, harmlessly, since the colour is the same.
    for (int x = x0; x <= x1; ++x) {
        set_pixel(c, x, y0, colour);
        set_pixel(c, x, y1, colour);
    }
    for (int y = y0; y <= y1; ++y) {
        set_pixel(c, x0, y, colour);
        set_pixel(c, x1, y, colour);
    }
}

namespace {

// Low byte first, and bits above the sixteenth are dropped: 0x1234 goes out as 34 12.
void put_u16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    put_u16(out, v & 0xFFFFu);
    put_u16(out, v >> 16);
}

constexpr uint32_t file_header_size = 14;
constexpr uint32_t info_header_size = 40;

} // namespace

void put_headers(std::vector<uint8_t>& out, const bmp_format& f)
{
    const uint32_t image_size = row_stride(f) * f.height;
    // A colour table entry takes four bytes. The 32 by 16 read-out with 256 entries has its pixels
    // at 14 + 40 + 1024 = 1078, and 512 bytes of them make a file of 1590.
    const uint32_t pixel_offset = file_header_size + info_header_size + 4 * f.colour_count;

    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    put_u32(out, pixel_offset + image_size); // bfSize
    put_u16(out, 0);                         // bfReserved1
    put_u16(out, 0);                         // bfReserved2
    put_u32(out, pixel_offset);              // bfOffBits

    // BITMAPINFOHEADER; a positive height means the rows run bottom-up.
    put_u32(out, info_header_size);   // biSize
    put_u32(out, f.width);            // biWidth
    put_u32(out, f.height);           // biHeight
    put_u16(out, 1);                  // biPlanes
    put_u16(out, f.bits_per_pixel);   // biBitCount
    put_u32(out, 0);                  // biCompression: BI_RGB
    put_u32(out, image_size);         // biSizeImage
    put_u32(out, f.pixels_per_metre); // biXPelsPerMeter
    put_u32(out, f.pixels_per_metre); // biYPelsPerMeter
    put_u32(out, f.colour_count);     // biClrUsed
    put_u32(out, f.colour_count);     // biClrImportant
}

std::vector<uint8_t> pack_24bpp(const canvas& c, uint32_t pixels_per_metre)
{
    const bmp_format f = { .width = static_cast<uint32_t>(c.width),
                           .height = static_cast<uint32_t>(c.height),
                           .bits_per_pixel = 24,
                           .pixels_per_metre = pixels_per_metre,
                           .colour_count = 0 };
    std::vector<uint8_t> out;
    put_headers(out, f);
    // From 0 to 3 bytes: a width of 180 fills 540 bytes exactly, while a width of 5 uses 15 of 16
    // and needs one.
    const uint32_t padding = row_stride(f) - f.width * 3;
    // Rows go out last to first to match the positive height in the header; otherwise the picture
    // would be upside down.
    for (int y = c.height - 1; y >= 0; --y) {
        for (int x = 0; x < c.width; ++x) {
            const rgb p = c.pixels[static_cast<std::size_t>(y * c.width + x)];
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
        }
        out.insert(out.end(), padding, 0);
    }
    return out;
}

} // namespace paint
