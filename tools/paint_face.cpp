// Paints the timer's face from its design in timer/timer_face.h, and the
// read-outs' 32x16 black box, each as a complete .bmp file. All shading is
// done in integers, so the bytes come out the same on every machine and with
// every compiler and set of floating-point flags.
#include "paint_face.h"

#include "../timer/timer_face.h"
#include "canvas.h"

#include <array>
#include <cstddef>

namespace {

using paint::canvas;
using paint::grey;
using paint::rgb;
using paint::set_pixel;

// ---- the timer's face ---------------------------------------------------

constexpr uint32_t timer_pixels_per_metre = 2834;

constexpr rgb timer_fill = grey(25);
constexpr rgb timer_border = grey(8);
constexpr rgb timer_outline = grey(100);
constexpr rgb window_outer = grey(160);
constexpr rgb window_inner = grey(128);
constexpr rgb window_well = grey(8);
constexpr rgb label_white = grey(255);

// The design's boxes give their top left pixel and their size; the canvas
// takes inclusive ranges.
constexpr int right_of(const timer_face_box& b)
{
    return b.x + b.width - 1;
}

constexpr int bottom_of(const timer_face_box& b)
{
    return b.y + b.height - 1;
}

void fill_face_box(canvas& c, const timer_face_box& b, rgb colour)
{
    paint::fill_box(c, b.x, b.y, right_of(b), bottom_of(b), colour);
}

void outline_face_box(canvas& c, const timer_face_box& b, rgb colour)
{
    paint::outline_box(c, b.x, b.y, right_of(b), bottom_of(b), colour);
}

constexpr int window_left = timer_face_window.x;
constexpr int window_top = timer_face_window.y;
constexpr int window_right = right_of(timer_face_window);
constexpr int window_bottom = bottom_of(timer_face_window);

// The outer window outline is lit from the upper left like the buttons: its
// corners catch a little more or less light than its straight runs.
struct tinted_pixel {
    int x;
    int y;
    rgb colour;
};

constexpr std::array<tinted_pixel, 4> window_corners = { {
    { .x = window_left, .y = window_top, .colour = grey(151) },
    { .x = window_right, .y = window_top, .colour = grey(144) },
    { .x = window_left, .y = window_bottom, .colour = grey(144) },
    { .x = window_right, .y = window_bottom, .colour = grey(134) },
} };

// A faint glint fading away from the window's top right corner.
constexpr std::array<tinted_pixel, 4> window_glint = { {
    { .x = window_right, .y = window_top - 1, .colour = grey(71) },
    { .x = window_right + 1, .y = window_top, .colour = grey(71) },
    { .x = window_right + 1, .y = window_top - 1, .colour = grey(52) },
    { .x = window_right + 2, .y = window_top - 2, .colour = grey(33) },
} };

// Both buttons are shaded as one dome, so their discs must be the same
// circle.
constexpr int button_diameter = timer_face_rst_disc.width;
static_assert(timer_face_rst_disc.height == button_diameter);
static_assert(timer_face_start_stop_disc.width == button_diameter);
static_assert(timer_face_start_stop_disc.height == button_diameter);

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
void paint_button(canvas& c, const timer_face_box& disc)
{
    const int left = disc.x;
    const int top = disc.y;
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

// Centred on the disc; an odd width leans half a pixel to the left.
void paint_label(canvas& c, const char* text, const timer_face_box& disc)
{
    int x = disc.x + button_diameter / 2 - (label_width(text) + 1) / 2;
    for (const char* p = text; *p != '\0'; ++p) {
        const glyph* g = glyph_for(*p);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < g->width; ++col)
                if (g->rows[static_cast<std::size_t>(row)][col] == '#')
                    set_pixel(c, x + col, timer_face_label_top + row, label_white);
        x += g->width + 1;
    }
}

} // namespace

std::vector<uint8_t> paint_timer_face()
{
    const timer_face_box& face = timer_face_bounds;
    canvas c = paint::make_canvas(face.width, face.height, timer_fill);

    outline_face_box(c, face, timer_border);
    for (const int x : { face.x, right_of(face) })
        for (const int y : { face.y, bottom_of(face) })
            set_pixel(c, x, y, timer_outline);
    outline_face_box(c, timer_face_outline, timer_outline);

    outline_face_box(c, timer_face_window, window_outer);
    outline_face_box(c, timer_face_window_inner, window_inner);
    fill_face_box(c, timer_face_well, window_well);
    for (const tinted_pixel& p : window_corners)
        set_pixel(c, p.x, p.y, p.colour);
    for (const tinted_pixel& p : window_glint)
        set_pixel(c, p.x, p.y, p.colour);

    paint_button(c, timer_face_rst_disc);
    paint_button(c, timer_face_start_stop_disc);
    paint_label(c, timer_face_rst_label, timer_face_rst_disc);
    paint_label(c, timer_face_start_stop_label, timer_face_start_stop_disc);

    return paint::pack_24bpp(c, timer_pixels_per_metre);
}

std::vector<uint8_t> paint_readout_face()
{
    const paint::bmp_format f = {
        .width = 32, .height = 16, .bits_per_pixel = 8, .pixels_per_metre = 0, .colour_count = 256
    };
    std::vector<uint8_t> out;
    paint::put_headers(out, f);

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
    out.insert(out.end(), paint::row_stride(f) * f.height, 0);
    return out;
}
