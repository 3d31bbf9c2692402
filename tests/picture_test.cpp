/*
 * One picture everywhere: a scenario's snapshot, render and the pictures a scenario expects draw
 * the panel alike, with the elements' image flags unless --no-image-flags asks for the plain
 * picture. Built natively and for Windows from this source.
 */
#include "gaugehost_run.h"
#include "module_fixture.h"
#include "picture.h"
#include "png_read.h"
#include "render.h"
#include "scenario.h"
#include "scratch.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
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
                              gaugehost::scenario_word((scratch.path() / "timer.png").string()) + "\n";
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
        /* Paths written as gaugehost writes a scenario's words, so a Windows path's backslashes read back. */
        const std::string window =
            scratch
                .file("window.panel", "panel " + gaugehost::scenario_word(cfg) +
                                          "\nset TICK18 100\ncycle\ncycle\n" + "snapshot " +
                                          gaugehost::scenario_word(snapped.string()) + "\n")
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

/* ---- pictures as expectations ---- */

using testing_support::read_bytes;
using testing_support::read_text;

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/* A picture encoded as gaugehost writes its own, so marked as drawn by this build. */
void write_picture(const fs::path& path, const Picture& picture)
{
    render::Image image{ .width = picture.width, .height = picture.height, .rgb = picture.rgb };
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(render::encode_png(image, png, error)) << error;
    write_bytes(path, png);
}

uint32_t crc32(const uint8_t* bytes, size_t size)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

/* The same PNG with its mark naming the other build's rasteriser, its checksum made anew. */
std::vector<uint8_t> marked_by_the_other_build(const std::vector<uint8_t>& png)
{
    const std::string keyword(render::texts_keyword, sizeof render::texts_keyword);
    const std::string other = std::string(render::text_rasteriser()) == "GDI" ? "FreeType" : "GDI";
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length =
            size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "tEXt", 4) == 0 &&
            std::memcmp(&png[at + 8], keyword.data(), keyword.size()) == 0) {
            std::vector<uint8_t> chunk = {
                0, 0, 0, uint8_t(keyword.size() + other.size()), 't', 'E', 'X', 't'
            };
            chunk.insert(chunk.end(), keyword.begin(), keyword.end());
            chunk.insert(chunk.end(), other.begin(), other.end());
            const uint32_t crc = crc32(chunk.data() + 4, chunk.size() - 4);
            for (int shift = 24; shift >= 0; shift -= 8)
                chunk.push_back(uint8_t(crc >> shift));
            std::vector<uint8_t> out(png.begin(), png.begin() + std::ptrdiff_t(at));
            out.insert(out.end(), chunk.begin(), chunk.end());
            out.insert(out.end(), png.begin() + std::ptrdiff_t(at + 12 + length), png.end());
            return out;
        }
        at += 12 + length;
    }
    ADD_FAILURE() << "the picture has no mark of its build";
    return png;
}

/* The started timer at 10:00:SS, its picture expected beside the scenario. */
std::string timer_scenario(int second, const std::string& picture_line = "expect-picture pictures/timer.png")
{
    return "load velmora.timer at 0 0\nset CLOCK_HOUR 10\nclick velmora.timer 160 24\nset CLOCK_SECOND " +
           std::to_string(second) + "\ntick\n" + picture_line + "\n";
}

/* The timer's text box on the bare canvas, in picture pixels: face 45, 14 to 135, 40, 8 units of
 * margin, enlarged twice. */
bool inside_the_text_box(const render::Rect& box)
{
    return box.left >= (45 + 8) * 2 && box.right <= (135 + 8) * 2 && box.top >= (14 + 8) * 2 &&
           box.bottom <= (40 + 8) * 2;
}

