// Tests of the panel renderer: faces copied exactly into place and scaled by sampling pixel
// centres, windows and backgrounds, transparency and erasing, panel margins and enlargement,
// string-element texts kept inside their boxes, centred and drawn from the outlines at any scale,
// refusals made before anything is allocated, PNG bytes that decode to the drawn pixels, and files
// written whole or not at all. The same source runs natively and, as a Windows build, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "png_read.h"
#include "render.h"
#include "scratch.h"

namespace {

// The largest block the program has asked for since a test last reset it: every allocation of the
// test program goes through the operator new below, so a test sees what the renderer allocated.
std::atomic<size_t> largest_block{ 0 };

} // namespace

void* operator new(std::size_t size)
{
    size_t seen = largest_block.load(std::memory_order_relaxed);
    while (size > seen && !largest_block.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {}
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// GCC, seeing these inlined where gtest deletes what it made with new, takes the malloc above for
// another allocator than the free below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t dt_center = 0x1;
constexpr uint32_t dt_right = 0x2;
constexpr uint32_t dt_vcenter = 0x4;
constexpr uint32_t dt_singleline = 0x20;
constexpr uint32_t element_flags = dt_center | dt_vcenter | dt_singleline; // 0x25, both gauges' elements

constexpr uint32_t green = 0x0000FF00;
constexpr uint32_t white = 0x00FFFFFF;
constexpr uint32_t black = 0x00000000;
constexpr uint32_t blue = 0x00FF0000;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}
Rgb from_colorref(uint32_t c)
{
    return { static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
             static_cast<int>((c >> 16) & 0xFF) };
}

void put_u16(Bytes& bytes, uint32_t v)
{
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(Bytes& bytes, uint32_t v)
{
    put_u16(bytes, v & 0xFFFF);
    put_u16(bytes, v >> 16);
}

// A BITMAPINFOHEADER as a resource compiler writes it: one plane, uncompressed, no resolution.
Bytes dib_header(int width, int height, int bits, uint32_t colors)
{
    Bytes bytes;
    put_u32(bytes, 40);
    put_u32(bytes, static_cast<uint32_t>(width));
    put_u32(bytes, static_cast<uint32_t>(height));
    put_u16(bytes, 1);
    put_u16(bytes, static_cast<uint32_t>(bits));
    put_u32(bytes, 0); // BI_RGB
    put_u32(bytes, 0);
    put_u32(bytes, 0);
    put_u32(bytes, 0);
    put_u32(bytes, colors);
    put_u32(bytes, colors);
    return bytes;
}

// The read-out face's colour table: entries 0 to 215 a cube of six levels a channel
// (blue from i mod 6, red from (i div 6) mod 6, green from i div 36), black after.
Rgb cube_color(int i)
{
    if (i >= 216)
        return { 0, 0, 0 };
    return { 51 * ((i / 6) % 6), 51 * (i / 36), 51 * (i % 6) };
}

// An 8-bit face with the read-out colour table; rows are stored bottom-up unless top_down.
Bytes palette_dib(int width, int height, const std::function<int(int, int)>& index, bool top_down = false)
{
    Bytes bytes = dib_header(width, top_down ? -height : height, 8, 256);
    for (int i = 0; i < 256; ++i) {
        const Rgb c = cube_color(i);
        bytes.insert(bytes.end(),
                     { static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r), 0 });
    }
    const int stride = (width + 3) / 4 * 4;
    for (int row = 0; row < height; ++row) {
        const int y = top_down ? row : height - 1 - row;
        for (int x = 0; x < stride; ++x)
            bytes.push_back(x < width ? static_cast<uint8_t>(index(x, y)) : 0xEE);
    }
    return bytes;
}

// A 24-bit face (blue, green, red a pixel); rows are stored bottom-up unless top_down.
Bytes rgb24_dib(int width, int height, const std::function<Rgb(int, int)>& color, bool top_down = false)
{
    Bytes bytes = dib_header(width, top_down ? -height : height, 24, 0);
    const int stride = (width * 3 + 3) / 4 * 4;
    for (int row = 0; row < height; ++row) {
        const int y = top_down ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const Rgb c = color(x, y);
            bytes.insert(bytes.end(),
                         { static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r) });
        }
        for (int pad = width * 3; pad < stride; ++pad)
            bytes.push_back(0xEE);
    }
    return bytes;
}

// A .bmp file of a bitmap made above: the 14-byte file header, whose offset names the rows.
Bytes bmp_file(const Bytes& dib)
{
    const uint32_t bits = dib[14];
    const uint32_t offset = 14 + 40 + (bits == 8 ? 256 * 4 : 0);
    Bytes bytes = { 'B', 'M' };
    put_u32(bytes, static_cast<uint32_t>(14 + dib.size()));
    put_u32(bytes, 0);
    put_u32(bytes, offset);
    bytes.insert(bytes.end(), dib.begin(), dib.end());
    return bytes;
}

Bytes readout_face()
{
    return palette_dib(32, 16, [](int, int) { return 0; });
}

// A timer-like face: grey case with a black display window where the timer's text goes.
Bytes timer_face()
{
    return rgb24_dib(180, 50, [](int x, int y) {
        const bool window = x >= 43 && x < 137 && y >= 12 && y < 42;
        return window ? Rgb{ 0, 0, 0 } : Rgb{ 96, 96, 104 };
    });
}

render::Text element(int x, int y, int w, int h, uint32_t color, const std::string& font,
                     const std::string& text, uint32_t flags = element_flags)
{
    return { .x = x,
             .y = y,
             .width = w,
             .height = h,
             .text_color = color,
             .background_color = black,
             .font = font,
             .weight = 400,
             .draw_flags = flags,
             .text = text };
}

render::Gauge gauge(double x, double y, std::span<const uint8_t> face, std::vector<render::Text> texts = {})
{
    return { .x = x, .y = y, .face = face, .texts = std::move(texts) };
}

// The bare canvas around the gauges, as a snapshot draws it.
render::View canvas(std::vector<render::Gauge> gauges, int margin = 8, uint32_t panel = 0x00404040)
{
    return { .panel_color = panel, .margin = margin, .gauges = std::move(gauges) };
}

render::View window(int width, int height, std::vector<render::Gauge> gauges)
{
    return { .width = width, .height = height, .gauges = std::move(gauges) };
}

render::Options at_scale(double scale, int enlarge = 1)
{
    return { .scale = scale, .enlarge = enlarge };
}

Rgb at(const render::Image& image, int x, int y)
{
    const uint8_t* p = image.rgb.data() + (static_cast<size_t>(y) * image.width + x) * 3;
    return { p[0], p[1], p[2] };
}

render::Image must_draw(const render::View& view, const render::Options& options = {})
{
    render::Image image;
    std::string error;
    EXPECT_TRUE(render::draw(view, options, image, error)) << error;
    EXPECT_EQ(image.rgb.size(), static_cast<size_t>(image.width) * image.height * 3);
    return image;
}

