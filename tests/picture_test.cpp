/*
 * One picture everywhere: a scenario's snapshot, render and the pictures a scenario expects draw
 * the panel alike, with the elements' image flags unless --no-image-flags asks for the plain
 * picture. Built natively and for Windows from this source.
 */
#include "gaugehost_run.h"
#include "module_fixture.h"
#include "png_read.h"
#include "scratch.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif
#ifndef VELMORA_GAUGEHOST_PROGRAM
#error "VELMORA_GAUGEHOST_PROGRAM must name the built gaugehost"
#endif

namespace fs = std::filesystem;

namespace {

/* `gaugehost test` starts the built gaugehost for each scenario, not this program. */
[[maybe_unused]] const bool scenarios_run_by_gaugehost =
    (gaugehost::set_scenario_program(VELMORA_GAUGEHOST_PROGRAM), true);

using testing_support::Outcome;
using testing_support::Scratch;

std::string source_path(const std::string& relative)
{
    return (fs::path(VELMORA_SOURCE_DIR) / fs::path(relative)).string();
}

Outcome run_cli(const std::vector<std::string>& args)
{
    return testing_support::run_gaugehost(args, testing_support::module_dir());
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

Picture read_picture(const fs::path& path)
{
    Picture picture;
    EXPECT_TRUE(read_png_rgb(path, picture.width, picture.height, picture.rgb)) << path.string();
    return picture;
}

/*
 * The timer's display text box (face pixels 45, 14 to 135, 40) erases what the face draws there,
 * its window's outline too; the plain picture keeps the outline. Counted along the box's top row,
 * on the bare canvas (8 units of margin, enlarged twice).
 */
int black_on_the_text_boxs_top_row(const Picture& picture)
{
    int black = 0;
    const int y = (14 + 8) * 2;
    for (int x = (45 + 8) * 2; x < (135 + 8) * 2; ++x)
        black += (picture.at(x, y)[0] | picture.at(x, y)[1] | picture.at(x, y)[2]) == 0;
    return black;
}

TEST(OnePicture, SnapshotAndRenderDrawTheImageFlagsUnlessAskedNotTo)
{
    const Scratch scratch;
    const std::string timer = "load velmora.timer at 0 0\ntick\nsnapshot " +
                              (scratch.path() / "timer.png").string() + "\n";
    const std::string scenario = scratch.file("timer.panel", timer).string();
    ASSERT_EQ(run_cli({ scenario }).status, 0);
    const int erased = black_on_the_text_boxs_top_row(read_picture(scratch.path() / "timer.png"));
    ASSERT_EQ(run_cli({ "--no-image-flags", scenario }).status, 0);
    const int plain = black_on_the_text_boxs_top_row(read_picture(scratch.path() / "timer.png"));
    EXPECT_EQ(erased, 2 * 90);
    EXPECT_LT(plain, 2 * 90 - 100) << "the plain picture shows the window's outline";

    /* A panel file's window, drawn by render and by a scenario's snapshot at the same scale. */
    const std::string cfg = source_path("examples/panel/panel.cfg");
    for (const bool plain_picture : { false, true }) {
        SCOPED_TRACE(plain_picture ? "plain" : "with the image flags");
        const fs::path rendered = scratch.path() / "render.png", snapped = scratch.path() / "snapshot.png";
        std::vector<std::string> render{ "render", cfg, "--scale", "2", "-o", rendered.string() };
        const std::string window = scratch
                                       .file("window.panel", "panel \"" + cfg + "\"\nset TICK18 100\ncycle\n" +
                                                                 "cycle\nsnapshot \"" + snapped.string() + "\"\n")
                                       .string();
        std::vector<std::string> snapshot{ window };
        if (plain_picture) {
            render.push_back("--no-image-flags");
            snapshot.insert(snapshot.begin(), "--no-image-flags");
        }
        const Outcome drawn = run_cli(render);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const Outcome snap = run_cli(snapshot);
        ASSERT_EQ(snap.status, 0) << snap.err;
        const Picture a = read_picture(rendered), b = read_picture(snapped);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        EXPECT_TRUE(a.rgb == b.rgb) << "render and snapshot draw the window alike";
    }
}

} // namespace
