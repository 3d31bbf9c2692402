// Paints the clock's 180x50 face and the read-outs' 32x16 black box and packs
// them as .bmp files, field by field in little-endian order. All shading is
// done in integers, so the bytes come out the same on every machine and with
// every compiler and set of floating-point flags.
#include "paint_face.h"

#include <array>
#include <cstddef>

namespace {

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

canvas make_canvas(int width, int height, rgb fill)
{
    return { .width = width,
             .height = height,
             .pixels = std::vector<rgb>(static_cast<std::size_t>(width * height), fill) };
}

void set_pixel(canvas& c, int x, int y, rgb colour)
{
    c.pixels[static_cast<std::size_t>(y * c.width + x)] = colour;
}

// Boxes are inclusive column and row ranges, as the face's layout is given.
void fill_box(canvas& c, int x0, int y0, int x1, int y1, rgb colour)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            set_pixel(c, x, y, colour);
}

void outline_box(canvas& c, int x0, int y0, int x1, int y1, rgb colour)
{
    for (int x = x0; x <= x1; ++x) {
        set_pixel(c, x, y0, colour);
        set_pixel(c, x, y1, colour);
    }
    for (int y = y0; y <= y1; ++y) {
        set_pixel(c, x0, y, colour);
        set_pixel(c, x1, y, colour);
    }
}

// ---- .bmp packing -------------------------------------------------------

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

struct bmp_format {
    uint32_t width;
    uint32_t height;
    uint32_t bits_per_pixel;
    uint32_t pixels_per_metre;
    uint32_t colour_count; // entries in the colour table, 0 for none
};

constexpr uint32_t file_header_size = 14;
constexpr uint32_t info_header_size = 40;

// Rows of a device-independent bitmap are padded to whole 32-bit words.
constexpr uint32_t row_stride(const bmp_format& f)
{
    return (f.width * f.bits_per_pixel + 31) / 32 * 4;
}