// Where a text changed the face: the bounding box of pixels that differ from the face drawn alone.
struct Ink {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1; // inclusive
    int pixels = 0;
    bool empty() const { return pixels == 0; }
    int height() const { return bottom - top + 1; }
};

Ink ink_between(const render::Image& with_text, const render::Image& face_only)
{
    Ink ink;
    for (int y = 0; y < with_text.height; ++y) {
        for (int x = 0; x < with_text.width; ++x) {
            if (at(with_text, x, y) == at(face_only, x, y))
                continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ++ink.pixels;
        }
    }
    return ink;
}

bool between(int v, int a, int b)
{
    return v >= std::min(a, b) && v <= std::max(a, b);
}

bool blend_of(const Rgb& got, const Rgb& a, const Rgb& b)
{
    return between(got.r, a.r, b.r) && between(got.g, a.g, b.g) && between(got.b, a.b, b.b);
}

// How far a pixel has gone from the face's colour towards the text's: 0 untouched, 1 the text colour.
double coverage(const Rgb& got, const Rgb& base, const Rgb& color)
{
    double most = 0;
    const int channels[3][3] = { { got.r, base.r, color.r },
                                 { got.g, base.g, color.g },
                                 { got.b, base.b, color.b } };
    for (const auto& c : channels) {
        if (c[2] != c[1])
            most = std::max(most, static_cast<double>(c[0] - c[1]) / (c[2] - c[1]));
    }
    return most;
}

