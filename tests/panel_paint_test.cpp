/*
 * The example panel's background: the committed examples/panel/panel.bmp is the painter's output
 * byte for byte, and every gauge of the example's panel.cfg sits on black.
 */
#include "paint_panel.h"

#include "bitmap.h"
#include "panel_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif

namespace {

// The path is taken from the source tree's root. A file that cannot be opened gives an empty
// string, because iterators on a failed stream are already at its end, so the first test asserts
// that what it read is not empty.
std::string read_file(const std::string& relative)
{
    // Binary mode, since a text read on Windows would turn CR LF into LF and upset the byte
    // comparison.
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST(PanelBackground, CommittedFileIsThePaintersOutput)
{
    const std::string cfg = read_file("examples/panel/panel.cfg");
    const std::string committed = read_file("examples/panel/panel.bmp");
    ASSERT_FALSE(cfg.empty());
    ASSERT_FALSE(committed.empty()) << "missing; repaint with the paint_faces target";
    std::string error;
    const std::vector<uint8_t> painted = paint_example_panel(cfg, error);
    ASSERT_FALSE(painted.empty()) << error;
    // Compared inside EXPECT_TRUE, so a mismatch does not print both files' bytes.
    EXPECT_TRUE(std::string(painted.begin(), painted.end()) == committed)
        << "stale; repaint with the paint_faces target";
}

/* Under each gauge's box, and three pixels around it, the panel is black. */
TEST(PanelBackground, GaugesSitOnBlack)
{
    const std::string cfg = read_file("examples/panel/panel.cfg");
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    ASSERT_TRUE(gaugehost::read_panel_config("panel.cfg", cfg, config, messages));
    ASSERT_EQ(config.windows.size(), 1u);
    std::string error;
    const std::vector<uint8_t> painted = paint_example_panel(cfg, error);
    bitmap::Dib dib;
    ASSERT_TRUE(bitmap::parse_file(painted, dib, error)) << error;
    EXPECT_EQ(dib.width, example_panel_width);
    EXPECT_EQ(dib.height, example_panel_height);
    EXPECT_EQ(dib.bits_per_pixel, 24);
    std::vector<uint8_t> row(size_t(dib.width) * 3);
    int black = 0, lit = 0;
    for (int y = 0; y < dib.height; ++y) {
        bitmap::row_rgb(dib, y, row.data());
        for (int x = 0; x < dib.width; ++x) {
            const uint8_t* p = row.data() + size_t(x) * 3;
            const bool is_black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            bool under = false;
            for (const gaugehost::ConfigGauge& gauge : config.windows[0].gauges) {
                /* The faces are 180 by 50 and 32 by 16: the lines' widths give the heights. */
                const int width = gauge.width ? gauge.width : 32;
                // With neither size given, the box is 32 by 16.
                const int height = gauge.height ? gauge.height : width / 2;
                // The upper bounds are exclusive: a gauge at x 10 and 32 wide covers columns 7 to
                // 44. A pixel near two gauges still counts once.
                under = under || (x >= gauge.x - 3 && x < gauge.x + width + 3 && y >= gauge.y - 3 &&
                                  y < gauge.y + height + 3);
            }
            if (under) {
                black += is_black;
                EXPECT_TRUE(is_black) << "at " << x << ", " << y;
            } else {
                lit += !is_black;
            }
            // Stops at the first failure, a wrong size above included, instead of reporting pixel
            // after pixel.
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(black, 0);
    // Every pixel under a gauge was black to get here, so black counts that whole area. The sum
    // holds only if each remaining pixel was lit.
    EXPECT_EQ(lit, dib.width * dib.height - black) << "the panel is black only under the gauges";
}

} // namespace