void put_headers(std::vector<uint8_t>& out, const bmp_format& f)
{
    const uint32_t image_size = row_stride(f) * f.height;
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
    const uint32_t padding = row_stride(f) - f.width * 3;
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

// ---- the clock's face ---------------------------------------------------

constexpr int timer_width = 180;
constexpr int timer_height = 50;
constexpr uint32_t timer_pixels_per_metre = 2834;

constexpr rgb timer_fill = grey(25);
constexpr rgb timer_border = grey(8);
constexpr rgb timer_outline = grey(100);
constexpr rgb window_outer = grey(160);
constexpr rgb window_inner = grey(128);
constexpr rgb window_well = grey(8);
constexpr rgb label_white = grey(255);

// The outer window outline is lit from the upper left like the buttons: its
// corners catch a little more or less light than its straight runs.
struct tinted_pixel {
    int x;
    int y;
    rgb colour;
};

constexpr std::array<tinted_pixel, 4> window_corners = { {
    { .x = 39, .y = 12, .colour = grey(151) },
    { .x = 140, .y = 12, .colour = grey(144) },
    { .x = 39, .y = 39, .colour = grey(144) },
    { .x = 140, .y = 39, .colour = grey(134) },
} };

// A faint glint fading away from the window's top right corner.
constexpr std::array<tinted_pixel, 4> window_glint = { {
    { .x = 140, .y = 11, .colour = grey(71) },
    { .x = 141, .y = 12, .colour = grey(71) },
    { .x = 141, .y = 11, .colour = grey(52) },
    { .x = 142, .y = 10, .colour = grey(33) },
} };

// Button discs: 16 pixels across, top left pixels (12, 17) and (152, 17).
constexpr int button_diameter = 16;
constexpr int button_top = 17;
constexpr std::array<int, 2> button_lefts = { 12, 152 };

// Disc geometry is worked in sixteenths of a pixel. Each pixel averages an
// 8 by 8 grid of samples whose centres are then odd numbers, so no sample
// lands exactly on the rim and the coverage never depends on rounding.
constexpr int64_t sub_unit = 16;
constexpr int64_t samples_per_axis = 8;
constexpr int64_t disc_radius = button_diameter / 2 * sub_unit;

// Light from the upper left and in front: the direction (-6, -6, 7) has
// length exactly 11, so the lighting term needs no square root of its own.
constexpr int64_t light_x = -6;
constexpr int64_t light_y = -6;
constexpr int64_t light_z = 7;
constexpr int64_t light_length = 11;
constexpr int64_t full_light = disc_radius * light_length;

// A dome of red plastic: the unlit side is dark red, diffuse light brings
// it up to the body colour, and a broad sheen (the light term to the 4th
// power) lifts the brightest spot to a pale pink. The body colour makes the
// disc average RGB (121, 50, 64).
constexpr std::array<int64_t, 3> button_dark = { 86, 20, 34 };
constexpr std::array<int64_t, 3> button_body = { 161, 43, 64 };
constexpr std::array<int64_t, 3> button_highlight = { 179, 138, 147 };

int64_t floor_sqrt(int64_t n)
{
    int64_t root = 0;
    while ((root + 1) * (root + 1) <= n)
        ++root;
    return root;
}

// Colour at one sample of the dome, scaled by full_light^4.
std::array<int64_t, 3> dome_sample(int64_t dx, int64_t dy)
{
    const int64_t dz = floor_sqrt(disc_radius * disc_radius - dx * dx - dy * dy);
    const int64_t lit = light_x * dx + light_y * dy + light_z * dz;
    const int64_t l = lit > 0 ? lit : 0; // 0 .. full_light
    const int64_t q = full_light;
    std::array<int64_t, 3> out{};
    for (std::size_t ch = 0; ch < 3; ++ch)
        out[ch] = button_dark[ch] * q * q * q * q + (button_body[ch] - button_dark[ch]) * l * q * q * q +
                  (button_highlight[ch] - button_body[ch]) * l * l * l * l;
    return out;
}

// Samples outside the rim take the face's fill, which blends the edge.
void paint_button(canvas& c, int left, int top)
{
    const int64_t q = full_light;
    const int64_t scale = q * q * q * q;
    const int64_t centre_x = (left + button_diameter / 2) * sub_unit;
    const int64_t centre_y = (top + button_diameter / 2) * sub_unit;
    const std::array<int64_t, 3> fill = { timer_fill.r, timer_fill.g, timer_fill.b };
    for (int y = top; y < top + button_diameter; ++y) {
        for (int x = left; x < left + button_diameter; ++x) {
            std::array<int64_t, 3> sum{};
            for (int64_t j = 0; j < samples_per_axis; ++j) {
                for (int64_t i = 0; i < samples_per_axis; ++i) {
                    const int64_t dx = x * sub_unit + 2 * i + 1 - centre_x;
                    const int64_t dy = y * sub_unit + 2 * j + 1 - centre_y;
                    const bool inside = dx * dx + dy * dy < disc_radius * disc_radius;
                    const std::array<int64_t, 3> s =
                        inside ? dome_sample(dx, dy)
                               : std::array<int64_t, 3>{ fill[0] * scale, fill[1] * scale, fill[2] * scale };
                    for (std::size_t ch = 0; ch < 3; ++ch)
                        sum[ch] += s[ch];
                }
            }
            const int64_t divisor = samples_per_axis * samples_per_axis * scale;
            const auto channel = [&](std::size_t ch) {
                return static_cast<uint8_t>((sum[ch] + divisor / 2) / divisor);
            };
            set_pixel(c, x, y, { .r = channel(0), .g = channel(1), .b = channel(2) });
        }
    }
}

// A 5 by 7 pixel font with one-pixel strokes. R, S and P are four columns
// wide and T five, so that its stem is centred; with one blank column between
// glyphs, "RST" fits inside the 16 columns of its button.
struct glyph {
    int width;
    std::array<const char*, 7> rows;
};

constexpr glyph glyph_r = { .width = 4, .rows = { "###.", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#" } };
constexpr glyph glyph_s = { .width = 4, .rows = { ".###", "#...", "#...", ".##.", "...#", "...#", "###." } };
constexpr glyph glyph_t = { .width = 5,
                            .rows = { "#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.." } };
constexpr glyph glyph_p = { .width = 4, .rows = { "###.", "#..#", "#..#", "###.", "#...", "#...", "#..." } };
constexpr glyph glyph_slash = { .width = 3, .rows = { "..#", "..#", ".#.", ".#.", ".#.", "#..", "#.." } };

constexpr int label_top = 8;

const glyph* glyph_for(char letter)
{
    switch (letter) {
    case 'R': return &glyph_r;
    case 'S': return &glyph_s;
    case 'T': return &glyph_t;
    case 'P': return &glyph_p;
    case '/':
    default: return &glyph_slash;
    }
}

int label_width(const char* text)
{
    int width = -1;
    for (const char* p = text; *p != '\0'; ++p)
        width += glyph_for(*p)->width + 1;
    return width;
}

// Centred on the button; an odd width leans half a pixel to the left.
void paint_label(canvas& c, const char* text, int button_left)
{
    int x = button_left + button_diameter / 2 - (label_width(text) + 1) / 2;
    for (const char* p = text; *p != '\0'; ++p) {
        const glyph* g = glyph_for(*p);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < g->width; ++col)
                if (g->rows[static_cast<std::size_t>(row)][col] == '#')
                    set_pixel(c, x + col, label_top + row, label_white);
        x += g->width + 1;
    }
}

} // namespace

std::vector<uint8_t> paint_timer_face()
{
    canvas c = make_canvas(timer_width, timer_height, timer_fill);

    const int right = timer_width - 1;
    const int bottom = timer_height - 1;
    outline_box(c, 0, 0, right, bottom, timer_border);
    for (const int x : { 0, right })
        for (const int y : { 0, bottom })
            set_pixel(c, x, y, timer_outline);
    outline_box(c, 1, 1, right - 1, bottom - 1, timer_outline);

    outline_box(c, 39, 12, 140, 39, window_outer);
    outline_box(c, 40, 13, 139, 38, window_inner);
    fill_box(c, 41, 14, 138, 37, window_well);
    for (const tinted_pixel& p : window_corners)
        set_pixel(c, p.x, p.y, p.colour);
    for (const tinted_pixel& p : window_glint)
        set_pixel(c, p.x, p.y, p.colour);

    for (const int left : button_lefts)
        paint_button(c, left, button_top);
    paint_label(c, "RST", button_lefts[0]);
    paint_label(c, "ST/SP", button_lefts[1]);

    return pack_24bpp(c, timer_pixels_per_metre);
}

std::vector<uint8_t> paint_readout_face()
{
    const bmp_format f = {
        .width = 32, .height = 16, .bits_per_pixel = 8, .pixels_per_metre = 0, .colour_count = 256
    };
    std::vector<uint8_t> out;
    put_headers(out, f);

    // Entries 0..215 are a cube of six levels per channel, blue varying
    // fastest; the rest stay black. Each entry is stored blue, green, red, 0.
    for (uint32_t i = 0; i < 256; ++i) {
        const bool in_cube = i < 216;
        out.push_back(static_cast<uint8_t>(in_cube ? 51 * (i % 6) : 0));
        out.push_back(static_cast<uint8_t>(in_cube ? 51 * (i / 36) : 0));
        out.push_back(static_cast<uint8_t>(in_cube ? 51 * (i / 6 % 6) : 0));
        out.push_back(0);
    }

    // Every pixel is index 0, black; the digits come from the string element.
    out.insert(out.end(), row_stride(f) * f.height, 0);
    return out;
}
