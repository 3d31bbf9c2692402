// Tests of the face painter: the committed face bitmaps are its output byte
// for byte, their headers and the read-out's colour table are exact, and the
// timer face has its stated colours in its stated boxes, with the shaded
// buttons, the corner greys and the labels checked within their ranges.
#include "paint_face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif

namespace {

// Reads the whole file into memory. A file that cannot be opened gives an empty vector rather than
// an error, so the caller has to check for that itself.
std::vector<uint8_t> read_file(const std::string& path)
{
    // Binary mode matters on Windows, where text mode would turn CR LF pairs into LF and shift the
    // bytes being compared.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Bitmap headers are little-endian whatever the host is, so the value is put together byte by
// byte: 0x42 then 0x4D gives 0x4D42. at() throws past the end, so a bitmap cut short fails the
// test instead of reading stray memory.
uint32_t le16(const std::vector<uint8_t>& b, std::size_t at)
{
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8);
}

// The low half comes first. le16 returns an unsigned value, so moving the high half up 16 bits
// cannot overflow a signed int.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

// Channels are ints rather than bytes so that the tests can subtract and sum them without
// wrapping. The defaulted comparison also supplies the != used below.
struct rgb {
    int r;
    int g;
    int b;
    bool operator==(const rgb&) const = default;
};

// GoogleTest finds this through the argument's namespace and uses it to print a colour in a failed
// EXPECT_EQ.
std::ostream& operator<<(std::ostream& os, const rgb& c)
{
    return os << "RGB(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr rgb grey(int level)
{
    return { .r = level, .g = level, .b = level };
}

// Pixel of a 24-bit bitmap, x to the right and y down from the top left,
// located through the file's own header fields.
rgb pixel(const std::vector<uint8_t>& bmp, int x, int y)
{
    // Width, height and, below, the start of the pixels come from the header, so a wrong header
    // field also shows up as wrong pixels. HeaderFields checks the same fields against fixed
    // numbers.
    const uint32_t width = le32(bmp, 18);
    const uint32_t height = le32(bmp, 22);
    // Rows are padded to a multiple of 4 bytes. For the timer face 180 * 3 = 540 is one already,
    // and (540 + 3) / 4 * 4 leaves it at 540.
    const uint32_t stride = (width * 3 + 3) / 4 * 4;
    // Rows are stored bottom-up, so y is turned over: (0, 0) of the timer face is the first pixel
    // of the last stored row, at 54 + 49 * 540 = 26514.
    const std::size_t at =
        le32(bmp, 10) + (height - 1 - static_cast<uint32_t>(y)) * stride + static_cast<uint32_t>(x) * 3;
    // The bytes of a pixel are stored blue, green, red.
    return { .r = bmp.at(at + 2), .g = bmp.at(at + 1), .b = bmp.at(at) };
}

std::string position(int x, int y)
{
    std::ostringstream os;
    os << "(" << x << ", " << y << ")";
    return os.str();
}

// Both bounds are inclusive, and the three channels must be exactly equal: a grey with one channel
// off by one is refused.
bool is_neutral_grey(rgb c, int lowest, int highest)
{
    return c.r == c.g && c.g == c.b && c.r >= lowest && c.r <= highest;
}

// Red must lead both other channels by 16, so no grey passes, the fill included. Both ends of the
// button shading do: (179, 138, 147) leads by 32 and (86, 20, 34) by 52.
bool is_reddish(rgb c)
{
    return c.r >= c.g + 16 && c.r >= c.b + 16;
}

// These bound the loops over the whole face; HeaderFields checks the painted bitmap for the same
// 180 by 50.
constexpr int face_width = 180;
constexpr int face_height = 50;
constexpr rgb fill = grey(25);
constexpr rgb white = grey(255);

// Both corners belong to the box, so { 12, 17, 27, 32 } is 16 by 16 pixels. Loops over a box have
// to run to x1 and y1 inclusive.
struct box {
    int x0;
    int y0;
    int x1;
    int y1;
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Painted once, on first use, and shared by the tests that look up thousands of pixels. The bytes
// are const, so no test can disturb another.
const std::vector<uint8_t>& timer_face()
{
    static const std::vector<uint8_t> bytes = paint_timer_face();
    return bytes;
}

TEST(FaceFiles, CommittedFilesAreThePaintersOutput)
{
    struct row {
        const char* path;
        std::vector<uint8_t> painted;
    };
    // Each path starts with a slash because it is appended directly to VELMORA_SOURCE_DIR.
    const row rows[] = {
        { .path = "/timer/timer_face.bmp", .painted = paint_timer_face() },
        { .path = "/readouts/readout_face.bmp", .painted = paint_readout_face() },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        // The empty check comes before the comparison so that a missing file is told apart from a
        // stale one. Being an ASSERT, it ends the test, and the rows after it are not looked at.
        const std::vector<uint8_t> committed = read_file(std::string(VELMORA_SOURCE_DIR) + r.path);
        ASSERT_FALSE(committed.empty()) << "missing; repaint with paint_face";
        // Comparing inside EXPECT_TRUE keeps a failure to this short message, where EXPECT_EQ
        // would print the contents of both vectors.
        EXPECT_TRUE(committed == r.painted) << "stale; repaint with paint_face";
    }
}

// Expected values follow from the bitmap formats: 14 + 40 header bytes, a
// 4-byte entry per colour, rows of width * bytes per pixel padded to 4.
TEST(FaceFiles, HeaderFields)
{
    // One header field with its expected value in each bitmap. The offset counts from the start of
    // the file, and size is in bytes, 2 or 4.
    struct field {
        const char* name;
        std::size_t offset;
        int size;
        uint32_t timer;
        uint32_t readout;
    };
    // The sums show where the sizes come from. The timer face has 54 header bytes and 540 * 50 =
    // 27000 of pixels; the read-out has 54 + 256 * 4 = 1078 before its pixels and 32 * 16 = 512 of
    // them.
    const field fields[] = {
        { .name = "bfType 'BM'", .offset = 0, .size = 2, .timer = 0x4D42, .readout = 0x4D42 },
        { .name = "bfSize", .offset = 2, .size = 4, .timer = 54 + 27000, .readout = 1078 + 512 },
        { .name = "bfReserved1", .offset = 6, .size = 2, .timer = 0, .readout = 0 },
        { .name = "bfReserved2", .offset = 8, .size = 2, .timer = 0, .readout = 0 },
        { .name = "bfOffBits", .offset = 10, .size = 4, .timer = 54, .readout = 54 + 1024 },
        { .name = "biSize", .offset = 14, .size = 4, .timer = 40, .readout = 40 },
        { .name = "biWidth", .offset = 18, .size = 4, .timer = 180, .readout = 32 },
        { .name = "biHeight (positive: bottom-up)", .offset = 22, .size = 4, .timer = 50, .readout = 16 },
        { .name = "biPlanes", .offset = 26, .size = 2, .timer = 1, .readout = 1 },
        { .name = "biBitCount", .offset = 28, .size = 2, .timer = 24, .readout = 8 },
        { .name = "biCompression BI_RGB", .offset = 30, .size = 4, .timer = 0, .readout = 0 },
        { .name = "biSizeImage", .offset = 34, .size = 4, .timer = 540 * 50, .readout = 32 * 16 },
        { .name = "biXPelsPerMeter", .offset = 38, .size = 4, .timer = 2834, .readout = 0 },
        { .name = "biYPelsPerMeter", .offset = 42, .size = 4, .timer = 2834, .readout = 0 },
        { .name = "biClrUsed", .offset = 46, .size = 4, .timer = 0, .readout = 256 },
        { .name = "biClrImportant", .offset = 50, .size = 4, .timer = 0, .readout = 256 },
    };
    const std::vector<uint8_t> readout = paint_readout_face();
    // Sizes are asserted first, so a bitmap of the wrong length stops here with a plain message
    // instead of an exception from at() in the loop.
    ASSERT_EQ(timer_face().size(), 27054u);
    ASSERT_EQ(readout.size(), 1590u);
    for (const field& f : fields) {
        SCOPED_TRACE(f.name);
        // Any size other than 2 is read as four bytes, so a new row must use one of the two.
        const auto read = [&](const std::vector<uint8_t>& b) {
            return f.size == 2 ? le16(b, f.offset) : le32(b, f.offset);
        };
        EXPECT_EQ(read(timer_face()), f.timer) << "timer face";
        EXPECT_EQ(read(readout), f.readout) << "read-out face";
    }
}

TEST(ReadoutFace, ColourTableIsTheSixLevelCubeThenBlack)
{
    const std::vector<uint8_t> bmp = paint_readout_face();
    // The loop below indexes with [], which does not check bounds, so the length has to be settled
    // first.
    ASSERT_EQ(bmp.size(), 1590u);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        // The table follows the 54 header bytes, four bytes an entry in the order blue, green,
        // red, reserved.
        const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);
        // Six levels in three channels make 6 * 6 * 6 = 216 entries; 216 to 255 must be black.
        const bool cube = i < 216;
        // The index is 36 * green + 6 * red + blue, each a level from 0 to 5, and a level times 51
        // gives 0 to 255. Green, not red, changes slowest: entry 30 has red level 5 and the others
        // 0.
        EXPECT_EQ(bmp[at + 0], cube ? 51 * (i % 6) : 0) << "blue";
        EXPECT_EQ(bmp[at + 1], cube ? 51 * (i / 36) : 0) << "green";
        EXPECT_EQ(bmp[at + 2], cube ? 51 * (i / 6 % 6) : 0) << "red";
        EXPECT_EQ(bmp[at + 3], 0) << "reserved";
    }
    // Spot checks of the formula against hand-worked entries.
    EXPECT_EQ(le32(bmp, 54 + 4 * 0), 0x00000000u);   // black
    // Blue is the lowest byte of an entry, so le32 reads it as 0x00RRGGBB.
    EXPECT_EQ(le32(bmp, 54 + 4 * 5), 0x000000FFu);   // blue 255
    EXPECT_EQ(le32(bmp, 54 + 4 * 30), 0x00FF0000u);  // red 255
    EXPECT_EQ(le32(bmp, 54 + 4 * 180), 0x0000FF00u); // green 255
    EXPECT_EQ(le32(bmp, 54 + 4 * 215), 0x00FFFFFFu); // white
}

TEST(ReadoutFace, EveryPixelIsIndexZero)
{
    const std::vector<uint8_t> bmp = paint_readout_face();
    ASSERT_EQ(bmp.size(), 1078u + 512u);
    // The pixels start after the colour table, and a row of 32 one-byte pixels needs no padding,
    // so each byte checked here is a pixel. Index 0 is the table's first entry, black.
    for (std::size_t i = 1078; i < bmp.size(); ++i)
        ASSERT_EQ(bmp[i], 0) << "pixel byte " << i - 1078;
}

// The stated parts of the timer face as layers, later ones over earlier
// ones. A layer without a colour marks a shaded or tinted part that is left
// to the tests further down.
struct layer {
    const char* name;
    box area;
    // True if the layer is only the one-pixel edge of its area; false if it fills the area.
    bool outline;
    std::optional<rgb> colour;
};

// Order decides the result. The fill comes first and covers the whole face, so every pixel has a
// layer; corners follow the outlines they interrupt, and the uncoloured parts come last so that
// they exempt their pixels from the exact check. A new part must go after whatever it is painted
// over.
const layer timer_layers[] = {
    { .name = "fill", .area = { 0, 0, 179, 49 }, .outline = false, .colour = fill },
    { .name = "border", .area = { 0, 0, 179, 49 }, .outline = true, .colour = grey(8) },
    { .name = "border corner", .area = { 0, 0, 0, 0 }, .outline = false, .colour = grey(100) },
    { .name = "border corner", .area = { 179, 0, 179, 0 }, .outline = false, .colour = grey(100) },
    { .name = "border corner", .area = { 0, 49, 0, 49 }, .outline = false, .colour = grey(100) },
    { .name = "border corner", .area = { 179, 49, 179, 49 }, .outline = false, .colour = grey(100) },
    { .name = "inner outline", .area = { 1, 1, 178, 48 }, .outline = true, .colour = grey(100) },
    { .name = "window outer outline", .area = { 39, 12, 140, 39 }, .outline = true, .colour = grey(160) },
    { .name = "window inner outline", .area = { 40, 13, 139, 38 }, .outline = true, .colour = grey(128) },
    { .name = "well", .area = { 41, 14, 138, 37 }, .outline = false, .colour = grey(8) },
    { .name = "window corner", .area = { 39, 12, 39, 12 }, .outline = false, .colour = {} },
    { .name = "window corner", .area = { 140, 12, 140, 12 }, .outline = false, .colour = {} },
    { .name = "window corner", .area = { 39, 39, 39, 39 }, .outline = false, .colour = {} },
    { .name = "window corner", .area = { 140, 39, 140, 39 }, .outline = false, .colour = {} },
    { .name = "window corner", .area = { 40, 13, 40, 13 }, .outline = false, .colour = {} },
    { .name = "window corner", .area = { 139, 13, 139, 13 }, .outline = false, .colour = {} },
    { .name = "window corner", .area = { 40, 38, 40, 38 }, .outline = false, .colour = {} },
    { .name = "window corner", .area = { 139, 38, 139, 38 }, .outline = false, .colour = {} },
    { .name = "glint", .area = { 138, 9, 143, 11 }, .outline = false, .colour = {} },
    { .name = "glint", .area = { 141, 9, 143, 14 }, .outline = false, .colour = {} },
    { .name = "RST button", .area = { 12, 17, 27, 32 }, .outline = false, .colour = {} },
    { .name = "ST/SP button", .area = { 152, 17, 167, 32 }, .outline = false, .colour = {} },
    { .name = "RST label", .area = { 12, 8, 27, 14 }, .outline = false, .colour = {} },
    { .name = "ST/SP label", .area = { 148, 8, 172, 14 }, .outline = false, .colour = {} },
};

// Goes through all the layers without stopping, so the last match wins. The pixel must be on the
// face: only there does the fill layer ensure that something is found.
const layer& top_layer(int x, int y)
{
    const layer* found = nullptr;
    for (const layer& l : timer_layers) {
        const box& a = l.area;
        // True along the full lines through the area's sides, even beyond its corners, so it
        // counts only together with contains(). Pixel (1, 0) is on the inner outline's left line
        // but outside its area, and stays border.
        const bool on_edge = x == a.x0 || x == a.x1 || y == a.y0 || y == a.y1;
        if (a.contains(x, y) && (!l.outline || on_edge))
            found = &l;
    }
    return *found;
}

TEST(TimerFace, StatedColoursInTheirBoxes)
{
    std::ostringstream wrong;
    int count = 0;
    for (int y = 0; y < face_height; ++y) {
        for (int x = 0; x < face_width; ++x) {
            const layer& l = top_layer(x, y);
            const rgb got = pixel(timer_face(), x, y);
            // The order of the conditions matters: pixels without a stated colour are skipped
            // before the optional is read, and count rises only on a mismatch. It goes on rising
            // after 20, so the message stays short while the total stays right.
            if (l.colour && got != *l.colour && ++count <= 20)
                wrong << "  " << position(x, y) << " " << l.name << ": " << got << ", expected " << *l.colour
                      << "\n";
        }
    }
    EXPECT_EQ(count, 0) << wrong.str();
}

// The outlines' corner pixels are their own colour or a slightly different
// grey, and a few of them are tinted.
TEST(TimerFace, WindowCornersAreNearGreys)
{
    struct corner_set {
        box outline;
        rgb colour;
    };
    const corner_set sets[] = {
        { .outline = { 39, 12, 140, 39 }, .colour = grey(160) },
        { .outline = { 40, 13, 139, 38 }, .colour = grey(128) },
    };
    int tinted = 0;
    for (const corner_set& s : sets) {
        // Visits the four corners of each outline, eight pixels in all, which
        // StatedColoursInTheirBoxes leaves out.
        for (const int x : { s.outline.x0, s.outline.x1 }) {
            for (const int y : { s.outline.y0, s.outline.y1 }) {
                SCOPED_TRACE("corner " + position(x, y));
                const rgb got = pixel(timer_face(), x, y);
                // A corner in its outline's own colour is fine and is not counted below.
                if (got == s.colour)
                    continue;
                EXPECT_TRUE(is_neutral_grey(got, 134, 151)) << got;
                ++tinted;
            }
        }
    }
    // At least two of the eight corners must differ from their outline, so a face with plain
    // square corners fails.
    EXPECT_GE(tinted, 2);
}

// Just outside the window's top right corner (140, 12) sit exactly four
// darker greys; the rest of that neighbourhood is plain fill.
TEST(TimerFace, FourDarkGreysOutsideTheTopRightCorner)
{
    // The window with its outer outline. Its pixels are skipped here because other tests cover
    // them.
    const box outer = { 39, 12, 140, 39 };
    int greys = 0;
    // A 9 by 9 square centred on the corner pixel (140, 12).
    for (int y = 8; y <= 16; ++y) {
        for (int x = 136; x <= 144; ++x) {
            if (outer.contains(x, y))
                continue;
            SCOPED_TRACE(position(x, y));
            const rgb got = pixel(timer_face(), x, y);
            if (got == fill)
                continue;
            EXPECT_TRUE(is_neutral_grey(got, 33, 71)) << got;
            // Steps across plus steps down from the corner: (143, 11) is 3 + 1 = 4 away and
            // passes, (143, 10) is 5 away and fails.
            EXPECT_LE(std::abs(x - 140) + std::abs(y - 12), 4) << "not next to the corner";
            ++greys;
        }
    }
    EXPECT_EQ(greys, 4);
}

// Pixel classes of a disc 16 pixels across with its top left pixel at
// (left, top), from the pixel square's nearest and farthest points.
enum class coverage { outside, rim, inside };

// In doubled units the radius is 16, hence the 256. With left 12 and top 17 the centre is (40,
// 50). In row 24, pixel 12 has its far corner at 16² + 2² = 260 and its near point at 14² = 196,
// so it is rim; pixel 13 has its far corner at 14² + 2² = 200 and is inside.
coverage disc_coverage(int left, int top, int x, int y)
{
    // Doubled coordinates keep the centre (left + 8, top + 8) and the pixel
    // corners on whole numbers.
    const int cx = 2 * left + 16, cy = 2 * top + 16;
    const int far_x = std::max(std::abs(2 * x - cx), std::abs(2 * x + 2 - cx));
    const int far_y = std::max(std::abs(2 * y - cy), std::abs(2 * y + 2 - cy));
    // The distance to the pixel's nearer side, or 0 if the pixel reaches the centre line.
    const int near_x = std::max({ 0, 2 * x - cx, cx - 2 * x - 2 });
    const int near_y = std::max({ 0, 2 * y - cy, cy - 2 * y - 2 });
    if (far_x * far_x + far_y * far_y <= 256)
        return coverage::inside;
    if (near_x * near_x + near_y * near_y >= 256)
        return coverage::outside;
    return coverage::rim;
}

// The top left pixel of the button's 16 by 16 square, as disc_coverage expects it.
struct button {
    const char* name;
    int left;
    int top;
};

const button buttons[] = {
    { .name = "RST", .left = 12, .top = 17 },
    { .name = "ST/SP", .left = 152, .top = 17 },
};

TEST(TimerFace, RedOnlyOnTheButtonDiscs)
{
    // The same squares as the button layers in timer_layers; the three places have to be changed
    // together if a button moves.
    const box squares[] = { { 12, 17, 27, 32 }, { 152, 17, 167, 32 } };
    for (int y = 0; y < face_height; ++y) {
        for (int x = 0; x < face_width; ++x) {
            const rgb got = pixel(timer_face(), x, y);
            // This pass only rules out red elsewhere on the face. Where red must appear within the
            // squares is checked by the second loop.
            if (is_reddish(got)) {
                EXPECT_TRUE(squares[0].contains(x, y) || squares[1].contains(x, y))
                    << "reddish " << got << " at " << position(x, y);
            }
        }
    }
    for (const button& b : buttons) {
        SCOPED_TRACE(b.name);
        for (int y = b.top; y < b.top + 16; ++y) {
            for (int x = b.left; x < b.left + 16; ++x) {
                const rgb got = pixel(timer_face(), x, y);
                switch (disc_coverage(b.left, b.top, x, y)) {
                case coverage::inside: EXPECT_TRUE(is_reddish(got)) << got << " at " << position(x, y); break;
                // Exactly the fill, not merely close to it, so the blended edge may not spill past
                // the circle.
                case coverage::outside: EXPECT_EQ(got, fill) << "at " << position(x, y); break;
                // Pixels the circle cuts through are a blend of disc and fill, so no single colour
                // is expected; ButtonShading checks their average.
                case coverage::rim: break;
                }
            }
        }
    }
}

TEST(TimerFace, ButtonsAreIdentical)
{
    // The right button lies 152 - 12 = 140 pixels to the right of the left one, in the same rows.
    for (int y = 17; y <= 32; ++y)
        for (int x = 12; x <= 27; ++x)
            ASSERT_EQ(pixel(timer_face(), x, y), pixel(timer_face(), x + 140, y)) << "at " << position(x, y);
}

// Highlight about RGB (179, 138, 147) at the upper left, dark red about
// RGB (86, 20, 34) at the lower right, about RGB (121, 50, 64) on average
// over the pixels whose centres lie on the disc, and an edge blended into
// the fill.
TEST(TimerFace, ButtonShading)
{
    const auto near = [](rgb got, rgb want, int tolerance) {
        return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
               std::abs(got.b - want.b) <= tolerance;
    };
    // The plain sum of the channels, 0 to 765, not a perceived brightness.
    const auto brightness = [](rgb c) { return c.r + c.g + c.b; };
    for (const button& b : buttons) {
        SCOPED_TRACE(b.name);
        const int cx = 2 * b.left + 16, cy = 2 * b.top + 16;
        int sum[3] = {}, on_disc = 0;
        long upper_left = 0, lower_right = 0, rim_red = 0, inside_red = 0;
        int upper_left_n = 0, lower_right_n = 0, rim_n = 0, inside_n = 0;
        // Started at the opposite extremes so that the first inside pixel that is neither black
        // nor white replaces both.
        rgb brightest = grey(0), darkest = grey(255);
        int brightest_diag = 0, darkest_diag = 0;
        for (int y = b.top; y < b.top + 16; ++y) {
            for (int x = b.left; x < b.left + 16; ++x) {
                const rgb got = pixel(timer_face(), x, y);
                // The offset of the pixel's centre from the disc's centre, in doubled units. Pixel
                // centres fall on odd numbers, so neither offset is ever 0, though their sum can
                // be.
                const int dx = 2 * x + 1 - cx, dy = 2 * y + 1 - cy;
                // Chosen by pixel centre, so this set also takes in part of the rim. It is wider
                // than the inside pixels used for the extremes below.
                if (dx * dx + dy * dy < 256) {
                    sum[0] += got.r, sum[1] += got.g, sum[2] += got.b;
                    ++on_disc;
                }
                const coverage cov = disc_coverage(b.left, b.top, x, y);
                if (cov == coverage::rim) {
                    rim_red += got.r;
                    ++rim_n;
                }
                // Rim pixels are mixed with the dark fill and would distort the halves and the
                // darkest colour, so they stop here.
                if (cov != coverage::inside)
                    continue;
                inside_red += got.r;
                ++inside_n;
                // dx + dy < 0 is the upper left half of the disc.
                if (dx + dy < 0) {
                    upper_left += brightness(got);
                    ++upper_left_n;
                } else if (dx + dy > 0) {
                    // Pixels on the diagonal itself, where dx + dy is 0, count in neither half.
                    lower_right += brightness(got);
                    ++lower_right_n;
                }
                // On a tie the first pixel in reading order is kept, and its diagonal offset with
                // it.
                if (brightness(got) > brightness(brightest))
                    brightest = got, brightest_diag = dx + dy;
                if (brightness(got) < brightness(darkest))
                    darkest = got, darkest_diag = dx + dy;
            }
        }
        // A disc of radius 8 covers about 201 pixels. The bound catches a broken selection and
        // keeps the divisions below away from zero.
        ASSERT_GT(on_disc, 150);
        // Adding half the divisor rounds to the nearest whole number: a sum of 1217 over 10 pixels
        // gives 122, where plain division would give 121.
        const rgb average = { .r = (sum[0] + on_disc / 2) / on_disc,
                              .g = (sum[1] + on_disc / 2) / on_disc,
                              .b = (sum[2] + on_disc / 2) / on_disc };
        EXPECT_TRUE(near(average, { .r = 121, .g = 50, .b = 64 }, 3)) << "average " << average;

        // The margin is in summed channels, so 100 is roughly 33 levels per channel.
        EXPECT_GT(upper_left / upper_left_n, lower_right / lower_right_n + 100);
        EXPECT_TRUE(near(brightest, { .r = 179, .g = 138, .b = 147 }, 6)) << brightest;
        EXPECT_LT(brightest_diag, 0) << "highlight not in the upper left";
        EXPECT_TRUE(near(darkest, { .r = 86, .g = 20, .b = 34 }, 6)) << darkest;
        EXPECT_GT(darkest_diag, 0) << "dark red not in the lower right";

        // Must come before the divisions by rim_n.
        ASSERT_GT(rim_n, 0);
        // The two checks together place the rim's average red strictly between the fill's 25 and
        // the disc's own average.
        EXPECT_GT(rim_red / rim_n, fill.r);
        EXPECT_LT(rim_red / rim_n, inside_red / inside_n) << "edge not blended into the fill";
    }
}

struct label {
    const char* name;
    box area;
    // How many separate runs of inked columns the label must show, the slash included.
    int glyphs;
    int slash; // index of the slash among the glyphs, or -1
    // The left edge of the button the label belongs to, used to check the centring.
    int button_left;
};

const label labels[] = {
    { .name = "RST", .area = { 12, 8, 27, 14 }, .glyphs = 3, .slash = -1, .button_left = 12 },
    { .name = "ST/SP", .area = { 148, 8, 172, 14 }, .glyphs = 5, .slash = 2, .button_left = 152 },
};

TEST(TimerFace, WhiteOnlyInTheLabelBoxes)
{
    for (int y = 0; y < face_height; ++y) {
        for (int x = 0; x < face_width; ++x) {
            const rgb got = pixel(timer_face(), x, y);
            // These boxes repeat the label layers of timer_layers, which leave the same pixels out
            // of the colour check.
            const bool in_label = labels[0].area.contains(x, y) || labels[1].area.contains(x, y);
            if (in_label) {
                EXPECT_TRUE(got == white || got == fill)
                    << got << " at " << position(x, y) << ": strokes are solid white";
            } else {
                EXPECT_NE(got, white) << "at " << position(x, y);
            }
        }
    }
}

// Glyphs are found as runs of columns holding ink; each is a capital of the
// 5 by 7 font, so at most 5 wide and reaching from row 8 to row 14.
TEST(TimerFace, LabelGlyphs)
{
    for (const label& l : labels) {
        SCOPED_TRACE(l.name);
        // The bounding box of one glyph's ink, all four sides inclusive.
        struct run {
            int x0;
            int x1;
            int top;
            int bottom;
        };
        std::vector<run> runs;
        bool in_run = false;
        // Runs one column past the box. The inner loop reads no pixel there, so that column counts
        // as blank.
        for (int x = l.area.x0; x <= l.area.x1 + 1; ++x) {
            int top = -1, bottom = -1;
            for (int y = l.area.y0; x <= l.area.x1 && y <= l.area.y1; ++y) {
                if (pixel(timer_face(), x, y) == white) {
                    // Rows are scanned downwards, so top keeps the first white row and bottom ends
                    // on the last; -1 means the column has no ink.
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
            // A blank column ends the current glyph. Two glyphs that touched would therefore count
            // as one and fail the count below.
            if (top < 0) {
                in_run = false;
                continue;
            }
            if (!in_run)
                runs.push_back({ .x0 = x, .x1 = x, .top = top, .bottom = bottom });
            // Taken afresh for each column, since push_back may move the runs already stored.
            run& r = runs.back();
            r.x1 = x;
            r.top = std::min(r.top, top);
            r.bottom = std::max(r.bottom, bottom);
            in_run = true;
        }
        // Ends the test on a wrong count, so the slash index and the front() and back() below
        // refer to real glyphs.
        ASSERT_EQ(static_cast<int>(runs.size()), l.glyphs);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE("glyph " + std::to_string(i));
            const run& r = runs[i];
            EXPECT_EQ(r.top, 8);
            EXPECT_EQ(r.bottom, 14);
            EXPECT_LE(r.x1 - r.x0 + 1, 5);
            // An index is never -1, so a label without a slash skips this check.
            if (static_cast<int>(i) == l.slash) {
                EXPECT_EQ(r.x1 - r.x0 + 1, 3) << "slash width";
            }
        }
        // Centred over the button: the ink's middle within a pixel of the
        // button's middle (doubled coordinates).
        const int ink_middle = runs.front().x0 + runs.back().x1 + 1;
        // Ink filling the whole ST/SP box has its middle at 148 + 172 + 1 = 321, against 2 * 152 +
        // 16 = 320 for the button: 1 apart, half a pixel.
        EXPECT_LE(std::abs(ink_middle - (2 * l.button_left + 16)), 2);
    }
}

} // namespace
