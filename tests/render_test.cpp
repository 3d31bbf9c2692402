// Tests of the panel renderer: faces copied exactly into place, panel margins and enlargement,
// string-element texts kept inside their boxes and centred, PNG files written whole or not at all.
// The same source runs natively and, as a Windows build, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "png_read.h"
#include "render.h"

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

Bytes readout_face()
{
    return palette_dib(32, 16, [](int, int) { return 0; });
}

// A clock-like face: grey case with a black display window where the clock's text goes.
Bytes clock_face()
{
    return rgb24_dib(180, 50, [](int x, int y) {
        const bool window = x >= 43 && x < 137 && y >= 12 && y < 42;
        return window ? Rgb{ 0, 0, 0 } : Rgb{ 96, 96, 104 };
    });
}

render::Text element(int x, int y, int w, int h, uint32_t color, const std::string& font,
                     const std::string& text, uint32_t flags = element_flags)
{
    return { x, y, w, h, color, black, font, 400, flags, text };
}

struct Image {
    int width = 0;
    int height = 0;
    Bytes rgb;
    Rgb at(int x, int y) const
    {
        const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
        return { p[0], p[1], p[2] };
    }
};

Image must_render(const std::vector<render::Gauge>& gauges, const render::Options& options)
{
    Image image;
    std::string error;
    EXPECT_TRUE(render::render(gauges, options, image.width, image.height, image.rgb, error)) << error;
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

Ink ink_between(const Image& with_text, const Image& face_only)
{
    Ink ink;
    for (int y = 0; y < with_text.height; ++y) {
        for (int x = 0; x < with_text.width; ++x) {
            if (with_text.at(x, y) == face_only.at(x, y))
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

// A fresh directory for one test's files, removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                (std::string("render_test_") + info->name() + "_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

bool read_png(const std::filesystem::path& path, Image& image)
{
    return read_png_rgb(path, image.width, image.height, image.rgb);
}

// A 1 by 1 gauge in a colour no test face uses, to pin the panel's bounding box.
render::Gauge marker(int x, int y)
{
    return { x, y, rgb24_dib(1, 1, [](int, int) { return Rgb{ 1, 2, 3 }; }), {} };
}

TEST(RenderPanel, SizeIsTheGaugesBoundsPlusMarginTimesScale)
{
    // Expected sizes: (right - left + 2 * margin) * scale by (bottom - top + 2 * margin) * scale.
    struct Row {
        const char* name;
        std::vector<render::Gauge> gauges;
        int margin, scale, width, height;
    };
    const Row rows[] = {
        { "read-out alone", { { 0, 0, readout_face(), {} } }, 8, 1, 48, 32 },
        { "read-out at scale 4", { { 0, 0, readout_face(), {} } }, 8, 4, 192, 128 },
        { "no margin", { { 5, 7, readout_face(), {} } }, 0, 1, 32, 16 },
        { "clock and read-out",
          { { 0, 0, clock_face(), {} }, { 200, 10, readout_face(), {} } },
          8,
          1,
          248,
          66 },
        { "negative positions",
          { { -10, -5, readout_face(), {} }, { 20, 30, readout_face(), {} } },
          2,
          3,
          198,
          165 },
        { "overlapping", { { 0, 0, clock_face(), {} }, { 10, 10, readout_face(), {} } }, 1, 2, 364, 104 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        render::Options options;
        options.margin = row.margin;
        options.scale = row.scale;
        const Image image = must_render(row.gauges, options);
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
        render::Options options;
        options.margin = margin;
        options.panel_color = panel;
        // The face sits 20 right and 6 down of a marker at the panel's top left corner.
        const Image image = must_render({ marker(-4, -2), { 16, 4, row.dib, {} } }, options);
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
                if (image.at(x, y) != want && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << image.at(x, y) << ", want "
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
    render::Options options;
    options.margin = 0;
    const Image image =
        must_render({ { 0, 0, palette_dib(count, 1, [&](int x, int) { return indices[x]; }), {} } }, options);
    ASSERT_EQ(image.width, count);
    for (int x = 0; x < count; ++x) {
        SCOPED_TRACE("entry " + std::to_string(rows[x].index));
        EXPECT_EQ(image.at(x, 0), rows[x].color);
    }
}

TEST(RenderPanel, ScaleTurnsEveryPixelIntoABlock)
{
    // The finished panel is enlarged, texts included, so each pixel of the scale 1 image must
    // reappear as a whole block.
    const std::vector<render::Gauge> gauges = {
        { 0, 0, clock_face(), { element(45, 14, 90, 26, white, "HELVETICA", "0:12:34") } },
        { 190, 17, readout_face(), { element(0, 0, 32, 16, green, "QUARTZ", "360") } },
    };
    render::Options options;
    const Image small = must_render(gauges, options);
    for (const int scale : { 2, 3, 5 }) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        options.scale = scale;
        const Image big = must_render(gauges, options);
        ASSERT_EQ(big.width, small.width * scale);
        ASSERT_EQ(big.height, small.height * scale);
        int wrong = 0;
        for (int y = 0; y < big.height; ++y) {
            for (int x = 0; x < big.width; ++x) {
                if (big.at(x, y) != small.at(x / scale, y / scale))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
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
        { "clock 0:00:00", clock_face(), element(45, 14, 90, 26, white, "HELVETICA", "0:00:00"),
          Align::centre, true },
        { "clock 0:12:34", clock_face(), element(45, 14, 90, 26, white, "HELVETICA", "0:12:34"),
          Align::centre, false },
        { "clock left", clock_face(),
          element(45, 14, 90, 26, white, "HELVETICA", "1:00", dt_vcenter | dt_singleline), Align::left,
          false },
        { "clock right", clock_face(),
          element(45, 14, 90, 26, white, "HELVETICA", "1:00", dt_right | dt_vcenter | dt_singleline),
          Align::right, false },
    };
    const int margin = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        render::Options options;
        options.margin = margin;
        const Image face_only = must_render({ { 0, 0, row.face, {} } }, options);
        const Image drawn = must_render({ { 0, 0, row.face, { row.text } } }, options);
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
                const Rgb got = drawn.at(x, y), base = face_only.at(x, y);
                if (!between(got.r, base.r, color.r) || !between(got.g, base.g, color.g) ||
                    !between(got.b, base.b, color.b)) {
                    ++off_blend;
                }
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
        { "clock", clock_face(), element(45, 14, 90, 26, white, "HELVETICA", "00:00:00:00:00"),
          element(45, 14, 90, 26, white, "HELVETICA", "0") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        render::Options options;
        options.margin = 0;
        const Image face_only = must_render({ { 0, 0, row.face, {} } }, options);
        const Ink long_ink =
            ink_between(must_render({ { 0, 0, row.face, { row.long_text } } }, options), face_only);
        const Ink short_ink =
            ink_between(must_render({ { 0, 0, row.face, { row.short_text } } }, options), face_only);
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
    };
    render::Options options;
    const Image face_only = must_render({ { 0, 0, clock_face(), {} } }, options);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Image drawn = must_render({ { 0, 0, clock_face(), { row.text } } }, options);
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
    render::Options options;
    const auto draw = [&](const char* font) {
        return must_render({ { 0, 0, clock_face(), { element(45, 14, 90, 26, white, font, "808") } } },
                           options);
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
    // A setting that names a missing file is used, and so fails, for its own font only.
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedSetting setting(row.setting, missing.c_str());
        int width = -1, height = -1;
        std::vector<uint8_t> rgb;
        std::string error;
        const bool rendered =
            render::render({ { 0, 0, readout_face(), { element(0, 0, 32, 16, green, row.font, "360") } } },
                           render::Options{}, width, height, rgb, error);
        EXPECT_EQ(rendered, row.renders) << error;
        if (!row.renders) {
            EXPECT_NE(error.find("missing.ttf"), std::string::npos) << error;
        }
    }
}

TEST(RenderInput, BadFacesAndOptionsAreRefusedWithAMessage)
{
    const auto patched = [](Bytes dib, size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            dib[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return dib;
    };
    const Bytes good = readout_face();
    struct Row {
        const char* name;
        std::vector<render::Gauge> gauges;
        render::Options options;
    };
    const render::Options defaults;
    render::Options scale_zero, scale_huge, negative_margin;
    scale_zero.scale = 0;
    scale_huge.scale = 1000;
    negative_margin.margin = -1;
    const Row rows[] = {
        { "no gauges", {}, defaults },
        { "empty resource", { { 0, 0, {}, {} } }, defaults },
        { "header cut short", { { 0, 0, Bytes(good.begin(), good.begin() + 30), {} } }, defaults },
        { "last row missing", { { 0, 0, Bytes(good.begin(), good.end() - 32), {} } }, defaults },
        { "core header", { { 0, 0, patched(good, 0, 12, 4), {} } }, defaults },
        { "zero width", { { 0, 0, patched(good, 4, 0, 4), {} } }, defaults },
        { "zero height", { { 0, 0, patched(good, 8, 0, 4), {} } }, defaults },
        { "two planes", { { 0, 0, patched(good, 12, 2, 2), {} } }, defaults },
        { "4 bits a pixel", { { 0, 0, patched(good, 14, 4, 2), {} } }, defaults },
        { "run-length compressed", { { 0, 0, patched(good, 16, 1, 4), {} } }, defaults },
        { "300 colours", { { 0, 0, patched(good, 32, 300, 4), {} } }, defaults },
        { "second gauge bad", { { 0, 0, good, {} }, { 40, 0, patched(good, 14, 1, 2), {} } }, defaults },
        { "scale 0", { { 0, 0, good, {} } }, scale_zero },
        { "scale 1000", { { 0, 0, good, {} } }, scale_huge },
        { "negative margin", { { 0, 0, good, {} } }, negative_margin },
        { "panel too wide", { { 0, 0, good, {} }, { 100000, 0, good, {} } }, defaults },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int width = -1, height = -1;
        std::vector<uint8_t> rgb(7, 0xAA);
        std::string error;
        EXPECT_FALSE(render::render(row.gauges, row.options, width, height, rgb, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_TRUE(rgb.empty());
    }
}

TEST(WritePng, WritesThePanelItRendersOverAnOldFile)
{
    const ScratchDir dir;
    const std::filesystem::path path = dir.path() / "panel.png";
    std::ofstream(path) << "an older file";
    const std::vector<render::Gauge> gauges = {
        { 0, 0, clock_face(), { element(45, 14, 90, 26, white, "HELVETICA", "0:12:34") } },
        { 190, 17, readout_face(), { element(0, 0, 32, 16, green, "QUARTZ", "360") } },
    };
    render::Options options;
    options.scale = 2;
    std::string error;
    ASSERT_TRUE(render::write_png(path.string(), gauges, options, error)) << error;
    const Image rendered = must_render(gauges, options);
    Image read;
    ASSERT_TRUE(read_png(path, read));
    EXPECT_EQ(read.width, (222 + 16) * 2);
    EXPECT_EQ(read.height, (50 + 16) * 2);
    EXPECT_EQ(read.width, rendered.width);
    EXPECT_EQ(read.height, rendered.height);
    EXPECT_TRUE(read.rgb == rendered.rgb);
    // Only the finished file remains.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}),
        1);
}

TEST(WritePng, AFailedWriteReportsItAndLeavesNothingBehind)
{
    const ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "taken.png");
    struct Row {
        const char* name;
        std::filesystem::path path;
        Bytes face;
    };
    const Row rows[] = {
        { "missing directory", dir.path() / "missing" / "panel.png", readout_face() },
        { "a directory in the way", dir.path() / "taken.png", readout_face() },
        { "bad face", dir.path() / "panel.png", Bytes(10, 0) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(
            render::write_png(row.path.string(), { { 0, 0, row.face, {} } }, render::Options{}, error));
        EXPECT_FALSE(error.empty());
        // The scratch directory holds only what the test put there.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{ "taken.png" });
    }
}

} // namespace