// Sets or clears an environment setting for one scope.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        set(value);
    }
    ~ScopedSetting() { set(had_ ? old_.c_str() : nullptr); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    void set(const char* value)
    {
#ifdef _WIN32
        _putenv_s(name_, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
#endif
    }
    const char* name_;
    std::string old_;
    bool had_ = false;
};

bool read_png(const std::filesystem::path& path, render::Image& image)
{
    return read_png_rgb(path, image.width, image.height, image.rgb);
}

// A 1 by 1 gauge in a colour no test face uses, to pin the panel's bounding box.
const Bytes& marker_face()
{
    static const Bytes face = rgb24_dib(1, 1, [](int, int) { return Rgb{ 1, 2, 3 }; });
    return face;
}
render::Gauge marker(int x, int y)
{
    return gauge(x, y, marker_face());
}

TEST(RenderPanel, SizeIsTheGaugesBoundsPlusMarginTimesScaleAndEnlargement)
{
    // Expected sizes: round((right - left + 2 * margin) * scale) * enlarge by the same of the
    // heights, where a gauge's box is its face's size unless given.
    const Bytes readout = readout_face(), timer = timer_face();
    render::Gauge wide = gauge(0, 0, readout);
    wide.width = 64;
    wide.height = 8;
    struct Row {
        const char* name;
        std::vector<render::Gauge> gauges;
        int margin;
        double scale;
        int enlarge, width, height;
    };
    const Row rows[] = {
        { "read-out alone", { gauge(0, 0, readout) }, 8, 1, 1, 48, 32 },
        { "read-out enlarged 4 times", { gauge(0, 0, readout) }, 8, 1, 4, 192, 128 },
        { "no margin", { gauge(5, 7, readout) }, 0, 1, 1, 32, 16 },
        { "timer and read-out", { gauge(0, 0, timer), gauge(200, 10, readout) }, 8, 1, 1, 248, 66 },
        { "negative positions", { gauge(-10, -5, readout), gauge(20, 30, readout) }, 2, 1, 3, 198, 165 },
        { "overlapping", { gauge(0, 0, timer), gauge(10, 10, readout) }, 1, 1, 2, 364, 104 },
        { "read-out at scale 2", { gauge(0, 0, readout) }, 8, 2, 1, 96, 64 },
        { "read-out at scale 0.5", { gauge(0, 0, readout) }, 8, 0.5, 1, 24, 16 },
        { "read-out at scale 1.5, enlarged twice", { gauge(0, 0, readout) }, 8, 1.5, 2, 144, 96 },
        { "a box of its own", { wide }, 8, 1, 1, 80, 24 },
        { "fractional places", { gauge(0.5, 0, readout), gauge(40.25, 0, readout) }, 8, 1, 1, 88, 32 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const render::Image image =
            must_draw(canvas(row.gauges, row.margin), at_scale(row.scale, row.enlarge));
        EXPECT_EQ(image.width, row.width);
        EXPECT_EQ(image.height, row.height);
    }
}

TEST(RenderPanel, FacePixelsAreCopiedExactlyToTheirPlace)
{
    // Index and colour patterns differ in every pixel, so a row or column out of order shows.
    const auto index = [](int x, int y) { return (x * 37 + y * 11 + 5) % 256; };
    const auto color = [](int x, int y) { return Rgb{ x * 50, y * 100, 255 - x * 20 - y }; };
    struct Row {
        const char* name;
        Bytes dib;
        std::function<Rgb(int, int)> expected;
        int width, height;
    };
    const Row rows[] = {
        { "8 bits, bottom-up", palette_dib(7, 5, index),
          [&](int x, int y) { return cube_color(index(x, y)); }, 7, 5 },
        { "8 bits, top-down", palette_dib(7, 5, index, true),
          [&](int x, int y) { return cube_color(index(x, y)); }, 7, 5 },
        { "24 bits, bottom-up", rgb24_dib(5, 3, color), color, 5, 3 },
        { "24 bits, top-down", rgb24_dib(5, 3, color, true), color, 5, 3 },
        { "read-out face", readout_face(),
          [](int, int) {
              return Rgb{ 0, 0, 0 };
          },
          32, 16 },
    };
    const int margin = 3;
    const uint32_t panel = 0x00112233;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The face sits 20 right and 6 down of a marker at the panel's top left corner.
        const render::Image image =
            must_draw(canvas({ marker(-4, -2), gauge(16, 4, row.dib) }, margin, panel));
        ASSERT_EQ(image.width, 20 + row.width + 2 * margin);
        ASSERT_EQ(image.height, 6 + row.height + 2 * margin);
        int wrong = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const int fx = x - margin - 20, fy = y - margin - 6;
                Rgb want = from_colorref(panel);
                if (fx >= 0 && fx < row.width && fy >= 0 && fy < row.height) {
                    want = row.expected(fx, fy);
                } else if (x == margin && y == margin) {
                    want = Rgb{ 1, 2, 3 };
                }
                if (at(image, x, y) != want && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << at(image, x, y) << ", want "
                                  << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(RenderPanel, ColourTableEntriesGiveTheReadOutCubeColours)
{
    // Hand-worked entries of the read-out colour table: blue steps first, then red, then green.
    struct Row {
        int index;
        Rgb color;
    };
    const Row rows[] = {
        { 0, { 0, 0, 0 } },      { 1, { 0, 0, 51 } },  { 5, { 0, 0, 255 } },   { 6, { 51, 0, 0 } },
        { 35, { 255, 0, 255 } }, { 36, { 0, 51, 0 } }, { 43, { 51, 51, 51 } }, { 215, { 255, 255, 255 } },
        { 216, { 0, 0, 0 } },    { 255, { 0, 0, 0 } },
    };
    std::vector<int> indices;
    for (const Row& row : rows)
        indices.push_back(row.index);
    const int count = static_cast<int>(indices.size());
    const Bytes face = palette_dib(count, 1, [&](int x, int) { return indices[x]; });
    const render::Image image = must_draw(canvas({ gauge(0, 0, face) }, 0));
    ASSERT_EQ(image.width, count);
    for (int x = 0; x < count; ++x) {
        SCOPED_TRACE("entry " + std::to_string(rows[x].index));
        EXPECT_EQ(at(image, x, 0), rows[x].color);
    }
}

TEST(RenderPanel, EnlargementTurnsEveryPixelIntoABlock)
{
    // The finished panel is enlarged, texts included, so each pixel of the unenlarged image must
    // reappear as a whole block.
    const Bytes timer = timer_face(), readout = readout_face();
    const render::View view = canvas({
        gauge(0, 0, timer, { element(45, 14, 90, 26, white, "HELVETICA", "0:12:34") }),
        gauge(190, 17, readout, { element(0, 0, 32, 16, green, "QUARTZ", "360") }),
    });
    const render::Image small = must_draw(view);
    for (const int enlarge : { 2, 3, 5 }) {
        SCOPED_TRACE("enlarged " + std::to_string(enlarge) + " times");
        const render::Image big = must_draw(view, at_scale(1, enlarge));
        ASSERT_EQ(big.width, small.width * enlarge);
        ASSERT_EQ(big.height, small.height * enlarge);
        int wrong = 0;
        for (int y = 0; y < big.height; ++y) {
            for (int x = 0; x < big.width; ++x) {
                if (at(big, x, y) != at(small, x / enlarge, y / enlarge))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(RenderWindow, SizeIsTheWindowTimesScaleRoundedTimesEnlargement)
{
    // round(side * scale) * enlarge, rounding halves away from zero; the gauges do not count.
    const Bytes readout = readout_face();
    struct Row {
        int line;
        int width, height;
        double scale;
        int enlarge, want_width, want_height;
    };
    const Row rows[] = {
        { __LINE__, 320, 66, 1, 1, 320, 66 },   { __LINE__, 320, 66, 2, 1, 640, 132 },
        { __LINE__, 320, 66, 0.5, 1, 160, 33 }, { __LINE__, 33, 17, 0.5, 1, 17, 9 },
        { __LINE__, 320, 66, 1.5, 1, 480, 99 }, { __LINE__, 33, 17, 1.5, 1, 50, 26 },
        { __LINE__, 33, 17, 1.5, 3, 150, 78 },  { __LINE__, 10, 10, 0.25, 2, 6, 6 },
        { __LINE__, 1, 1, 64, 1, 64, 64 },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        const render::Image image = must_draw(window(row.width, row.height, { gauge(500, 500, readout) }),
                                              at_scale(row.scale, row.enlarge));
        EXPECT_EQ(image.width, row.want_width);
        EXPECT_EQ(image.height, row.want_height);
    }
}

TEST(RenderWindow, FacesAreSampledAtPixelCentres)
{
    // A 4 by 2 face of eight colours in a window on the panel colour. Each picture column i of a box
    // from `left` of `span` pixels shows face column floor((i - left + 1/2) * 4 / span), worked by
    // hand below; -1 is the panel. Rows likewise for the face's 2 rows.
    const auto color = [](int x, int y) { return Rgb{ 40 + 50 * x, 10 + 100 * y, 200 - 30 * x }; };
    const Bytes face = rgb24_dib(4, 2, color);
    const uint32_t panel = 0x00080706;
    struct Row {
        int line;
        int window_width, window_height;
        double x, y, width, height, scale;
        std::vector<int> columns, rows;
    };
    const Row rows[] = {
        { __LINE__, 4, 2, 0, 0, 0, 0, 1, { 0, 1, 2, 3 }, { 0, 1 } },
        { __LINE__, 4, 2, 0, 0, 0, 0, 1.5, { 0, 1, 1, 2, 3, 3 }, { 0, 1, 1 } },
        { __LINE__, 4, 2, 0, 0, 0, 0, 0.5, { 1, 3 }, { 1 } },
        { __LINE__, 10, 3, 1, 0, 8, 3, 1, { -1, 0, 0, 1, 1, 2, 2, 3, 3, -1 }, { 0, 1, 1 } },
        { __LINE__, 6, 2, 0.75, 0, 0, 0, 2, { -1, -1, 0, 0, 1, 1, 2, 2, 3, 3, -1, -1 }, { 0, 0, 1, 1 } },
        { __LINE__, 3, 3, -2, 1, 0, 0, 1, { 2, 3, -1 }, { -1, 0, 1 } },
        { __LINE__, 5, 2, 1, 0, 2, 0, 1, { -1, 1, 3, -1, -1 }, { 0, 1 } },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        render::Gauge placed = gauge(row.x, row.y, face);
        placed.width = row.width;
        placed.height = row.height;
        render::View view = window(row.window_width, row.window_height, { placed });
        view.panel_color = panel;
        const render::Image image = must_draw(view, at_scale(row.scale));
        ASSERT_EQ(image.width, static_cast<int>(row.columns.size()));
        ASSERT_EQ(image.height, static_cast<int>(row.rows.size()));
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const int u = row.columns[x], v = row.rows[y];
                const Rgb want = u < 0 || v < 0 ? from_colorref(panel) : color(u, v);
                EXPECT_EQ(at(image, x, y), want) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(RenderWindow, AtWholeScalesEveryPixelOutsideTheTextsIsABlock)
{
    // Patterned faces, so a block taken from a neighbouring pixel shows. Outside the texts' boxes
    // the picture at scale k is the picture at scale 1 with every pixel made a k by k block; the
    // boxes are left to the text tests.
    const Bytes patterned = rgb24_dib(40, 20, [](int x, int y) {
        return Rgb{ 6 * x, 12 * y, (x * y) % 256 };
    });
    const Bytes indexed = palette_dib(32, 16, [](int x, int y) { return (x * 7 + y * 3) % 216; });
    struct Box {
        int left, top, right, bottom; // design units, right and bottom exclusive
    };
    const Box text_boxes[] = { { 3 + 5, 5 + 4, 3 + 35, 5 + 16 }, { 60, 10, 92, 26 } };
    const render::View view =
        window(100, 30,
               {
                   gauge(3, 5, patterned, { element(5, 4, 30, 12, white, "HELVETICA", "808") }),
                   gauge(60, 10, indexed, { element(0, 0, 32, 16, green, "QUARTZ", "360") }),
               });
    const render::Image small = must_draw(view);
    for (const int scale : { 2, 3 }) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const render::Image big = must_draw(view, at_scale(scale));
        ASSERT_EQ(big.width, small.width * scale);
        ASSERT_EQ(big.height, small.height * scale);
        int wrong = 0;
        for (int y = 0; y < big.height; ++y) {
            for (int x = 0; x < big.width; ++x) {
                const int dx = x / scale, dy = y / scale;
                const bool in_text =
                    std::any_of(std::begin(text_boxes), std::end(text_boxes), [&](const Box& b) {
                        return dx >= b.left && dx < b.right && dy >= b.top && dy < b.bottom;
                    });
                if (!in_text && at(big, x, y) != at(small, dx, dy) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << at(big, x, y) << ", want "
                                  << at(small, dx, dy);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(RenderWindow, BackgroundIsStretchedOverThePicture)
{
    // Each picture pixel shows the background pixel its centre falls on: column
    // floor((x + 1/2) * background width / picture width), rows likewise.
    const auto color = [](int x, int y) { return Rgb{ 30 + 100 * x, 60 * y, 250 - 70 * x - 20 * y }; };
    const Bytes quadrants = bmp_file(rgb24_dib(2, 2, color));
    const Bytes row_of_three = bmp_file(palette_dib(3, 1, [](int x, int) { return 5 + 6 * x; }));
    const Bytes top_down = bmp_file(rgb24_dib(2, 2, color, true));
    const Bytes red = bmp_file(rgb24_dib(1, 1, [](int, int) { return Rgb{ 200, 0, 0 }; }));
    struct Row {
        int line;
        const Bytes& background;
        render::View view;
        double scale;
        int width, height;
        std::function<Rgb(int, int)> expected;
    };
    const Row rows[] = {
        { __LINE__, quadrants, window(4, 4, {}), 1, 4, 4, [&](int x, int y) { return color(x / 2, y / 2); } },
        { __LINE__, quadrants, window(4, 4, {}), 2, 8, 8, [&](int x, int y) { return color(x / 4, y / 4); } },
        { __LINE__, top_down, window(3, 3, {}), 1, 3, 3,
          [&](int x, int y) { return color((2 * x + 1) / 3, (2 * y + 1) / 3); } },
        { __LINE__, row_of_three, window(6, 2, {}), 1.5, 9, 3,
          [&](int x, int) { return cube_color(5 + 6 * (x / 3)); } },
        { __LINE__, red, canvas({ marker(0, 0) }, 2), 1, 5, 5,
          [](int x, int y) {
              return x == 2 && y == 2 ? Rgb{ 1, 2, 3 } : Rgb{ 200, 0, 0 };
          } },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        render::View view = row.view;
        view.background = row.background;
        const render::Image image = must_draw(view, at_scale(row.scale));
        ASSERT_EQ(image.width, row.width);
        ASSERT_EQ(image.height, row.height);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x)
                EXPECT_EQ(at(image, x, y), row.expected(x, y)) << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(RenderWindow, TransparentFacesShowWhatIsBeneathThroughPureBlackOnly)
{
    // A face of black, red, black and nearly black over a blue background, the panel colour or an
    // earlier green gauge. Only with the image flags drawn and the face transparent do its pure
    // black pixels show what is beneath; the nearly black one never does.
    const Rgb face_colors[4] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 0, 0 }, { 1, 1, 1 } };
    const Bytes face = rgb24_dib(4, 1, [&](int x, int) { return face_colors[x]; });
    const Bytes green_face = rgb24_dib(4, 1, [](int, int) { return Rgb{ 0, 255, 0 }; });
    const Bytes blue_file = bmp_file(rgb24_dib(1, 1, [](int, int) { return Rgb{ 0, 0, 255 }; }));
    const uint32_t panel = 0x00303030;
    enum class Beneath { background, panel, gauge };
    struct Row {
        int line;
        bool image_flags, transparent;
        Beneath beneath;
        double scale;
        Rgb through; // what a pure black pixel shows; black where it is drawn
    };
    const Row rows[] = {
        { __LINE__, true, true, Beneath::background, 1, { 0, 0, 255 } },
        { __LINE__, true, true, Beneath::background, 2, { 0, 0, 255 } },
        { __LINE__, true, true, Beneath::panel, 1, from_colorref(panel) },
        { __LINE__, true, true, Beneath::gauge, 1, { 0, 255, 0 } },
        { __LINE__, false, true, Beneath::background, 1, { 0, 0, 0 } },
        { __LINE__, true, false, Beneath::background, 1, { 0, 0, 0 } },
        { __LINE__, false, false, Beneath::gauge, 1, { 0, 0, 0 } },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        render::Gauge top = gauge(1, 1, face);
        top.transparent = row.transparent;
        render::View view = window(6, 3, { top });
        view.panel_color = panel;
        view.image_flags = row.image_flags;
        if (row.beneath == Beneath::background)
            view.background = blue_file;
        if (row.beneath == Beneath::gauge)
            view.gauges.insert(view.gauges.begin(), gauge(1, 1, green_face));
        const render::Image image = must_draw(view, at_scale(row.scale));
        const int k = static_cast<int>(row.scale);
        for (int x = 0; x < 4 * k; ++x) {
            for (int y = 0; y < k; ++y) {
                const Rgb drawn = face_colors[x / k];
                const Rgb want = drawn == Rgb{ 0, 0, 0 } ? row.through : drawn;
                EXPECT_EQ(at(image, k + x, k + y), want) << "face pixel (" << x / k << ", 0)";
            }
        }
    }
}

TEST(RenderWindow, ErasingFillsTheTextBoxWithItsBackgroundFirst)
{
    // A grey face with a blue-backed white text box. Where erasing applies the whole (scaled) box is
    // blue and the text is blended over it; elsewhere the text is blended over the face, and outside
    // the box the picture is the face drawn alone. The scaled box is the picture pixels that show
    // the face pixels of the box: at scale 1.5 its left and top edges fall on pixel centres.
    const Bytes face = rgb24_dib(40, 20, [](int, int) { return Rgb{ 96, 96, 104 }; });
    const Rgb box_color = from_colorref(blue), text_color = from_colorref(white);
    const int box_left = 3, box_top = 3, box_width = 31, box_height = 13;
    struct Row {
        int line;
        bool image_flags, erase;
        const char* text;
        double scale;
        bool erased;
    };
    const Row rows[] = {
        { __LINE__, true, true, "", 1, true },     { __LINE__, true, true, "", 2, true },
        { __LINE__, true, true, "", 1.5, true },   { __LINE__, true, true, "88", 1, true },
        { __LINE__, true, true, "88", 3, true },   { __LINE__, true, true, "88", 1.5, true },
        { __LINE__, false, true, "", 1, false },   { __LINE__, true, false, "", 1, false },
        { __LINE__, false, true, "88", 2, false },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        render::Text text = element(box_left, box_top, box_width, box_height, white, "HELVETICA", row.text);
        text.background_color = blue;
        text.erase = row.erase;
        render::View view = window(40, 20, { gauge(0, 0, face, { text }) });
        view.image_flags = row.image_flags;
        const render::Image drawn = must_draw(view, at_scale(row.scale));
        view.gauges[0].texts.clear();
        const render::Image face_only = must_draw(view, at_scale(row.scale));
        const auto face_pixel = [&](int i) { return static_cast<int>((i + 0.5) / row.scale); };
        int wrong = 0, plain_box = 0, box_pixels = 0;
        for (int y = 0; y < drawn.height; ++y) {
            for (int x = 0; x < drawn.width; ++x) {
                const int fx = face_pixel(x), fy = face_pixel(y);
                const bool in_box =
                    fx >= box_left && fx < box_left + box_width && fy >= box_top && fy < box_top + box_height;
                const Rgb got = at(drawn, x, y);
                const Rgb base = in_box && row.erased ? box_color : at(face_only, x, y);
                const bool right =
                    got == base || (in_box && *row.text != '\0' && blend_of(got, base, text_color));
                box_pixels += in_box;
                plain_box += in_box && got == box_color;
                if (!right && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got;
            }
        }
        EXPECT_EQ(wrong, 0);
        if (row.erased) {
            // The text covers only part of its box; the rest shows the background colour.
            EXPECT_GT(plain_box * 3, box_pixels);
        }
        if (*row.text != '\0') {
            EXPECT_FALSE(ink_between(drawn, face_only).empty());
        }
    }
}

enum class Align { centre, left, right };

TEST(RenderText, InkStaysInItsBoxFillsItAndFollowsTheFlags)
{
    // Centring is judged on texts that start and end with the same glyph, so the glyphs' side
    // bearings cancel and the gaps either side differ only by rounding.
    struct Row {
        const char* name;
        Bytes face;
        render::Text text;
        Align align;
        bool symmetric;
    };
    const Row rows[] = {
        { "read-out 808", readout_face(), element(0, 0, 32, 16, green, "QUARTZ", "808"), Align::centre,
          true },
        { "read-out 360", readout_face(), element(0, 0, 32, 16, green, "QUARTZ", "360"), Align::centre,
          false },
        { "timer 0:00:00", timer_face(), element(45, 14, 90, 26, white, "HELVETICA", "0:00:00"),
          Align::centre, true },
        { "timer 0:12:34", timer_face(), element(45, 14, 90, 26, white, "HELVETICA", "0:12:34"),
          Align::centre, false },
        { "timer left", timer_face(),
          element(45, 14, 90, 26, white, "HELVETICA", "1:00", dt_vcenter | dt_singleline), Align::left,
          false },
        { "timer right", timer_face(),
          element(45, 14, 90, 26, white, "HELVETICA", "1:00", dt_right | dt_vcenter | dt_singleline),
          Align::right, false },
    };
    const int margin = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const render::Image face_only = must_draw(canvas({ gauge(0, 0, row.face) }, margin));
        const render::Image drawn = must_draw(canvas({ gauge(0, 0, row.face, { row.text }) }, margin));
        ASSERT_EQ(drawn.width, face_only.width);
        const Ink ink = ink_between(drawn, face_only);
        ASSERT_FALSE(ink.empty());

        const int left = margin + row.text.x, top = margin + row.text.y;
        const int right = left + row.text.width - 1, bottom = top + row.text.height - 1;
        EXPECT_GE(ink.left, left);
        EXPECT_LE(ink.right, right);
        EXPECT_GE(ink.top, top);
        EXPECT_LE(ink.bottom, bottom);

        // Glyphs are blended over the face in the text colour: every changed pixel lies between the
        // two, and the strokes come close to the text colour itself (anti-aliasing may stop short).
        const Rgb color = from_colorref(row.text.text_color);
        int off_blend = 0, strong = 0;
        for (int y = ink.top; y <= ink.bottom; ++y) {
            for (int x = ink.left; x <= ink.right; ++x) {
                const Rgb got = at(drawn, x, y), base = at(face_only, x, y);
                if (!blend_of(got, base, color))
                    ++off_blend;
                if (coverage(got, base, color) >= 0.75)
                    ++strong;
            }
        }
        EXPECT_EQ(off_blend, 0);
        EXPECT_GE(strong, 8);

        // The font is fitted to the box's height: digits take well over a third of it.
        EXPECT_GE(ink.height() * 100, row.text.height * 45) << "ink is " << ink.height() << " rows high";

        const int left_gap = ink.left - left, right_gap = right - ink.right;
        switch (row.align) {
        case Align::centre:
            if (row.symmetric) {
                EXPECT_LE(std::abs(left_gap - right_gap), 2) << left_gap << " | " << right_gap;
            }
            break;
        case Align::left:
            EXPECT_LE(left_gap, 3);
            EXPECT_GT(right_gap, 20);
            break;
        case Align::right:
            EXPECT_LE(right_gap, 3);
            EXPECT_GT(left_gap, 20);
            break;
        }
    }
}

TEST(RenderText, TooLongATextShrinksToTheBoxWidth)
{
    // A text wider than its box at the box's height is drawn smaller, not cut off: it stays
    // centred, and its glyphs come out shorter than a single glyph's in the same box.
    struct Row {
        const char* name;
        Bytes face;
        render::Text long_text, short_text;
    };
    const Row rows[] = {
        { "read-out", readout_face(), element(0, 0, 32, 16, green, "QUARTZ", "8888888888"),
          element(0, 0, 32, 16, green, "QUARTZ", "8") },
        { "timer", timer_face(), element(45, 14, 90, 26, white, "HELVETICA", "00:00:00:00:00"),
          element(45, 14, 90, 26, white, "HELVETICA", "0") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const render::Image face_only = must_draw(canvas({ gauge(0, 0, row.face) }, 0));
        const Ink long_ink =
            ink_between(must_draw(canvas({ gauge(0, 0, row.face, { row.long_text }) }, 0)), face_only);
        const Ink short_ink =
            ink_between(must_draw(canvas({ gauge(0, 0, row.face, { row.short_text }) }, 0)), face_only);
        ASSERT_FALSE(long_ink.empty());
        ASSERT_FALSE(short_ink.empty());
        const int left = row.long_text.x, right = row.long_text.x + row.long_text.width - 1;
        EXPECT_GE(long_ink.left, left);
        EXPECT_LE(long_ink.right, right);
        EXPECT_LE(std::abs((long_ink.left - left) - (right - long_ink.right)), 2);
        EXPECT_LE(long_ink.height() * 4, short_ink.height() * 3)
            << long_ink.height() << " rows against " << short_ink.height();
    }
}

TEST(RenderText, EmptyTextsAndEmptyBoxesDrawNothing)
{
    struct Row {
        const char* name;
        render::Text text;
    };
    const Row rows[] = {
        { "empty HELVETICA", element(45, 14, 90, 26, white, "HELVETICA", "") },
        { "empty QUARTZ", element(0, 0, 32, 16, green, "QUARTZ", "") },
        { "zero-width box", element(45, 14, 0, 26, white, "HELVETICA", "0:00:00") },
        { "zero-height box", element(45, 14, 90, 0, white, "HELVETICA", "0:00:00") },
        { "negative box", element(45, 14, -90, 26, white, "HELVETICA", "0:00:00") },
    };
    const Bytes timer = timer_face();
    const render::Image face_only = must_draw(canvas({ gauge(0, 0, timer) }));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const render::Image drawn = must_draw(canvas({ gauge(0, 0, timer, { row.text }) }));
        EXPECT_TRUE(drawn.rgb == face_only.rgb);
    }
}

TEST(RenderText, FontNamesIgnoreCaseAndUnknownNamesGetTheSans)
{
    struct Row {
        const char* name;
        const char* font;
        const char* same_as;
    };
    const Row rows[] = {
        { "lower-case helvetica", "helvetica", "HELVETICA" },
        { "mixed-case quartz", "Quartz", "QUARTZ" },
        { "unknown name", "ARIAL", "HELVETICA" },
        { "no name", "", "HELVETICA" },
    };
    const Bytes timer = timer_face();
    const auto draw = [&](const char* font) {
        return must_draw(canvas({ gauge(0, 0, timer, { element(45, 14, 90, 26, white, font, "808") }) }));
    };
    // The two host fonts must look different, or the comparisons below would prove nothing.
    ASSERT_FALSE(draw("HELVETICA").rgb == draw("QUARTZ").rgb);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(draw(row.font).rgb == draw(row.same_as).rgb);
    }
}

TEST(RenderText, FontSettingsNameTheFileUsed)
{
    // A setting that names a missing file is used, and so fails, for its own font only; once the
    // setting is gone the font found before is used again.
    const std::string missing = "/nonexistent/gauge-fonts/missing.ttf";
    struct Row {
        const char* name;
        const char* setting;
        const char* font;
        bool renders;
    };
    const Row rows[] = {
        { "QUARTZ setting, QUARTZ text", "GAUGEHOST_FONT_QUARTZ", "QUARTZ", false },
        { "QUARTZ setting, HELVETICA text", "GAUGEHOST_FONT_QUARTZ", "HELVETICA", true },
        { "HELVETICA setting, HELVETICA text", "GAUGEHOST_FONT_HELVETICA", "HELVETICA", false },
        { "HELVETICA setting, unknown font", "GAUGEHOST_FONT_HELVETICA", "ARIAL", false },
        { "HELVETICA setting, QUARTZ text", "GAUGEHOST_FONT_HELVETICA", "QUARTZ", true },
    };
    const Bytes readout = readout_face();
    const auto view_in = [&](const char* font) {
        return canvas({ gauge(0, 0, readout, { element(0, 0, 32, 16, green, font, "360") }) });
    };
    const render::Image quartz_before = must_draw(view_in("QUARTZ"));
    const render::Image helvetica_before = must_draw(view_in("HELVETICA"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            const ScopedSetting setting(row.setting, missing.c_str());
            render::Image image;
            std::string error;
            const bool rendered = render::draw(view_in(row.font), {}, image, error);
            EXPECT_EQ(rendered, row.renders) << error;
            if (!row.renders) {
                EXPECT_NE(error.find("missing.ttf"), std::string::npos) << error;
            }
        }
        EXPECT_TRUE(must_draw(view_in("QUARTZ")).rgb == quartz_before.rgb);
        EXPECT_TRUE(must_draw(view_in("HELVETICA")).rgb == helvetica_before.rgb);
    }
}

TEST(RenderText, AtTwiceTheScaleTextIsTwiceAsTallAndDrawnFromTheOutlines)
{
    // The font is sized to the scaled box, so the ink is about twice as tall. Were the text drawn
    // small and enlarged, every aligned 2 by 2 block of the ink would be one colour; drawn from
    // the outlines, many blocks on the glyphs' edges are not.
    struct Row {
        int line;
        render::Text text;
    };
    const Row rows[] = {
        { __LINE__, element(45, 14, 90, 26, white, "HELVETICA", "0:12:34") },
        { __LINE__, element(45, 14, 90, 26, green, "QUARTZ", "360") },
        { __LINE__, element(60, 16, 60, 20, white, "HELVETICA", "RST") },
    };
    const Bytes timer = timer_face();
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        Ink ink[2];
        render::Image drawn;
        for (const int scale : { 1, 2 }) {
            const render::Image face_only =
                must_draw(window(180, 50, { gauge(0, 0, timer) }), at_scale(scale));
            drawn = must_draw(window(180, 50, { gauge(0, 0, timer, { row.text }) }), at_scale(scale));
            ink[scale - 1] = ink_between(drawn, face_only);
            ASSERT_FALSE(ink[scale - 1].empty());
        }
        EXPECT_GE(ink[1].height() * 10, ink[0].height() * 17)
            << ink[1].height() << " against " << ink[0].height();
        EXPECT_LE(ink[1].height() * 10, ink[0].height() * 23)
            << ink[1].height() << " against " << ink[0].height();
        int blocks = 0, mixed = 0;
        for (int y = ink[1].top & ~1; y + 1 <= ink[1].bottom; y += 2) {
            for (int x = ink[1].left & ~1; x + 1 <= ink[1].right; x += 2) {
                const Rgb a = at(drawn, x, y);
                ++blocks;
                mixed += a != at(drawn, x + 1, y) || a != at(drawn, x, y + 1) || a != at(drawn, x + 1, y + 1);
            }
        }
        EXPECT_GE(mixed * 10, blocks) << mixed << " of " << blocks << " blocks are not one colour";
    }
}

TEST(RenderText, RedrawsGiveTheSamePixelsWhateverWasDrawnBetween)
{
    // Fonts and glyphs are kept between draws; a picture must not depend on what sizes and weights
    // were drawn before it.
    const Bytes timer = timer_face();
    const auto view_of = [&](int weight) {
        render::Text text = element(45, 14, 90, 26, white, "HELVETICA", "1:23:45");
        text.weight = weight;
        render::Text digits = element(0, 0, 40, 12, green, "QUARTZ", "047");
        return window(180, 50, { gauge(0, 0, timer, { text, digits }) });
    };
    const render::Image first = must_draw(view_of(400));
    const struct {
        int weight;
        double scale;
    } between[] = { { 400, 2 }, { 700, 1 }, { 400, 1.5 }, { 700, 3 }, { 400, 0.5 } };
    for (const auto& other : between) {
        SCOPED_TRACE("after weight " + std::to_string(other.weight) + " at scale " +
                     std::to_string(other.scale));
        must_draw(view_of(other.weight), at_scale(other.scale));
        EXPECT_TRUE(must_draw(view_of(400)).rgb == first.rgb);
    }
}

TEST(RenderInput, BadViewsFacesAndOptionsAreRefusedWithAMessage)
{
    const auto patched = [](Bytes dib, size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            dib[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return dib;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Bytes good = readout_face();
    const Bytes empty, cut_header(good.begin(), good.begin() + 30), cut_rows(good.begin(), good.end() - 32);
    const Bytes core = patched(good, 0, 12, 4), zero_width = patched(good, 4, 0, 4),
                zero_height = patched(good, 8, 0, 4);
    const Bytes two_planes = patched(good, 12, 2, 2), four_bits = patched(good, 14, 4, 2);
    const Bytes compressed = patched(good, 16, 1, 4), many_colours = patched(good, 32, 300, 4);
    const Bytes one_bit = patched(good, 14, 1, 2);
    const Bytes good_file = bmp_file(good), not_bmp(good.begin(), good.end());
    const Bytes cut_file(good_file.begin(), good_file.end() - 1);
    const auto with_box = [&](double x, double y, double w, double h) {
        render::Gauge g = gauge(x, y, good);
        g.width = w;
        g.height = h;
        return g;
    };
    const auto with_background = [&](const Bytes& file) {
        render::View view = window(10, 10, { gauge(0, 0, good) });
        view.background = file;
        return view;
    };
    render::View negative_margin = canvas({ gauge(0, 0, good) }, -1);
    /* Seventeen faces over a whole 8000-square window cover more than sixteen such pictures; one does not. */
    render::View stacked = window(8000, 8000, {});
    for (int i = 0; i < 17; ++i)
        stacked.gauges.push_back(with_box(-10, -10, 9000, 9000));
    struct Row {
        const char* name;
        render::View view;
        render::Options options;
        const char* says;
    };
    const Row rows[] = {
        { "no gauges", canvas({}), {}, "no gauges" },
        { "empty resource", canvas({ gauge(0, 0, empty) }), {}, "gauge 1: face" },
        { "header cut short", canvas({ gauge(0, 0, cut_header) }), {}, "gauge 1: face" },
        { "last row missing", canvas({ gauge(0, 0, cut_rows) }), {}, "gauge 1: face" },
        { "core header", canvas({ gauge(0, 0, core) }), {}, "gauge 1: face" },
        { "zero width", canvas({ gauge(0, 0, zero_width) }), {}, "gauge 1: face" },
        { "zero height", canvas({ gauge(0, 0, zero_height) }), {}, "gauge 1: face" },
        { "two planes", canvas({ gauge(0, 0, two_planes) }), {}, "gauge 1: face" },
        { "4 bits a pixel", canvas({ gauge(0, 0, four_bits) }), {}, "gauge 1: face" },
        { "run-length compressed", canvas({ gauge(0, 0, compressed) }), {}, "gauge 1: face" },
        { "300 colours", canvas({ gauge(0, 0, many_colours) }), {}, "gauge 1: face" },
        { "second gauge bad", canvas({ gauge(0, 0, good), gauge(40, 0, one_bit) }), {}, "gauge 2: face" },
        { "bad face in a window",
          window(50, 50, { gauge(0, 0, good), gauge(40, 0, one_bit) }),
          {},
          "gauge 2: face" },
        { "enlargement 0", canvas({ gauge(0, 0, good) }), at_scale(1, 0), "enlargement" },
        { "enlargement 1000", canvas({ gauge(0, 0, good) }), at_scale(1, 1000), "enlargement" },
        { "scale 0", canvas({ gauge(0, 0, good) }), at_scale(0), "scale" },
        { "negative scale", canvas({ gauge(0, 0, good) }), at_scale(-2), "scale" },
        { "scale NaN", canvas({ gauge(0, 0, good) }), at_scale(nan), "scale" },
        { "scale infinite", canvas({ gauge(0, 0, good) }), at_scale(inf), "scale" },
        { "scale 1e9", canvas({ gauge(0, 0, good) }), at_scale(1e9), "scale" },
        { "negative margin", negative_margin, {}, "margin" },
        { "panel too wide", canvas({ gauge(0, 0, good), gauge(100000, 0, good) }), {}, "too large" },
        { "faces stacked many deep", stacked, {}, "faces would cover 1088 million pixels in all" },
        { "window with no height", window(100, 0, {}), {}, "window" },
        { "window of negative width", window(-5, 10, {}), {}, "window" },
        { "window too small for its scale", window(1, 1, {}), at_scale(0.1), "empty" },
        { "NaN place", canvas({ gauge(nan, 0, good) }), {}, "gauge 1: box" },
        { "infinite place", window(10, 10, { gauge(0, -inf, good) }), {}, "gauge 1: box" },
        { "infinite width", canvas({ with_box(0, 0, inf, 0) }), {}, "gauge 1: box" },
        { "NaN height", window(10, 10, { gauge(0, 0, good), with_box(0, 0, 0, nan) }), {}, "gauge 2: box" },
        { "negative width", canvas({ with_box(0, 0, -3, 0) }), {}, "gauge 1: box" },
        { "background not a .bmp", with_background(not_bmp), {}, "background" },
        { "background cut short", with_background(cut_file), {}, "background" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        render::Image image{ .width = -1, .height = -1, .rgb = Bytes(7, 0xAA) };
        std::string error;
        EXPECT_FALSE(render::draw(row.view, row.options, image, error));
        EXPECT_NE(error.find(row.says), std::string::npos) << error;
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_TRUE(image.rgb.empty());
    }
}

TEST(RenderInput, TooLargeAPictureIsRefusedBeforeItIsAllocated)
{
    // The limits are 32768 pixels a side and 2^26 pixels after enlargement. A refused picture's
    // memory is never asked for: the largest block allocated during the call stays small. The last
    // row, drawn, shows that the count sees a picture's buffer.
    const Bytes readout = readout_face();
    struct Row {
        int line;
        render::View view;
        render::Options options;
        bool drawn;
    };
    const Row rows[] = {
        { __LINE__, window(20000, 20000, { gauge(0, 0, readout) }), {}, false },
        { __LINE__, window(8193, 8192, {}), {}, false },
        { __LINE__, window(32769, 1, {}), {}, false },
        { __LINE__, window(100, 100, {}), at_scale(64, 64), false },
        { __LINE__, window(4096, 4096, {}), at_scale(1, 3), false },
        { __LINE__, window(8000, 8000, { gauge(0, 0, readout) }), at_scale(1.025), false },
        { __LINE__, canvas({ gauge(0, 0, readout), gauge(20000, 20000, readout) }), {}, false },
        { __LINE__, window(2000, 1000, {}), {}, true },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        render::Image image;
        std::string error;
        largest_block = 0;
        const bool drawn = render::draw(row.view, row.options, image, error);
        const size_t largest = largest_block;
        EXPECT_EQ(drawn, row.drawn) << error;
        if (row.drawn) {
            EXPECT_GE(largest, size_t{ 2000 } * 1000 * 3);
        } else {
            EXPECT_NE(error.find("too large"), std::string::npos) << error;
            EXPECT_LT(largest, size_t{ 1 } << 16);
        }
    }
}

TEST(EncodePng, DecodesToTheSamePixels)
{
    // Decoded by the platform's own reader, not the renderer's encoder. Odd widths give rows whose
    // bytes are no multiple of four; noise defeats any shortcut for flat areas.
    std::mt19937 random(12345);
    const auto image_of = [&](int width, int height, bool noise) {
        render::Image image{ .width = width, .height = height };
        image.rgb.resize(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0; i < image.rgb.size(); ++i)
            image.rgb[i] = static_cast<uint8_t>(noise ? random() : i / 3 % 7 * 40);
        return image;
    };
    const Bytes timer = timer_face(), readout = readout_face();
    const render::Image panel =
        must_draw(window(260, 60,
                         {
                             gauge(4, 4, timer, { element(45, 14, 90, 26, white, "HELVETICA", "1:23:45") }),
                             gauge(200, 10, readout, { element(0, 0, 32, 16, green, "QUARTZ", "360") }),
                         }),
                  at_scale(2));
    struct Row {
        int line;
        render::Image image;
    };
    const Row rows[] = {
        { __LINE__, panel },
        { __LINE__, image_of(1, 1, true) },
        { __LINE__, image_of(97, 13, true) },
        { __LINE__, image_of(3, 200, false) },
        { __LINE__, image_of(1001, 2, true) },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        Bytes png = { 0xDE, 0xAD };
        std::string error;
        ASSERT_TRUE(render::encode_png(row.image, png, error)) << error;
        render::Image decoded;
        ASSERT_TRUE(read_png_rgb(png, decoded.width, decoded.height, decoded.rgb));
        EXPECT_EQ(decoded.width, row.image.width);
        EXPECT_EQ(decoded.height, row.image.height);
        EXPECT_TRUE(decoded.rgb == row.image.rgb);
    }
}

TEST(EncodePng, MalformedImagesAreRefused)
{
    struct Row {
        int line;
        render::Image image;
    };
    const Row rows[] = {
        { __LINE__, { .width = 0, .height = 0 } },
        { __LINE__, { .width = 2, .height = 2, .rgb = Bytes(11) } },
        { __LINE__, { .width = 2, .height = 2, .rgb = Bytes(13) } },
        { __LINE__, { .width = -2, .height = -2, .rgb = Bytes(12) } },
        { __LINE__, { .width = 40000, .height = 1, .rgb = Bytes(120000) } },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        Bytes png = { 0xDE, 0xAD };
        std::string error;
        EXPECT_FALSE(render::encode_png(row.image, png, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(png.empty());
    }
}

TEST(WritePng, WritesThePanelItRendersOverAnOldFile)
{
    const testing_support::Scratch dir;
    const std::filesystem::path path = dir.path() / "panel.png";
    std::ofstream(path) << "an older file";
    const Bytes timer = timer_face(), readout = readout_face();
    const render::View view = canvas({
        gauge(0, 0, timer, { element(45, 14, 90, 26, white, "HELVETICA", "0:12:34") }),
        gauge(190, 17, readout, { element(0, 0, 32, 16, green, "QUARTZ", "360") }),
    });
    const render::Options options = at_scale(1, 2);
    std::string error;
    ASSERT_TRUE(render::write_png(path.string(), view, options, error)) << error;
    const render::Image rendered = must_draw(view, options);
    render::Image read;
    ASSERT_TRUE(read_png(path, read));
    EXPECT_EQ(read.width, (222 + 16) * 2);
    EXPECT_EQ(read.height, (50 + 16) * 2);
    EXPECT_EQ(read.width, rendered.width);
    EXPECT_EQ(read.height, rendered.height);
    EXPECT_TRUE(read.rgb == rendered.rgb);
    // Only the finished file remains.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{ "panel.png" });
}

TEST(WritePng, AFailedWriteReportsItAndLeavesNothingBehind)
{
    const testing_support::Scratch dir;
    std::filesystem::create_directories(dir.path() / "taken.png");
    const Bytes good = readout_face(), bad(10, 0);
    struct Row {
        const char* name;
        std::filesystem::path path;
        const Bytes& face;
    };
    const Row rows[] = {
        { "missing directory", dir.path() / "missing" / "panel.png", good },
        { "a directory in the way", dir.path() / "taken.png", good },
        { "bad face", dir.path() / "panel.png", bad },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(render::write_png(row.path.string(), canvas({ gauge(0, 0, row.face) }), {}, error));
        EXPECT_FALSE(error.empty());
        // The scratch directory holds only what the test put there.
        EXPECT_EQ(dir.listing(), std::vector<std::string>{ "taken.png" });
    }
}

TEST(WriteFile, WritesTheBytesWholeOrLeavesNothing)
{
    // A write replaces an old file with exactly the bytes given, or fails with the path named and
    // leaves the directory as it was.
    const testing_support::Scratch dir;
    std::filesystem::create_directories(dir.path() / "taken");
    std::ofstream(dir.path() / "old.bin") << "an older file";
    Bytes large(300000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const Bytes small = { 0, 1, 2, 0xFF }, none;
    struct Row {
        int line;
        std::filesystem::path path;
        const Bytes& bytes;
        bool written;
    };
    const Row rows[] = {
        { __LINE__, dir.path() / "old.bin", small, true },
        { __LINE__, dir.path() / "old.bin", none, true },
        { __LINE__, dir.path() / "old.bin", large, true },
        { __LINE__, dir.path() / "missing" / "new.bin", small, false },
        { __LINE__, dir.path() / "taken", small, false },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        std::string error;
        EXPECT_EQ(render::write_file(row.path.string(), row.bytes, error), row.written) << error;
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{ "old.bin", "taken" }));
        if (row.written) {
            std::ifstream in(row.path, std::ios::binary);
            const Bytes read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(read == row.bytes) << read.size() << " bytes read";
        } else {
            EXPECT_NE(error.find(row.path.string()), std::string::npos) << error;
        }
    }
}

} // namespace