/* "LEFT,TOP to RIGHT,BOTTOM" as the failure says it, read back. */
render::Rect box_of(const std::string& line)
{
    render::Rect box;
    const size_t at = line.find("(box ");
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "(box %d,%d to %d,%d)", &box.left, &box.top,
                                               &box.right, &box.bottom) != 4)
        ADD_FAILURE() << "no box in " << line;
    return { .left = box.left, .top = box.top, .right = box.right + 1, .bottom = box.bottom + 1 };
}

/*
 * Each planted change fails with the diff written beside the golden and the drawn picture as it
 * is, and a golden from the other build leaves the texts out: a face pixel changed (outside every
 * text box, so it counts in either build), the count shown another second (a text changed), the
 * text box not erased (--no-image-flags against a golden drawn with the flags).
 */
TEST(ExpectPicture, EachPlantedChangeFailsWithItsDiffAndOtherBuildsSkipTheTexts)
{
    const Scratch scratch;
    fs::create_directories(scratch.path() / "pictures");
    const std::string scenario = scratch.file("t.panel", timer_scenario(9)).string();
    const std::string pictures = fs::path(scenario).parent_path().string() + "/pictures/";
    const fs::path golden = scratch.path() / "pictures" / "timer.png";
    const fs::path actual = scratch.path() / "pictures" / "timer.actual.png";
    const fs::path diff = scratch.path() / "pictures" / "timer.diff.png";
    const Outcome made = run_cli({ "--update-pictures", scenario });
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_EQ(made.out, scenario + ":6: wrote " + gaugehost::quote(pictures + "timer.png") +
                            " (it was missing)\n1 passed, 0 failed\n");
    const std::vector<uint8_t> drawn_png = read_bytes(golden);
    const Picture drawn = read_picture(golden);

    Picture face_changed = drawn;
    uint8_t* pixel = face_changed.rgb.data() + (size_t(20) * drawn.width + 20) * 3;
    pixel[0] ^= 0xFF;
    pixel[1] ^= 0x80;

    enum class Golden { drawn, face_changed };
    const struct {
        int line;
        Golden golden;
        bool other_build;
        int second;
        const char* option;
        const char* tolerance;
        bool passes;
        const char* differs; /* the failure's words, up to its box */
        bool in_text_box;    /* the differing pixels lie in the text box */
    } rows[] = {
        { __LINE__, Golden::drawn, false, 9, nullptr, "", true, "", false },
        { __LINE__, Golden::face_changed, false, 9, nullptr, "", false,
          "picture differs in 1 pixel (box 20,20 to 20,20)", false },
        { __LINE__, Golden::face_changed, false, 9, nullptr, " tolerance 1", true, "", false },
        { __LINE__, Golden::drawn, false, 7, nullptr, "", false, "picture differs in ", true },
        { __LINE__, Golden::drawn, false, 9, "--no-image-flags", "", false, "picture differs in ", true },
        { __LINE__, Golden::drawn, true, 7, nullptr, "", true, "", false },
        { __LINE__, Golden::face_changed, true, 7, nullptr, "", false,
          "picture differs in 1 pixel outside the text boxes (box 20,20 to 20,20)", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        fs::remove(actual);
        fs::remove(diff);
        if (row.golden == Golden::face_changed)
            write_picture(golden, face_changed);
        else
            write_bytes(golden, drawn_png);
        if (row.other_build)
            write_bytes(golden, marked_by_the_other_build(read_bytes(golden)));
        const std::vector<uint8_t> golden_before = read_bytes(golden);
        scratch.file("t.panel", timer_scenario(row.second, std::string("expect-picture pictures/timer.png") +
                                                               row.tolerance));
        std::vector<std::string> args{ scenario };
        if (row.option)
            args.insert(args.begin(), row.option);
        const Outcome run = run_cli(args);
        EXPECT_EQ(read_bytes(golden), golden_before)
            << "a run without --update-pictures leaves the golden as it was";
        if (row.passes) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(run.out, "1 passed, 0 failed\n");
            EXPECT_FALSE(fs::exists(diff));
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string line = scenario + ":6: " + row.differs;
        ASSERT_EQ(run.out.rfind(line, 0), 0u) << run.out;
        const std::string see = "; see " + pictures + "timer.diff.png\n0 passed, 1 failed\n";
        ASSERT_GT(run.out.size(), see.size());
        EXPECT_EQ(run.out.substr(run.out.size() - see.size()), see);
        const render::Rect box = box_of(run.out);
        EXPECT_EQ(inside_the_text_box(box), row.in_text_box) << run.out;

        /* The picture drawn, and its differences in red over it dimmed. */
        const Picture shown = read_picture(actual), marked = read_picture(diff);
        ASSERT_EQ(marked.width, drawn.width);
        ASSERT_EQ(marked.height, drawn.height);
        if (row.second == 9 && !row.option) {
            EXPECT_TRUE(shown.rgb == drawn.rgb);
        }
        int red = 0;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x)
                red += marked.at(x, y)[0] == 255 && marked.at(x, y)[1] == 0 && marked.at(x, y)[2] == 0;
        EXPECT_GE(red, 1);
        const uint8_t* corner = marked.at(0, 0);
        EXPECT_TRUE(corner[0] == corner[1] && corner[1] == corner[2])
            << "outside the differences the picture is grey";
    }
}

/*
 * --update-pictures writes the missing golden and the differing one and says which, in the summary
 * of gaugehost test; one that matches is left as it is. Without it, the reports name the diff.
 */
TEST(ExpectPicture, UpdateWritesTheMissingAndTheDifferingAndTheReportsNameTheDiff)
{
    const Scratch scratch;
    const std::string folder = scratch.path().string();
    for (const char* name : { "missing", "differing", "same" })
        scratch.file(std::string(name) + ".panel",
                     timer_scenario(9, std::string("expect-picture pictures/") + name + ".png"));
    const auto scenario = [&](const char* name) {
        return (scratch.path() / (std::string(name) + ".panel")).string();
    };
    const auto golden = [&](const char* name) {
        return scratch.path() / "pictures" / (std::string(name) + ".png");
    };
    ASSERT_EQ(run_cli({ "--update-pictures", scenario("same") }).status, 0);
    Picture changed = read_picture(golden("same"));
    changed.rgb[0] ^= 0xFF;
    write_picture(golden("differing"), changed);
    const std::vector<uint8_t> same_before = read_bytes(golden("same"));

    const Outcome update = run_cli(
        { "test", "--update-pictures", scenario("missing"), scenario("differing"), scenario("same") });
    EXPECT_EQ(update.status, 0) << update.out << update.err;
    const std::string shown = folder + "/pictures/";
    EXPECT_NE(update.out.find("  " + scenario("missing") + ":6: wrote " +
                              gaugehost::quote(shown + "missing.png") + " (it was missing)\n"),
              std::string::npos)
        << update.out;
    EXPECT_NE(update.out.find("  " + scenario("differing") + ":6: wrote " +
                              gaugehost::quote(shown + "differing.png") + " (it differed in 1 pixel)\n"),
              std::string::npos)
        << update.out;
    EXPECT_EQ(update.out.find("same.png"), std::string::npos) << "a golden that matches is not written";
    EXPECT_EQ(read_bytes(golden("same")), same_before);
    EXPECT_TRUE(read_picture(golden("missing")).rgb == read_picture(golden("same")).rgb);
    EXPECT_TRUE(read_picture(golden("differing")).rgb == read_picture(golden("same")).rgb);

    write_picture(golden("differing"), changed);
    const std::string junit = (scratch.path() / "r.xml").string(),
                      json = (scratch.path() / "r.json").string();
    const Outcome run = run_cli({ "test", scenario("differing"), "--junit", junit, "--json", json });
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string diff = shown + "differing.diff.png";
    EXPECT_NE(run.out.find("  " + scenario("differing") +
                           ":6: picture differs in 1 pixel (box 0,0 to 0,0); see " + diff + "\n"),
              std::string::npos)
        << run.out;
    const std::string xml = read_text(junit);
    EXPECT_NE(xml.find("<failure type=\"expect-picture\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("see " + diff + "\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("diff " + diff + "</failure>"), std::string::npos) << xml;
    std::string escaped;
    for (const char c : diff)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(read_text(json).find("\"diff\": \"" + escaped + "\""), std::string::npos) << read_text(json);
}

/* What is not a picture to compare with is refused, the scenario's words naming it. */
TEST(ExpectPicture, RefusesWhatIsNoPictureToCompareWith)
{
    const Scratch scratch;
    const std::string folder = scratch.path().string() + "/";
    fs::create_directories(scratch.path() / "folder.png");
    scratch.file("text.png", "a note, not a picture");
    const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> damaged(signature, signature + 8);
    damaged.insert(damaged.end(), { 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0 });
    write_bytes(scratch.path() / "damaged.png", damaged);
    /* A picture gaugehost drew, cut short: its pixels' chunk runs past the end of the file. */
    const std::vector<uint8_t> whole = read_bytes(source_path("examples/pictures/hdgro.png"));
    write_bytes(scratch.path() / "cut.png", std::vector<uint8_t>(whole.begin(), whole.begin() + 300));
    std::vector<uint8_t> huge(signature, signature + 8);
    /* A header of 40000 by 40000 pixels: refused from its size, before anything is decoded. */
    huge.insert(huge.end(), { 0, 0,    0,    13, 'I', 'H', 'D', 'R', 0, 0, 0x9C, 0x40, 0,
                              0, 0x9C, 0x40, 8,  2,   0,   0,   0,   0, 0, 0,    0 });
    write_bytes(scratch.path() / "huge.png", huge);
    const struct {
        int line;
        std::string words;
        int status;
        std::string message; /* after "FILE:2: " */
    } rows[] = {
        { __LINE__, "pictures/a.txt", 2, "expect-picture file \"pictures/a.txt\" does not end in .png" },
        { __LINE__, ".png", 2, "expect-picture file \".png\" has no name before its .png" },
        { __LINE__, "a.png tolerance", 2, "expected expect-picture FILE.png [tolerance N]" },
        { __LINE__, "a.png within 3", 2, "expected expect-picture FILE.png [tolerance N]" },
        { __LINE__, "a.png tolerance -1", 2, "bad tolerance \"-1\": a whole number from 0 to 67108864" },
        { __LINE__, "folder.png", 2,
          "expect-picture file " + gaugehost::quote(folder + "folder.png") +
              " is a folder, not a PNG picture" },
        { __LINE__, "text.png", 2,
          "expect-picture file " + gaugehost::quote(folder + "text.png") +
              " is not a PNG picture (it does not start as one)" },
        { __LINE__, "damaged.png", 2,
          "expect-picture " + gaugehost::quote(folder + "damaged.png") +
              ": it is a damaged PNG file (its header chunk is missing or cut short)" },
        { __LINE__, "cut.png", 2,
          "expect-picture " + gaugehost::quote(folder + "cut.png") +
              ": it is a damaged PNG file (cut short, or a chunk runs past its end)" },
        { __LINE__, "huge.png", 2,
          "expect-picture " + gaugehost::quote(folder + "huge.png") +
              ": its picture of 40000 by 40000 pixels is larger than gaugehost draws (at most "
              "32768 a side and 67108864 pixels)" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string scenario =
            scratch.file("t.panel", "load velmora.timer\nexpect-picture " + row.words + "\n").string();
        const Outcome run = run_cli({ scenario });
        EXPECT_EQ(run.status, row.status);
        EXPECT_NE(run.err.find(scenario + ":2: " + row.message + "\n"), std::string::npos) << run.err;
    }
}

} // namespace
