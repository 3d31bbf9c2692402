/*
 * Panel files: the reader's errors and warnings each on its line, the spellings panel builders use
 * (CRLF, a byte-order mark, comments, any letter case), the resolver against real module files,
 * `gaugehost check` and `gaugehost render` on the example panel, and a click at design coordinates
 * on its doubled timer. Built natively and for Windows from this source.
 */
#include "bitmap.h"
#include "cli.h"
#include "gaugehost_run.h"
#include "module_fixture.h"
#include "panel_config.h"
#include "panel_window.h"
#include "png_read.h"
#include "scratch.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif

namespace fs = std::filesystem;

namespace {

using testing_support::Outcome;
using testing_support::read_bytes;
using testing_support::Scratch;

// The path is joined onto the VELMORA_SOURCE_DIR macro, which must expand to a string, so
// checked-in files are found wherever the tests are started from. Pass a relative path: with
// std::filesystem, an absolute one on the right of the slash would replace the source tree instead
// of being added to it.
std::string source_path(const std::string& relative)
{
    return (fs::path(VELMORA_SOURCE_DIR) / fs::path(relative)).string();
}

/* A .bmp file of black pixels, written field by field. */
std::string bmp_file(int width, int height, int bits)
{
    // Rows in a .bmp file are padded to a multiple of four bytes. One pixel at 24 bits is 3 bytes,
    // so (3 + 3) / 4 * 4 gives 4; 640 pixels are 1920 bytes and need no padding. Both the size
    // fields and the pixel data below use this stride, so the written headers and data agree.
    const uint32_t stride = (uint32_t(width) * uint32_t(bits) / 8 + 3) / 4 * 4;
    std::string out = "BM";
    // The format stores numbers low byte first. Shifting them out by hand gives the same file
    // whatever the byte order or structure packing of the machine that builds the tests.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    // Meant for values that fit 16 bits; higher bits would be lost when the second byte is
    // narrowed to a char.
    auto u16 = [&](uint32_t v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    // The file header that follows "BM" holds the whole file's size, a reserved zero and the
    // offset of the pixels. That offset is 54, the 14 bytes of this header and the 40 of the next.
    // No colour table is ever written, also at 8 bits, and the cut8.bmp case in the resolver's
    // tests depends on that.
    u32(54 + stride * uint32_t(height));
    u32(0);
    u32(54);
    // The second header begins with its own length, 40. The height is written as a positive
    // number, which in this format means the bottom row is stored first; with black pixels the
    // order makes no difference.
    u32(40);
    u32(uint32_t(width));
    u32(uint32_t(height));
    u16(1);
    u16(uint32_t(bits));
    // Zero says the pixels are not compressed, so their byte count is simply the stride times the
    // height.
    u32(0);
    u32(stride * uint32_t(height));
    u32(2834);
    u32(2834);
    // A colour count of zero means the full table for the depth: 256 entries at 8 bits. A reader
    // therefore expects 256 * 4 = 1024 bytes that this function leaves out.
    u32(0);
    u32(0);
    // Zero bytes are black at 24 bits. Files meant to be damaged are cut from this complete text
    // with substr, so their headers go on stating the full size.
    out.append(stride * uint32_t(height), '\0');
    return out;
}

// For tests that look at the messages alone: the model and the reader's return value are dropped.
// The name "t.cfg" goes to the reader and to the formatter, and it is the prefix the expected
// messages start with.
std::vector<std::string> read_messages(const std::string& text)
{
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    gaugehost::read_panel_config("t.cfg", text, config, messages);
    return gaugehost::format_messages("t.cfg", messages);
}

/* The lines of a panel file that are right, before and around the line a row tries. */
const std::string titles = "[Window Titles]\nWindow00=Main\n";
const std::string window = titles + "[Window00]\nsize_mm=100\n";

/* ---- the reader ---- */

/* Every error the reader finds, each alone in a file that is otherwise right. */
TEST(PanelConfigReader, EachErrorOnItsLine)
{
    // The line field is filled from __LINE__ and printed by SCOPED_TRACE, so a failing row can be
    // found in the table without counting.
    struct Row {
        int line;
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        { __LINE__, "",
          "t.cfg:1: no [Window Titles] section: the panel lists no window to show (add [Window Titles] with "
          "Window00=TITLE)" },
        { __LINE__, "\xFF\xFE[\0W\0",
          "t.cfg:1: the file is UTF-16 text (saved as \"Unicode\"); save it as ANSI or UTF-8" },
        { __LINE__, "[Window Titles]\nWindow01=A\n[Window01]\n",
          "t.cfg:1: [Window Titles] lists no Window00: windows are numbered from Window00 up to the first "
          "gap" },
        { __LINE__, window + "[Window Titles]\n",
          "t.cfg:5: [Window Titles] appears again (first at line 1); list every window once" },
        { __LINE__, titles + "Window00=Again\n[Window00]\n",
          "t.cfg:3: Window00 is listed again (first at line 2)" },
        { __LINE__, titles + "Window64=Far\n[Window00]\n",
          "t.cfg:3: Window64: a panel has at most 64 windows (Window00 to Window63)" },
        { __LINE__, window + "[Window64]\n",
          "t.cfg:5: [Window64]: a panel has at most 64 windows (Window00 to Window63)" },
        { __LINE__, window + "[Window00]\n",
          "t.cfg:5: [Window00] appears again (first at line 3); give a window one section" },
        { __LINE__, titles + "Window01=Second\n[Window00]\n",
          "t.cfg:3: Window01 is listed in [Window Titles], but there is no [Window01] section" },
        { __LINE__, titles + "[Window00]\nsize_mm 100\n",
          "t.cfg:4: expected KEY=VALUE in [Window00], not \"size_mm 100\"" },
        { __LINE__, window + "[Views\n", "t.cfg:5: expected [SECTION] alone on its line, not \"[Views\"" },
        { __LINE__, window + "file=\n",
          "t.cfg:5: file= names no bitmap; leave the line out for a window without a background" },
        { __LINE__, window + "file=a.bmp\nfile=b.bmp\n",
          "t.cfg:6: file appears again in [Window00] (first at line 5)" },
        { __LINE__, titles + "[Window00]\nsize_mm=0\n",
          "t.cfg:4: size_mm \"0\": the design width and height are whole numbers from 1 to 16384" },
        { __LINE__, titles + "[Window00]\nsize_mm=100,16385\n",
          "t.cfg:4: size_mm \"100,16385\": the design width and height are whole numbers from 1 to 16384" },
        { __LINE__, titles + "[Window00]\nsize_mm=1,2,3\n",
          "t.cfg:4: size_mm: expected W or W,H, not \"1,2,3\"" },
        { __LINE__, window + "gauge00=velmora.hdgro!velmora.hdgro, 10\n",
          "t.cfg:5: gauge00: expected MODULE!GAUGE, X, Y[, W[, H]], not \"velmora.hdgro!velmora.hdgro, "
          "10\"" },
        { __LINE__, window + "gauge00=velmora.hdgro!, 1, 2\n",
          "t.cfg:5: gauge00: \"velmora.hdgro!\": expected MODULE!GAUGE, both names given" },
        { __LINE__, window + "gauge00=..!velmora.hdgro, 1, 2\n",
          "t.cfg:5: gauge00: module \"..\" names no file: write the module's file name without .gau, after "
          "any folders" },
        { __LINE__, window + "gauge00=Vendor\\!velmora.hdgro, 1, 2\n",
          "t.cfg:5: gauge00: module \"Vendor\\\" names no file: write the module's file name without .gau, "
          "after any folders" },
        { __LINE__, window + "file=C:\\art:alt\\panel.bmp\n",
          "t.cfg:5: file= \"C:\\art:alt\\panel.bmp\" holds a character no file name may hold" },
        { __LINE__, window + "gauge00=, 1, 2\n",
          "t.cfg:5: gauge00: names no module: expected MODULE!GAUGE, X, Y[, W[, H]]" },
        { __LINE__, window + "gauge00=velmora.hdgro.GAU!velmora.hdgro, 1, 2\n",
          "t.cfg:5: gauge00: module \"velmora.hdgro.GAU\" ends in .gau: write the module's file name without "
          "it" },
        { __LINE__, window + "gauge00=velmora.hdgro!velmora.hdgro, ten, 2\n",
          "t.cfg:5: gauge00: bad X \"ten\": a whole number from -16384 to 16384 (design units)" },
        { __LINE__, window + "gauge00=velmora.hdgro!velmora.hdgro, 1, 16385\n",
          "t.cfg:5: gauge00: bad Y \"16385\": a whole number from -16384 to 16384 (design units)" },
        { __LINE__, window + "gauge00=velmora.hdgro!velmora.hdgro, -16385, 2\n",
          "t.cfg:5: gauge00: bad X \"-16385\": a whole number from -16384 to 16384 (design units)" },
        { __LINE__, window + "gauge00=velmora.hdgro!velmora.hdgro, 1, 2, 0\n",
          "t.cfg:5: gauge00: bad width \"0\": a whole number from 1 to 16384 (design units)" },
        { __LINE__, window + "gauge00=velmora.hdgro!velmora.hdgro, 1, 2, 64, 99999\n",
          "t.cfg:5: gauge00: bad height \"99999\": a whole number from 1 to 16384 (design units)" },
        { __LINE__,
          window + "gauge00=velmora.hdgro!velmora.hdgro, 1, 2\nGAUGE00=velmora.adfro!velmora.adfro, 1, 2\n",
          "t.cfg:6: gauge00 appears again in [Window00] (first at line 5)" },
        { __LINE__, window + "gauge1000=velmora.hdgro!velmora.hdgro, 1, 2\n",
          "t.cfg:5: gauge1000: a window holds at most 1000 gauges (gauge00 to gauge999)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        // The whole list is compared with a list of one, so a second message that follows from the
        // same fault fails the row as much as a wrong or missing one.
        EXPECT_EQ(read_messages(row.text), std::vector<std::string>{ row.message });
    }
}

/*
 * Gauge lines as shipped panels write them, by hand and by panel editors over the years, each
 * read without a message into the fields the simulator takes from it.
 */
TEST(PanelConfigReader, GaugeLinesAsShippedPanelsWriteThem)
{
    // A width or height of 0 stands for one the line leaves out. An empty gauge is a line that
    // names a module alone; the reader keeps it empty, and the resolver later takes the module's
    // first gauge.
    struct Row {
        int line;
        std::string value; /* after gauge00= */
        std::string module, gauge;
        int x, y, width, height;
        std::string parameter;
    };
    // Empty fields keep their places: in "766,172,221,,FO" the height is empty and reads as 0, and
    // FO is still the parameter. Everything after the fifth comma belongs to the parameter, so "a,
    // b ,c" keeps its own commas and inner spaces. A trailing comma after Y adds nothing. Blanks
    // and tabs around the numbers are dropped, and -16384, the lowest position allowed, is
    // accepted. Folders in front of the module stay in its name as they were written, with either
    // slash.
    const Row rows[] = {
        { __LINE__, "JetMain!ADI, 776,29,203,212,CP", "JetMain", "ADI", 776, 29, 203, 212, "CP" },
        { __LINE__, "JetMain!ADI, 766,172,221,,FO", "JetMain", "ADI", 766, 172, 221, 0, "FO" },
        { __LINE__, "snd!sound,0,0,,,9998 9999 95", "snd", "sound", 0, 0, 0, 0, "9998 9999 95" },
        { __LINE__, "snd!sound,0,0,,,a, b ,c", "snd", "sound", 0, 0, 0, 0, "a, b ,c" },
        { __LINE__, "Config!Keys,  0,0,", "Config", "Keys", 0, 0, 0, 0, "" },
        { __LINE__, "Twin!Toggle_Gps, -41,0", "Twin", "Toggle_Gps", -41, 0, 0, 0, "" },
        { __LINE__, "Twin!Toggle_Gps,\t12 ,\t-16384, 30", "Twin", "Toggle_Gps", 12, -16384, 30, 0, "" },
        { __LINE__, "Compass, 0, 0", "Compass", "", 0, 0, 0, 0, "" },
        { __LINE__, "Vendor\\JetOverhead!OH_CPT, 5, 6", "Vendor\\JetOverhead", "OH_CPT", 5, 6, 0, 0, "" },
        { __LINE__, "Crew/Versions/Gauges/CrewPanel!Main,1,2", "Crew/Versions/Gauges/CrewPanel", "Main", 1, 2,
          0, 0, "" },
        { __LINE__, "../../Other Aircraft/Panel/Keys!Key2L, 3, 4", "../../Other Aircraft/Panel/Keys", "Key2L",
          3, 4, 0, 0, "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        gaugehost::PanelConfig config;
        gaugehost::ConfigMessages messages;
        gaugehost::read_panel_config("t.cfg", window + "gauge00=" + row.value + "\n", config, messages);
        EXPECT_EQ(gaugehost::format_messages("t.cfg", messages), std::vector<std::string>{});
        // These two are assertions, not expectations, because the lines below index the first
        // window and its first gauge; with either list empty they would read past its end.
        ASSERT_EQ(config.windows.size(), 1u);
        ASSERT_EQ(config.windows[0].gauges.size(), 1u);
        const gaugehost::ConfigGauge& gauge = config.windows[0].gauges[0];
        EXPECT_EQ(gauge.module, row.module);
        EXPECT_EQ(gauge.gauge, row.gauge);
        EXPECT_EQ(gauge.x, row.x);
        EXPECT_EQ(gauge.y, row.y);
        EXPECT_EQ(gauge.width, row.width);
        EXPECT_EQ(gauge.height, row.height);
        EXPECT_EQ(gauge.parameter, row.parameter);
    }
}

/* Window keys as shipped panels write them: backgrounds outside the folder, colours, CR line ends. */
TEST(PanelConfigReader, WindowKeysAsShippedPanelsWriteThem)
{
    // A row without a colour expects 0 for red, green and blue, so the given flag is what tells
    // "no colour" from the black that BACKGROUND_COLOR= 0 , 0 , 0 asks for.
    struct Row {
        int line;
        std::string text;
        std::string file; /* the background taken */
        bool color;
        int red, green, blue;
        size_t unused; /* keys the picture has no use for, passed over without a word */
    };
    // A file_1024 bitmap serves when there is no plain file= line, and the plain one wins when
    // both are there, even though it comes second in that row. The long row has ten keys the
    // picture does not need, and all ten must be counted in unused with no message. The last two
    // rows use a bare CR as a line end, alone and mixed with the other kinds; the final one also
    // ends without any line end.
    const Row rows[] = {
        { __LINE__, window + "file=../../Other Aircraft/Panel/Screen.bmp\n",
          "../../Other Aircraft/Panel/Screen.bmp", false, 0, 0, 0, 0 },
        { __LINE__, window + "file=/panels/panel.bmp\n", "/panels/panel.bmp", false, 0, 0, 0, 0 },
        { __LINE__, window + "file=C:\\panels\\panel.bmp\n", "C:\\panels\\panel.bmp", false, 0, 0, 0, 0 },
        { __LINE__, window + "file_1024=wide.bmp\n", "wide.bmp", false, 0, 0, 0, 0 },
        { __LINE__, window + "file_1024=wide.bmp\nfile=plain.bmp\n", "plain.bmp", false, 0, 0, 0, 0 },
        { __LINE__, window + "Background_color=10,20,255\n", "", true, 10, 20, 255, 0 },
        { __LINE__, window + "BACKGROUND_COLOR= 0 , 0 , 0\n", "", true, 0, 0, 0, 0 },
        { __LINE__,
          window + "zorder=3\nnomenu=1\npixel_size=512,512\nsizeable=0\nchild_3d=1\n"
                   "alpha_blend=0.6\nno_luminous=1\nType=SPECIAL\nfile_1024_night=n.bmp\ntexture=$VC01\n",
          "", false, 0, 0, 0, 10 },
        { __LINE__, "[Window Titles]\rWindow00=Main\r[Window00]\rsize_mm=100\rfile=cr.bmp\r", "cr.bmp", false,
          0, 0, 0, 0 },
        { __LINE__, "[Window Titles]\r\nWindow00=Main\n[Window00]\rsize_mm=100\r\nfile=mixed.bmp",
          "mixed.bmp", false, 0, 0, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        gaugehost::PanelConfig config;
        gaugehost::ConfigMessages messages;
        gaugehost::read_panel_config("t.cfg", row.text, config, messages);
        // An empty list rules out warnings as well as errors, so a key that is merely not needed
        // must not be reported as an unknown one.
        EXPECT_EQ(gaugehost::format_messages("t.cfg", messages), std::vector<std::string>{});
        ASSERT_EQ(config.windows.size(), 1u);
        const gaugehost::ConfigWindow& read = config.windows[0];
        EXPECT_EQ(read.file, row.file);
        // Every row sets size_mm=100, so this also shows that the key under test did not disturb
        // its neighbours and that the CR rows were really split into lines.
        EXPECT_EQ(read.size_width, 100);
        EXPECT_EQ(read.background_color.given, row.color);
        EXPECT_EQ(read.background_color.red, row.red);
        EXPECT_EQ(read.background_color.green, row.green);
        EXPECT_EQ(read.background_color.blue, row.blue);
        EXPECT_EQ(read.unused.size(), row.unused);
    }
}

/* What the simulator would pass over: said as a warning, and the panel still reads. */
TEST(PanelConfigReader, EachWarningOnItsLine)
{
    struct Row {
        int line;
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        { __LINE__, "size_mm=1\n" + window,
          "t.cfg:1: warning: a line before the first [section]; ignored: \"size_mm=1\"" },
        { __LINE__, titles + "Title=Main\n[Window00]\n",
          "t.cfg:3: warning: unknown key \"Title\" in [Window Titles] (titles are Window00=TITLE, "
          "Window01=TITLE, ...); ignored" },
        { __LINE__, titles + "Window1=Second\n[Window00]\n",
          "t.cfg:3: warning: \"Window1\" is not a title the simulator reads (Window00, Window01, ...); "
          "ignored" },
        { __LINE__, titles + "Window02=Third\n[Window00]\n",
          "t.cfg:3: warning: Window02 is ignored because Window01 is missing (windows are read from Window00 "
          "up to the first gap)" },
        { __LINE__, window + "[Window1]\nfile=x.bmp\n",
          "t.cfg:5: warning: \"[Window1]\" is not a section the simulator reads (windows are [Window00], "
          "[Window01], ...); passed over" },
        { __LINE__, window + "[Window01]\nfile=x.bmp\n",
          "t.cfg:5: warning: [Window01] is not listed in [Window Titles], so no window shows it; passed "
          "over" },
        { __LINE__, window + "colour=255,0,0\n",
          "t.cfg:5: warning: unknown key \"colour\" in [Window00]; ignored" },
        { __LINE__, window + "windowsize_ratio=1.0\n",
          "t.cfg:5: warning: unknown key \"windowsize_ratio\" in [Window00]; did you mean "
          "window_size_ratio?; "
          "ignored" },
        { __LINE__, window + "Background_color=0,128\n",
          "t.cfg:5: warning: background_color \"0,128\": expected R,G,B, each a whole number from 0 to 255; "
          "ignored" },
        { __LINE__, window + "gauge1=velmora.hdgro!velmora.hdgro, 1, 2\n",
          "t.cfg:5: warning: \"gauge1\" is not a gauge line the simulator reads (gauge00, gauge01, ...); "
          "ignored" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        gaugehost::PanelConfig config;
        gaugehost::ConfigMessages messages;
        // Here the return value matters: a warning must leave it true. That separates these rows
        // from the errors tested above, where a line is refused.
        EXPECT_TRUE(gaugehost::read_panel_config("t.cfg", row.text, config, messages));
        EXPECT_EQ(gaugehost::format_messages("t.cfg", messages), std::vector<std::string>{ row.message });
        // One window is left in each row. Neither the title after the gap nor the unlisted
        // [Window01] may add a second.
        EXPECT_EQ(config.windows.size(), 1u);
    }
}

/* As in the simulator, a gap ends a window's gauge list; every line after it is named. */
TEST(PanelConfigReader, GaugeLinesAfterAGapAreIgnoredWithAWarningEach)
{
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    ASSERT_TRUE(gaugehost::read_panel_config("t.cfg",
                                             window + "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n"
                                                      "gauge03=velmora.timer!velmora.timer, 0, 20\n"
                                                      "gauge01=velmora.adfro!velmora.adfro, 40, 0\n"
                                                      "gauge04=not a gauge line\n",
                                             config, messages));
    EXPECT_EQ(
        gaugehost::format_messages("t.cfg", messages),
        (std::vector<std::string>{
            "t.cfg:6: warning: gauge03 is ignored because gauge02 is missing (the simulator reads gauge "
            "lines from gauge00 up to the first gap)",
            "t.cfg:8: warning: gauge04 is ignored because gauge02 is missing (the simulator reads gauge "
            "lines from gauge00 up to the first gap)",
        }));
    ASSERT_EQ(config.windows.size(), 1u);
    const std::vector<gaugehost::ConfigGauge>& gauges = config.windows[0].gauges;
    ASSERT_EQ(gauges.size(), 2u);
    EXPECT_EQ(gauges[0].gauge, "velmora.hdgro");
    EXPECT_EQ(gauges[1].gauge, "velmora.adfro");
    EXPECT_EQ(gauges[1].line, 7);
}

/* The reader's model in one text, to compare two spellings of a panel. */
std::string describe(const gaugehost::PanelConfig& config)
{
    std::ostringstream out;
    for (const gaugehost::ConfigWindow& w : config.windows) {
        out << "window " << w.number << " '" << w.title << "' line " << w.line << " file '" << w.file
            << "' size " << w.size_width << "x" << w.size_height << "\n";
        // These are the keys kept as plain text, such as visible. In the expected models file and
        // size_mm do not show up among them, since they were read into fields of their own.
        for (const gaugehost::ConfigKey& key : w.keys)
            out << "  " << key.key << "='" << key.value << "' line " << key.line << "\n";
        for (const gaugehost::ConfigGauge& g : w.gauges)
            out << "  gauge " << g.number << " line " << g.line << " " << g.module << "!" << g.gauge << " "
                << g.x << "," << g.y << " " << g.width << "x" << g.height << "\n";
    }
    return out.str();
}

/* CRLF or LF, a UTF-8 byte-order mark, comments after // or ; and any letter case read alike. */
TEST(PanelConfigReader, SpellingsReadAlike)
{
    const std::string plain = "[Window Titles]\n"
                              "Window00=Main panel\n"
                              "[Window00]\n"
                              "file=panel.bmp\n"
                              "size_mm=640,480\n"
                              "visible=1\n"
                              "gauge00=velmora.hdgro!velmora.hdgro,10,20\n"
                              "gauge01=velmora.timer!velmora.timer,30,40,360,100\n";
    const std::string windows_style =
        "\xEF\xBB\xBF// written in a Windows editor\r\n"
        "[ WINDOW TITLES ]   ; the windows\r\n"
        "window00 = Main panel\r\n"
        "\r\n"
        "[window00]\r\n"
        "FILE = panel.bmp // the background\r\n"
        "Size_MM = 640 , 480\r\n"
        "VISIBLE=1;\r\n"
        "Gauge00 = velmora.hdgro!velmora.hdgro , 10 , 20\r\n"
        "\t\r\n"
        "GAUGE01=velmora.timer ! velmora.timer,30,40,   360,100 ; twice its size";
    // text is a reference, so the two strings above must stay alive as long as the table does.
    struct Row {
        const std::string& text;
        std::string model;
    };
    const Row rows[] = {
        { plain, "window 0 'Main panel' line 3 file 'panel.bmp' size 640x480\n"
                 "  visible='1' line 6\n"
                 "  gauge 0 line 7 velmora.hdgro!velmora.hdgro 10,20 0x0\n"
                 "  gauge 1 line 8 velmora.timer!velmora.timer 30,40 360x100\n" },
        { windows_style, "window 0 'Main panel' line 5 file 'panel.bmp' size 640x480\n"
                         "  visible='1' line 8\n"
                         "  gauge 0 line 9 velmora.hdgro!velmora.hdgro 10,20 0x0\n"
                         "  gauge 1 line 11 velmora.timer!velmora.timer 30,40 360x100\n" },
    };
    for (const Row& row : rows) {
        gaugehost::PanelConfig config;
        gaugehost::ConfigMessages messages;
        EXPECT_TRUE(gaugehost::read_panel_config("t.cfg", row.text, config, messages));
        EXPECT_TRUE(gaugehost::format_messages("t.cfg", messages).empty());
        EXPECT_EQ(describe(config), row.model);
    }
}

/* A file of nonsense gives a bounded list of messages, the rest counted. */
TEST(PanelConfigReader, MessagesAreBounded)
{
    // The text starts with a complete window, so the thousand bad lines land inside a section and
    // each is an error of its own, with nothing else wrong in the file.
    std::string text = window;
    for (int i = 0; i < 1000; ++i)
        text += "nonsense\n";
    const std::vector<std::string> messages = read_messages(text);
    // One line more than the limit: the messages kept, then one that counts the rest. Because the
    // count is worked out from max_config_messages, the test follows a change of that limit as
    // long as it stays below 1000.
    ASSERT_EQ(messages.size(), size_t(gaugehost::max_config_messages) + 1);
    EXPECT_EQ(messages.back(),
              "t.cfg: " + std::to_string(1000 - gaugehost::max_config_messages) + " more messages not shown");
}

/* The virtual-cockpit textures of a model in one text. */
std::string describe_textures(const gaugehost::PanelConfig& config)
{
    std::ostringstream out;
    for (const gaugehost::ConfigWindow& w : config.vcockpits) {
        out << "texture " << w.number << " '" << w.texture << "' line " << w.line << " pixels "
            << w.pixel_width << "x" << w.pixel_height << " size " << w.size_width << "x" << w.size_height
            << " gauges";
        for (const gaugehost::ConfigGauge& g : w.gauges)
            out << " " << g.number << ":" << g.module;
        out << "\n";
    }
    return out.str();
}

/*
 * [VCockpitNN] sections are read as windows are, without a title: a file of them alone is a
 * panel, and their numbers, pixel_size and repeats are held to what the simulator reads.
 */
TEST(PanelConfigReader, VirtualCockpitTextures)
{
    const std::string texture = "[VCockpit01]\nsize_mm=256\npixel_size=128,64\ntexture=$VC01\n"
                                "gauge00=velmora.hdgro!velmora.hdgro, 1, 2\n";
    // windows is the number of listed windows expected beside the textures. It is 0 for a file of
    // textures alone, which is still read without a complaint about missing titles.
    struct Row {
        int line;
        std::string text;
        std::vector<std::string> messages;
        size_t windows;
        std::string textures;
    };
    const Row rows[] = {
        { __LINE__,
          texture,
          {},
          0,
          "texture 1 '$VC01' line 1 pixels 128x64 size 256x0 gauges 0:velmora.hdgro\n" },
        /* In any letter case, with windows, in any order; pixel_size=W alone is square. */
        { __LINE__,
          "[vcockpit03]\npixel_size=64\n" + window + texture,
          {},
          1,
          "texture 1 '$VC01' line 7 pixels 128x64 size 256x0 gauges 0:velmora.hdgro\n"
          "texture 3 '' line 1 pixels 64x64 size 0x0 gauges\n" },
        /* A window's pixel_size is passed over, as the simulator's screen uses it. */
        { __LINE__, window + "pixel_size=10,x\n", {}, 1, "" },
        /* Without [Window Titles], a [WindowNN] section is shown by no window. */
        { __LINE__,
          texture + "[Window00]\nsize_mm=10\n",
          { "t.cfg:6: warning: [Window00] is not listed in [Window Titles], so no window shows it; passed "
            "over" },
          0,
          "texture 1 '$VC01' line 1 pixels 128x64 size 256x0 gauges 0:velmora.hdgro\n" },
        { __LINE__,
          texture + "[VCockpit1]\nsize_mm=10\n",
          { "t.cfg:6: warning: \"[VCockpit1]\" is not a section the simulator reads (virtual-cockpit "
            "textures are "
            "[VCockpit01], [VCockpit02], ...); passed over" },
          0,
          "texture 1 '$VC01' line 1 pixels 128x64 size 256x0 gauges 0:velmora.hdgro\n" },
        { __LINE__,
          texture + "[VCockpit100]\n",
          { "t.cfg:6: [VCockpit100]: a panel has at most 100 virtual-cockpit textures (VCockpit00 to "
            "VCockpit99)" },
          0,
          "texture 1 '$VC01' line 1 pixels 128x64 size 256x0 gauges 0:velmora.hdgro\n" },
        { __LINE__,
          texture + "[VCOCKPIT01]\n",
          { "t.cfg:6: [VCockpit01] appears again (first at line 1); give a texture one section" },
          0,
          "texture 1 '$VC01' line 1 pixels 128x64 size 256x0 gauges 0:velmora.hdgro\n" },
        { __LINE__,
          "[VCockpit02]\npixel_size=0,64\ngauge00=a!b, 1\nzorder=1\n",
          { "t.cfg:2: pixel_size \"0,64\": expected W or W,H, the texture's pixels, whole numbers from 1 to "
            "16384",
            "t.cfg:3: gauge00: expected MODULE!GAUGE, X, Y[, W[, H]], not \"a!b, 1\"" },
          0,
          "texture 2 '' line 1 pixels 0x0 size 0x0 gauges\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        gaugehost::PanelConfig config;
        gaugehost::ConfigMessages messages;
        // The return value is not looked at, because the table mixes rows that read well with rows
        // that hold errors.
        gaugehost::read_panel_config("t.cfg", row.text, config, messages);
        EXPECT_EQ(gaugehost::format_messages("t.cfg", messages), row.messages);
        EXPECT_EQ(config.windows.size(), row.windows);
        EXPECT_EQ(describe_textures(config), row.textures);
    }
}

/* ---- the resolver, against this build's module files ---- */

gaugehost::PanelSources sources(const Scratch& scratch)
{
    // The shown text replaces the real module folder in messages, so expected sentences can say
    // MODULES on any build machine. The panel's folder is the scratch folder, whose path differs
    // from run to run and is therefore put into the expected messages with quote_path.
    return { .panel_folder = scratch.folder(),
             .module_folders = { { .path = testing_support::module_dir(), .shown = "MODULES" } } };
}

/* Reads and resolves every window; the messages. */
std::vector<std::string> resolve_messages(const Scratch& scratch, const std::string& text,
                                          std::vector<gaugehost::ResolvedWindow>* resolved = nullptr)
{
    // The reader and the resolver add to one list of messages, so a test sees what both say about
    // a file and can check that a fault is not reported a second time by the later step.
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    gaugehost::read_panel_config("t.cfg", text, config, messages);
    // One resolver serves all the windows of a file, and resolving goes on even after the reader
    // has found errors. The textures in config.vcockpits are not visited, so this helper is of no
    // use for testing those.
    gaugehost::PanelResolver resolver(sources(scratch));
    for (const gaugehost::ConfigWindow& w : config.windows) {
        gaugehost::ResolvedWindow window;
        resolver.resolve(w, window, messages);
        // A window is handed over whether or not it resolved, so the caller's list lines up with
        // config.windows. Tests that look into it first assert that there were no messages.
        if (resolved)
            resolved->push_back(std::move(window));
    }
    return gaugehost::format_messages("t.cfg", messages);
}

/* What can be wrong only with the files the panel names. */
TEST(PanelResolver, EachErrorOnItsLine)
{
    Scratch scratch;
    const std::string folder = scratch.folder();
    // Files that differ in how far a reader gets: one without the "BM" start, one with no bytes at
    // all, one that ends inside its headers, and one whose headers are whole but whose pixels are
    // not. Each must get its own sentence, so the order of the resolver's checks matters: an empty
    // file must not be reported as one that fails to start with "BM".
    scratch.file("bad.bmp", "this is no bitmap").string();
    scratch.file("empty.bmp", "").string();
    scratch.file("headers.bmp", bmp_file(4, 4, 24).substr(0, 30)).string();
    scratch.file("cut.bmp", bmp_file(640, 480, 24).substr(0, 100)).string();
    /* An 8-bit bitmap's colour table is counted: without it the rows are short too. */
    scratch.file("cut8.bmp", bmp_file(4, 4, 8)).string();
    // The next three are complete bitmaps that fail for other reasons: a depth that is not drawn,
    // a side of 16385 that is one unit over the limit, and a shape twice as tall as wide that
    // makes size_mm=10000 ask for a height of 20000.
    scratch.file("deep.bmp", bmp_file(4, 4, 32)).string();
    scratch.file("wide.bmp", bmp_file(16385, 1, 24)).string();
    scratch.file("tall.bmp", bmp_file(1, 2, 24)).string();
    const std::string junk =
        scratch.file(panel::module_file_name("velmora.junk"), "MZ but nothing else").string();
    /* A module cut short, as the loader's own check says it, before anything reads its records. */
    const std::string shipped =
        (fs::path(testing_support::module_dir()) / panel::module_file_name("velmora.adfro")).string();
    std::string cut_bytes;
    {
        // The inner block closes the input file before the cut copy is written. The stream is
        // binary so that Windows does not change line-end bytes in the module.
        std::ifstream in(fs::path(shipped), std::ios::binary);
        cut_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The cut relies on the shipped module being longer than 4000 bytes; with a shorter one,
    // resize would pad it with zeros and the copy would not be cut short at all.
    cut_bytes.resize(4000);
    const std::string cut = scratch.file(panel::module_file_name("velmora.cut"), cut_bytes).string();
    struct Row {
        int line;
        std::string text;
        std::string message;
    };
    // The numbers in the messages can be worked out. cut.bmp needs 54 + 1920 * 480 = 921654 bytes.
    // cut8.bmp has 54 + 16 = 70 bytes, but with the 1024-byte colour table it should have 1094.
    // The junk module is exactly the 19 characters written above. In the last row a face 32 wide
    // at X 16384 reaches 16416, so a legal position can still make a window too large when its
    // size comes from the gauges.
    const Row rows[] = {
        { __LINE__, window + "gauge00=velmora.altimeter!velmora.altimeter, 0, 0\n",
          "t.cfg:5: gauge00: no module \"velmora.altimeter\" in the panel's folder (" +
              gaugehost::quote_path(folder) + ") or in MODULES" },
        { __LINE__, window + "gauge00=velmora.vor1ro!velmora.vor1ro, 0, 0\n",
          "t.cfg:5: gauge00: module \"velmora.vor1ro\" (in MODULES) holds \"velmora.vor1obsro\", not "
          "\"velmora.vor1ro\"" },
        { __LINE__, window + "gauge00=Nowhere\\velmora.hdgro!velmora.hdgro, 0, 0\n",
          "t.cfg:5: gauge00: no module \"Nowhere\\velmora.hdgro\" in the panel's folder (" +
              gaugehost::quote_path(folder) + ") or in MODULES" },
        { __LINE__, window + "gauge00=velmora.junk!velmora.junk, 0, 0\n",
          "t.cfg:5: gauge00: module \"velmora.junk\" (in " + gaugehost::quote_path(folder) +
              "): " + panel::quote(junk) +
              " is not a module: a 19-byte file is too short to hold the headers of one" },
        { __LINE__, titles + "[Window00]\nfile=missing.bmp\n",
          "t.cfg:4: file= \"missing.bmp\": no such file in the panel's folder (" +
              gaugehost::quote_path(folder) + ")" },
        /* A bitmap that is none, or is cut short, is said with the file's real size. */
        { __LINE__, titles + "[Window00]\nfile=bad.bmp\n",
          "t.cfg:4: file= \"bad.bmp\" is not a bitmap: a 17-byte file that does not start with \"BM\", as "
          "every .bmp file does" },
        { __LINE__, titles + "[Window00]\nfile=empty.bmp\n",
          "t.cfg:4: file= \"empty.bmp\" is an empty file (0 bytes), not a bitmap" },
        { __LINE__, titles + "[Window00]\nfile=headers.bmp\n",
          "t.cfg:4: file= \"headers.bmp\" is cut short at byte 30: a bitmap's headers alone take 54 bytes" },
        { __LINE__, titles + "[Window00]\nfile=cut.bmp\n",
          "t.cfg:4: file= \"cut.bmp\" is cut short at byte 100: its header says 640 by 480 pixels at 24 "
          "bits, "
          "which take 921654 bytes (copy or save the bitmap again, whole)" },
        { __LINE__, titles + "[Window00]\nfile=cut8.bmp\n",
          "t.cfg:4: file= \"cut8.bmp\" is cut short at byte 70: its header says 4 by 4 pixels at 8 bits, "
          "which take 1094 bytes (copy or save the bitmap again, whole)" },
        { __LINE__, titles + "[Window00]\nfile=deep.bmp\n",
          "t.cfg:4: file= \"deep.bmp\" is not a bitmap the panel can show: bitmap has 32 bits per pixel; 8 "
          "and "
          "24 are drawn" },
        { __LINE__, titles + "[Window00]\nfile=wide.bmp\n",
          "t.cfg:4: the background is 16385 by 1 pixels, past the 16384 design units a window may have; give "
          "size_mm=W,H" },
        { __LINE__, titles + "[Window00]\nfile=tall.bmp\nsize_mm=10000\n",
          "t.cfg:5: size_mm=10000 makes the window taller than 16384 design units with the background's "
          "proportions; give the height as well (size_mm=W,H)" },
        { __LINE__, titles + "[Window00]\nvisible=1\n",
          "t.cfg:3: warning: [Window00] is empty: no background, no size_mm and no gauges, so nothing is "
          "drawn for it" },
        /* A refused size_mm is said once, not also as a window without one. */
        { __LINE__, titles + "[Window00]\nsize_mm=99999999999,3000\n",
          "t.cfg:4: size_mm \"99999999999,3000\": the design width and height are whole numbers from 1 to "
          "16384" },
        { __LINE__, titles + "[Window00]\ngauge00=velmora.hdgro!velmora.hdgro, 16384, 0\n",
          "t.cfg:3: the gauges reach 16416 by 16 design units, past the 16384 a window may have" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        // Missing files must not bring further messages about what depended on them, such as a
        // window without a size, so the single expected line is compared with the complete list.
        EXPECT_EQ(resolve_messages(scratch, row.text), std::vector<std::string>{ row.message });
    }
#if !defined(_WIN32)
    /* A name that is there but no file is said so, never opened: a FIFO would wait for a writer. */
    ASSERT_EQ(::mkfifo((scratch.path() / "pipe.bmp").c_str(), 0600), 0);
    // The link leads to a device that never ends, so a resolver that just opened the name could
    // read without stopping. The check has to follow the link and judge what it points to, as the
    // message about a device shows.
    fs::create_symlink("/dev/zero", scratch.path() / "zero.bmp");
    EXPECT_EQ(resolve_messages(scratch, titles + "[Window00]\nfile=pipe.bmp\n"),
              std::vector<std::string>{ "t.cfg:4: file= \"pipe.bmp\" is a FIFO (a named pipe), not a file" });
    EXPECT_EQ(resolve_messages(scratch, titles + "[Window00]\nfile=zero.bmp\n"),
              std::vector<std::string>{ "t.cfg:4: file= \"zero.bmp\" is a device, not a file" });
#endif
    /* Where the cut falls is the build's (a segment or a section), so only the sentence's start. */
    const std::vector<std::string> messages =
        resolve_messages(scratch, window + "gauge00=velmora.cut!velmora.adfro, 0, 0\n");
    // The path in the message is that of the damaged copy in the scratch folder, not of the
    // shipped module it was made from.
    const std::string start = "t.cfg:5: gauge00: module \"velmora.cut\" (in " +
                              gaugehost::quote_path(folder) + "): " + panel::quote(cut) +
                              " is cut short: its ";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(0, start.size()), start);
}

TEST(PanelResolver, GaugesOutsideTheWindowAreNamed)
{
    Scratch scratch;
    // The window is 100 by 100, from a single size_mm number without a background, and the face is
    // 32 by 16. At X 90 the gauge ends at 122, so part of it is cut off. At Y 100 it begins just
    // below the last row and none of it shows. At 68, 84 it ends at exactly 100, 100, which still
    // fits and gets no warning.
    EXPECT_EQ(
        resolve_messages(scratch, window + "gauge00=velmora.hdgro!velmora.hdgro, 90, 0\n"
                                           "gauge01=velmora.hdgro!velmora.hdgro, 0, 100\n"
                                           "gauge02=velmora.hdgro!velmora.hdgro, 68, 84\n"),
        (std::vector<std::string>{
            "t.cfg:5: warning: gauge00 reaches past the window's edge (100 by 100 design units); the part "
            "outside is not seen",
            "t.cfg:6: warning: gauge01 lies outside the window (100 by 100 design units) and is not seen",
        }));
    // The same edges at the top and left. From X -10 the gauge still shows 22 of its 32 columns.
    // At Y -16 its 16 rows end at 0, where the window begins, so nothing of it is inside.
    EXPECT_EQ(
        resolve_messages(scratch, window + "gauge00=velmora.hdgro!velmora.hdgro, -10, 0\n"
                                           "gauge01=velmora.hdgro!velmora.hdgro, 0, -16\n"),
        (std::vector<std::string>{
            "t.cfg:5: warning: gauge00 reaches past the window's edge (100 by 100 design units); the "
            "part outside is not seen",
            "t.cfg:6: warning: gauge01 lies outside the window (100 by 100 design units) and is not seen",
        }));
}

/* Boxes from the face's size and the line's W and H; the design size from what the window gives. */
TEST(PanelResolver, BoxesAndDesignSizes)
{
    Scratch scratch;
    scratch.file("panel.bmp", bmp_file(200, 60, 24)).string();
    std::vector<gaugehost::ResolvedWindow> windows;
    // Four windows, so that each source of a design size appears: the background alone, one
    // size_mm number with a background, one without, and neither of the two. The three gauges of
    // Window00 give no size, a width, and both width and height.
    ASSERT_EQ(resolve_messages(scratch,
                               "[Window Titles]\nWindow00=A\nWindow01=B\nWindow02=C\nWindow03=D\n"
                               "[Window00]\nfile=panel.bmp\n"
                               "gauge00=velmora.timer!velmora.timer, 10, 5\n"
                               "gauge01=velmora.hdgro!velmora.hdgro, 10, 5, 50\n"
                               "gauge02=velmora.adfro!velmora.adfro, 10, 5, 40, 30\n"
                               "[Window01]\nfile=panel.bmp\nsize_mm=1000\n"
                               "[Window02]\nsize_mm=300\n"
                               "[Window03]\ngauge00=velmora.timer!velmora.timer, 7, 9, 90\n",
                               &windows),
              std::vector<std::string>{});
    ASSERT_EQ(windows.size(), 4u);
    struct Size {
        int width, height;
        gaugehost::DesignSize from;
    };
    // Window01 takes 1000 as its width and the height from the bitmap's proportions: 1000 * 60 /
    // 200 = 300. Window02 has no bitmap to follow, so one number makes a square. Window03 is as
    // large as its gauge reaches: the timer's 180 by 50 face at width 90 is 25 high, and from 7, 9
    // it ends at 97, 34.
    const Size sizes[] = {
        { 200, 60, gaugehost::DesignSize::background },
        { 1000, 300, gaugehost::DesignSize::size_mm },
        { 300, 300, gaugehost::DesignSize::size_mm },
        { 97, 34, gaugehost::DesignSize::gauges },
    };
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE("Window0" + std::to_string(i));
        EXPECT_EQ(windows[i].width, sizes[i].width);
        EXPECT_EQ(windows[i].height, sizes[i].height);
        EXPECT_EQ(windows[i].size_from, sizes[i].from);
    }
    const std::vector<gaugehost::ResolvedGauge>& gauges = windows[0].gauges;
    ASSERT_EQ(gauges.size(), 3u);
    // Without W and H the box is the face's own 180 by 50. With W alone the height follows the
    // face, 50 * 16 / 32 = 25. With both, the box is 40 by 30 as written, even though that
    // stretches a 32 by 16 face.
    const panel::Box boxes[] = { { 10, 5, 180, 50 }, { 10, 5, 50, 25 }, { 10, 5, 40, 30 } };
    for (size_t i = 0; i < gauges.size(); ++i) {
        SCOPED_TRACE(gauges[i].gauge);
        EXPECT_EQ(gauges[i].box.x, boxes[i].x);
        EXPECT_EQ(gauges[i].box.y, boxes[i].y);
        EXPECT_EQ(gauges[i].box.width, boxes[i].width);
        EXPECT_EQ(gauges[i].box.height, boxes[i].height);
    }
    EXPECT_EQ(windows[3].gauges.at(0).box.height, 25);
}

/* The panel's folder is looked in first, and a file name that differs in letter case still matches. */
TEST(PanelResolver, PanelFolderFirstAndAnyLetterCase)
{
    Scratch scratch;
    // velmora.hdgro now exists in both folders and velmora.adfro in the module folder alone. The
    // first therefore shows which folder wins, and the second, asked for in capitals, that the
    // search goes on to the next folder and ignores letter case there.
    const std::string module = panel::module_file_name("velmora.hdgro");
    fs::copy_file(fs::path(testing_support::module_dir()) / module, fs::path(scratch.folder()) / module);
    const fs::path face = fs::path(testing_support::module_dir()) / "velmora.hdgro.bmp";
    // The face may or may not be a separate bitmap next to the module, depending on the build.
    // Where it is, it has to be copied along so that the module in the scratch folder is as
    // complete as the original.
    if (fs::exists(face))
        fs::copy_file(face, fs::path(scratch.folder()) / "velmora.hdgro.bmp");
    std::vector<gaugehost::ResolvedWindow> windows;
    ASSERT_EQ(resolve_messages(scratch,
                               window + "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n"
                                        "gauge01=VELMORA.ADFRO!velmora.adfro, 40, 0\n",
                               &windows),
              std::vector<std::string>{});
    ASSERT_EQ(windows.at(0).gauges.size(), 2u);
    // The two paths are compared by their folders as written, so this also expects the resolver to
    // build a path from the folder it was given without rewriting it.
    EXPECT_EQ(fs::path(windows[0].gauges[0].path).parent_path(), fs::path(scratch.folder()));
    EXPECT_EQ(fs::path(windows[0].gauges[1].path).parent_path(), fs::path(testing_support::module_dir()));
}

/*
 * As the simulator finds modules under its gauges folder: in folders below it (either slash, any
 * letter case) and through .., with gauge names in any letter case, and a line without a gauge
 * name taking the module's first.
 */
TEST(PanelResolver, ModulesInFoldersAndGaugesInAnyCase)
{
    Scratch scratch;
    const std::string module = panel::module_file_name("velmora.hdgro");
    // The folder on disk is Vendor/Gauges, while the panel text below asks for vendor\GAUGES. On a
    // file system that tells letter case apart, opening the path as written would fail, so each
    // folder name has to be matched as well as the file's.
    const fs::path vendor = fs::path(scratch.folder()) / "Vendor" / "Gauges";
    fs::create_directories(vendor);
    fs::copy_file(fs::path(testing_support::module_dir()) / module, vendor / module);
    const fs::path face = fs::path(testing_support::module_dir()) / "velmora.hdgro.bmp";
    if (fs::exists(face))
        fs::copy_file(face, vendor / "velmora.hdgro.bmp");
    std::vector<gaugehost::ResolvedWindow> windows;
    // gauge01 does three things at once: it goes through .., it names no gauge, and it leaves W
    // and H empty before a parameter. All three lines must resolve without a message, so a gauge
    // picked for want of a name is not worth a warning.
    ASSERT_EQ(resolve_messages(scratch,
                               window + "gauge00=vendor\\GAUGES\\velmora.hdgro!Velmora.HDGRO, 0, 0\n"
                                        "gauge01=Vendor/Gauges/../Gauges/velmora.hdgro, 40, 0,,,param 1\n"
                                        "gauge02=velmora.adfro!VELMORA.adfro, 0, 40\n",
                               &windows),
              std::vector<std::string>{});
    const std::vector<gaugehost::ResolvedGauge>& gauges = windows.at(0).gauges;
    ASSERT_EQ(gauges.size(), 3u);
    for (const gaugehost::ResolvedGauge& gauge : gauges)
        EXPECT_EQ(gauge.face_width, 32);
    // fs::equivalent asks whether both names lead to the same file. Comparing text would fail
    // here, since the resolved paths may keep the .. or the letter case of the panel's line.
    EXPECT_TRUE(fs::equivalent(fs::path(gauges[0].path), vendor / module));
    EXPECT_TRUE(fs::equivalent(fs::path(gauges[1].path), vendor / module));
    EXPECT_EQ(gauges[0].gauge, "velmora.hdgro");
    // The resolved name is the module's own spelling in both cases, so first_taken is what still
    // tells a gauge that was asked for by name from one that was picked because the line named
    // none.
    EXPECT_FALSE(gauges[0].first_taken);
    EXPECT_EQ(gauges[1].gauge, "velmora.hdgro");
    EXPECT_TRUE(gauges[1].first_taken);
    EXPECT_EQ(gauges[1].parameter, "param 1");
    EXPECT_EQ(gauges[2].gauge, "velmora.adfro");
}

/*
 * The gauge names and face read from damaged copies of a module file: read or refused, never read
 * past. This build's own module, and a .gau kept in the tree, so that the sanitized native build
 * reads a Windows module too.
 */
TEST(ModuleFile, DamagedCopiesAreReadOrRefused)
{
    Scratch scratch;
    // The second sample is read by the native build as well, although it is a Windows module, so
    // reading a module file must not depend on the system being able to load it.
    const std::string samples[] = {
        (fs::path(testing_support::module_dir()) / panel::module_file_name("velmora.hdgro")).string(),
        source_path("tests/fuzz/corpus/fuzz_module_file/hdgro.gau"),
    };
    for (const std::string& sample : samples) {
        SCOPED_TRACE(sample);
        const std::vector<uint8_t> bytes = read_bytes(sample);
        // The rounds below take random numbers modulo the file's size, so an empty sample would
        // divide by zero. Asking for more than 1024 bytes also catches a sample that is a stub.
        ASSERT_GT(bytes.size(), 1024u);
        // The damaged copy keeps the sample's file name, extension included, and goes to the
        // scratch folder so that neither the build's module nor the checked-in one is touched.
        const std::string copy = scratch.folder() + "/" + fs::path(sample).filename().string();
        gaugehost::ModuleFile module;
        std::string error;
        // The undamaged file has to be read correctly first. Otherwise a reader that refuses
        // everything would pass all the rounds below.
        ASSERT_TRUE(gaugehost::read_module_file(sample, module, error)) << error;
        EXPECT_EQ(module.gauges, std::vector<std::string>{ "velmora.hdgro" });
        EXPECT_EQ(module.face.width, 32);
        EXPECT_EQ(module.face.height, 16);
        // The seed is fixed, and the sequence of std::mt19937 is laid down by the standard, so a
        // failing round fails again on the next run with the same sample. The generator starts
        // afresh for each sample.
        std::mt19937 random(1998);
        // Odd rounds cut the file to a random length, which can be 0. Even rounds keep the length
        // and overwrite four bytes at random places; the same place can be hit twice, so fewer
        // than four may change.
        for (int i = 0; i < 400; ++i) {
            std::vector<uint8_t> damaged = bytes;
            if (i % 2)
                damaged.resize(random() % bytes.size());
            else
                for (int n = 0; n < 4; ++n)
                    damaged[random() % damaged.size()] = uint8_t(random());
            // The stream is a temporary and closes at the end of this statement, so the whole copy
            // is on disk before the reader opens it. Opening it again in the next round also
            // empties it of the longer contents an earlier round may have left.
            std::ofstream(copy, std::ios::binary)
                .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
            // Being refused is a good outcome for a damaged file, with any message. The checks
            // below are for copies that were accepted, where the damage may have changed the names
            // or sizes but not pushed them past their limits. Reading past the end is left for a
            // sanitized build to catch.
            if (!gaugehost::read_module_file(copy, module, error))
                continue;
            ASSERT_FALSE(module.gauges.empty());
            for (const std::string& name : module.gauges)
                EXPECT_LE(name.size(), 255u);
            EXPECT_LE(module.face.width, bitmap::max_side);
            EXPECT_LE(module.face.height, bitmap::max_side);
        }
    }
}

/* ---- the commands on the example panel ---- */

Outcome run_cli(const std::vector<std::string>& args)
{
    return testing_support::run_gaugehost(args, testing_support::module_dir());
}

const std::string example = source_path("examples/panel/panel.cfg");

TEST(PanelCommands, CheckListsTheExample)
{
    const Outcome run = run_cli({ "check", example, "--modules", testing_support::module_dir() });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The output is compared as a whole, so a change to the example panel has to be made here too,
    // and in example_boxes further down. The scales are box over face: 360 / 180 = 2 for the timer
    // and 48 / 32 = 1.5 for gauge02. That gauge also shows a module whose name, velmora.vor1ro,
    // differs from the gauge it holds.
    EXPECT_EQ(run.out,
              "Window00 \"Velmora gauges\": 600 by 160 design units (the background's size); background "
              "panel.bmp, 600 by 160 pixels, 24 bits\n"
              "  not drawn: position=7, visible=1, ident=MAIN_PANEL\n"
              "  gauge00 velmora.timer!velmora.timer at 24, 30: 360 by 100, scale 2 of its 180 by 50 "
              "face\n"
              "  gauge01 velmora.hdgro!velmora.hdgro at 412, 72: 32 by 16, scale 1 of its 32 by 16 face\n"
              "  gauge02 velmora.vor1ro!velmora.vor1obsro at 464, 68: 48 by 24, scale 1.5 of its 32 by "
              "16 face\n"
              "  gauge03 velmora.adfro!velmora.adfro at 532, 72: 32 by 16, scale 1 of its 32 by 16 face\n" +
                  example + ": 1 window, 4 gauges, 0 warnings, 0 errors\n");
}

TEST(PanelCommands, CheckExitsTwoOnAnError)
{
    Scratch scratch;
    const std::string cfg = scratch
                                .file("panel.cfg", window + "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n"
                                                            "gauge03=velmora.hdgro!velmora.hdgro, 0, 0\n"
                                                            "gauge01=velmora.hdgro!velmora.hdgr, 0, 0\n")
                                .string();
    const Outcome run = run_cli({ "check", cfg });
    EXPECT_EQ(run.status, 2);
    // Messages about the panel come on standard output together with the listing. The summary
    // counts three gauge lines and one resolved. The gap is at gauge02: gauge01 counts as present
    // for the numbering although it then fails to resolve.
    EXPECT_EQ(run.out,
              "Window00 \"Main\": 100 by 100 design units (size_mm); no background\n"
              "  gauge00 velmora.hdgro!velmora.hdgro at 0, 0: 32 by 16, scale 1 of its 32 by 16 face\n" +
                  cfg +
                  ":6: warning: gauge03 is ignored because gauge02 is missing (the simulator reads "
                  "gauge lines from gauge00 up to the first gap)\n" +
                  cfg +
                  ":7: gauge01: module \"velmora.hdgro\" (in gaugehost's folder) holds \"velmora.hdgro\", "
                  "not \"velmora.hdgr\"\n" +
                  cfg + ": 1 window, 3 gauge lines (1 resolved), 1 warning, 1 error\n");
}

/* Arguments: each mistake refused with the command's usage, and nothing written. */
/* A title is shown in the characters it was written in: UTF-8, or Windows-1252 bytes; controls escaped. */
TEST(PanelCommands, CheckShowsTitlesAsWritten)
{
    Scratch scratch;
    // One title mixes both encodings. The lone byte E9 is not valid UTF-8, so it is taken as
    // Windows-1252 and comes out as C3 A9; the pairs that are UTF-8 already pass through
    // unchanged. The choice is therefore made for each piece of the title and not once for the
    // whole file.
    const std::string cfg =
        scratch
            .file("t.cfg", "[Window Titles]\nWindow00=Caf\xE9 \xC3\xA9t\xC3\xA9 \"1\"\x07\n"
                           "[Window00]\nsize_mm=40\n")
            .string();
    const Outcome run = run_cli({ "check", cfg });
    EXPECT_EQ(run.status, 0) << run.err;
    // Just the first line is compared, as the summary after it does not show the title. Quotes
    // inside the title gain a backslash and the control byte is written as \x07, so the line
    // cannot disturb a terminal or be misread where the title ends.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "Window00 \"Caf\xC3\xA9 \xC3\xA9t\xC3\xA9 \\\"1\\\"\\x07\": 40 by 40 design units (size_mm); "
              "no background");
}

/* A missing background settles no design size only where the size needs it: size_mm=W,H is enough. */
TEST(PanelCommands, CheckSaysWhatAMissingBackgroundLeavesUnsettled)
{
    Scratch scratch;
    const std::string cfg = scratch
                                .file("m.cfg", "[Window Titles]\nWindow00=Main\nWindow01=W\n"
                                               "[Window00]\nsize_mm=100,50\nfile=missing.bmp\n"
                                               "[Window01]\nsize_mm=100\nfile=missing.bmp\n")
                                .string();
    const Outcome run = run_cli({ "check", cfg });
    EXPECT_EQ(run.status, 2);
    // Both windows name the same missing file, so both have an error, but Window00 gives W and H
    // and its size is known without the picture. Parts of the output are searched for instead of
    // comparing it whole, because the errors' wording is tested elsewhere.
    EXPECT_NE(run.out.find("Window00 \"Main\": 100 by 50 design units (size_mm)"), std::string::npos)
        << run.out;
    // A single size_mm number is a width whose height should follow the bitmap. Without the bitmap
    // the command has to say so, and must not fall back to the square it would use for a window
    // that names no background.
    EXPECT_NE(run.out.find("Window01 \"W\": its design size needs its background's proportions, and the "
                           "background cannot be read (see the errors)\n"),
              std::string::npos)
        << run.out;
}

TEST(PanelCommands, BadArguments)
{
    Scratch scratch;
    const std::string out = scratch.folder() + "/out.png";
    struct Row {
        int line;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string render_usage =
        "usage: gaugehost render PANEL.cfg [--window N] [--vcockpit V] [--scale K] [--modules DIR]...\n"
        "                        -o OUT.png\n";
    // Shared by the six rows with a wrong scale: a number out of range and text that is no number
    // get the same sentence.
    const std::string scale_range =
        "gaugehost render: --scale takes output pixels per design unit, from 0.01 to 16, such as 0.5 or 2\n" +
        render_usage;
    // Options are tried as two arguments and joined with =, since both forms must reach the same
    // checks. "2x" makes sure that a number followed by other text is not accepted for its first
    // part, and "nan" that a value which is neither below nor above the limits is still refused.
    const Row rows[] = {
        { __LINE__, { "render", example }, "gaugehost render: -o OUT.png is needed\n" + render_usage },
        { __LINE__, { "render", "-o", out }, "gaugehost render: no panel file named\n" + render_usage },
        { __LINE__,
          { "render", example, "-o", scratch.folder() + "/out.bmp" },
          "gaugehost render: -o names the picture to write, a file ending in .png\n" + render_usage },
        /* Below the range however it is written, past it, and no number at all. */
        { __LINE__, { "render", example, "--scale", "0", "-o", out }, scale_range },
        { __LINE__, { "render", example, "--scale", "1e-3", "-o", out }, scale_range },
        { __LINE__, { "render", example, "--scale=0.0001", "-o", out }, scale_range },
        { __LINE__, { "render", example, "--scale", "16.5", "-o", out }, scale_range },
        { __LINE__, { "render", example, "--scale", "nan", "-o", out }, scale_range },
        { __LINE__, { "render", example, "--scale", "2x", "-o", out }, scale_range },
        { __LINE__,
          { "render", example, "--window", "64", "-o", out },
          "gaugehost render: --window takes a window number from 0 to 63\n" + render_usage },
        { __LINE__,
          { "render", example, "--window=64", "-o", out },
          "gaugehost render: --window takes a window number from 0 to 63\n" + render_usage },
        { __LINE__,
          { "render", example, "--window", "1", "--window", "1", "-o", out },
          "gaugehost render: --window is given twice\n" + render_usage },
        { __LINE__,
          { "render", example, "--window=1", "--window=1", "-o", out },
          "gaugehost render: --window is given twice\n" + render_usage },
        { __LINE__, { "render", example, "-o" }, "gaugehost render: -o needs a value\n" + render_usage },
        { __LINE__,
          { "render", example, example, "-o", out },
          "gaugehost render: one panel file at a time\n" + render_usage },
        { __LINE__,
          { "check", example, "-o", out },
          "gaugehost check: check takes no -o\nusage: gaugehost check PANEL.cfg [--modules DIR]... "
          "[--verbose]\n" },
        { __LINE__,
          { "check", example, "--fast" },
          "gaugehost check: unknown option \"--fast\"\nusage: gaugehost check PANEL.cfg [--modules "
          "DIR]... [--verbose]\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const Outcome run = run_cli(row.args);
        // Status 2 and an empty standard output for every mistake, with the message and usage on
        // standard error, so that a script reading the output never takes usage text for a result.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.message);
    }
    EXPECT_FALSE(fs::exists(out));
}

/* One bad window does not stop another: render draws a window without errors, check still fails. */
TEST(PanelCommands, RenderDrawsAWindowWhoseErrorsAreElsewhere)
{
    Scratch scratch;
    const std::string cfg = scratch
                                .file("two.cfg", "[Window Titles]\nWindow00=Good\nWindow01=Bad\n"
                                                 "[Window00]\nsize_mm=40,20\n"
                                                 "gauge00=velmora.hdgro!velmora.hdgro, 4, 2\n"
                                                 "[Window01]\nsize_mm=40,20\n"
                                                 "gauge00=velmora.nothing!velmora.nothing, 0, 0\n")
                                .string();
    const std::string out = scratch.folder() + "/good.png";
    const Outcome drawn = run_cli({ "render", cfg, "--window", "0", "-o", out });
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(fs::exists(out));
    // The error in the other window is still printed, though it does not stop the drawing or
    // change the status from 0.
    EXPECT_NE(drawn.err.find(cfg + ":9: gauge00: no module \"velmora.nothing\""), std::string::npos)
        << drawn.err;
    const Outcome refused = run_cli({ "render", cfg, "--window", "1", "-o", scratch.folder() + "/bad.png" });
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("nothing drawn: " + panel::quote(cfg) + " has 1 error in Window01"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(run_cli({ "check", cfg }).status, 2);
}

TEST(PanelCommands, RenderRefusesWhatItCannotDraw)
{
    Scratch scratch;
    const std::string out = scratch.folder() + "/out.png";
    // One size_mm number without a background makes a square, so this window is 16384 by 16384
    // units. At scale 1 that is over the pixel limit; at the suggested 0.5 it is 8192 by 8192,
    // which is 64 * 1024 * 1024 pixels and just fits.
    const std::string huge = scratch.file("huge.cfg", titles + "[Window00]\nsize_mm=16384\n").string();
    // This one breaks the other limit, the length of a side: 16384 * 3 = 49152 is more than 32768,
    // while the picture's area would be small enough. The suggested scale 2 gives exactly 32768.
    const std::string wide = scratch.file("wide.cfg", titles + "[Window00]\nsize_mm=16384,100\n").string();
    // At scale 0.01 the 40 units become 0.4 of a pixel, which comes to 0, although 0.01 itself is
    // inside the range that --scale accepts.
    const std::string tiny = scratch.file("tiny.cfg", titles + "[Window00]\nsize_mm=40\n").string();
    const std::string broken =
        scratch.file("broken.cfg", window + "gauge00=velmora.hdgro!velmora.hdgro, 1\n").string();
    struct Row {
        int line;
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        { __LINE__,
          { "render", huge, "-o", out },
          "gaugehost render: at this scale the window's picture would be 16384 by 16384 pixels, more than "
          "the 64-megapixel limit; try --scale 0.5\n" },
        { __LINE__,
          { "render", wide, "--scale", "3", "-o", out },
          "gaugehost render: at this scale the window's picture would be 49152 by 300 pixels, more than the "
          "limit of 32768 pixels a side; try --scale 2\n" },
        { __LINE__,
          { "render", tiny, "--scale", "0.01", "-o", out },
          "gaugehost render: at this scale the window's picture would be 0 by 0 pixels, which is empty; give "
          "a "
          "larger --scale\n" },
        { __LINE__,
          { "render", huge, "--window", "1", "--scale", "0.1", "-o", out },
          "gaugehost render: " + panel::quote(huge) + " has no Window01 (it lists Window00 only)\n" },
        { __LINE__,
          { "render", broken, "-o", out },
          broken +
              ":5: gauge00: expected MODULE!GAUGE, X, Y[, W[, H]], not \"velmora.hdgro!velmora.hdgro, 1\"\n" +
              "gaugehost render: nothing drawn: " + panel::quote(broken) + " has 1 error in Window00\n" },
    };
    // Unlike in BadArguments, no usage text follows: these commands are well formed, and what is
    // refused is the picture they would lead to. The file with an error in it prints the reader's
    // own message first and then the reason that nothing was drawn.
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const Outcome run = run_cli(row.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.message);
    }
    EXPECT_FALSE(fs::exists(out));
}

// Pixels are three bytes each, red, green and blue, from the top row down and without padding
// between rows. at() does no checking, so x and y must be inside the picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

/* The example rendered by gaugehost at `scale`, read back with the platform's PNG decoder. */
Picture render_example(const Scratch& scratch, const std::string& scale)
{
    // The scale is part of the file name, so a test can render two scales into one scratch folder
    // without the second replacing the first.
    const std::string out = scratch.folder() + "/window-" + scale + ".png";
    const Outcome run = run_cli({ "render", example, "--scale", scale, "-o", out });
    // These are expectations because googletest's fatal assertions cannot be used in a function
    // that returns a value. After a failure the picture is returned as it is, perhaps empty, which
    // is why ExampleOverItsBackground asserts the size before it reads pixels.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Picture picture;
    EXPECT_TRUE(read_png_rgb(fs::path(out), picture.width, picture.height, picture.rgb)) << out;
    return picture;
}

/* A window without a bitmap shows its Background_color where no gauge is, and gaugehost's grey without one.
 */
TEST(PanelRender, WindowWithoutABitmapShowsItsBackgroundColour)
{
    Scratch scratch;
    struct Row {
        int line;
        std::string key;
        uint8_t red, green, blue;
    };
    // The empty key leaves the line out altogether, and the window must then show 0x40 in all
    // three channels.
    const Row rows[] = {
        { __LINE__, "Background_color=10,200,30\n", 10, 200, 30 },
        { __LINE__, "", 0x40, 0x40, 0x40 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const std::string cfg =
            scratch
                .file("c.cfg", "[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=60,30\n" + row.key +
                                   "gauge00=velmora.hdgro!velmora.hdgro, 4, 4\n")
                .string();
        const std::string out = scratch.folder() + "/c.png";
        const Outcome run = run_cli({ "render", cfg, "-o", out });
        ASSERT_EQ(run.status, 0) << run.err;
        Picture picture;
        ASSERT_TRUE(read_png_rgb(fs::path(out), picture.width, picture.height, picture.rgb)) << out;
        ASSERT_EQ(picture.width, 60);
        // The gauge covers columns 4 to 35 and rows 4 to 19. Two of the probes are opposite
        // corners of the window, and 50, 10 is to the right of the gauge at its own height, so a
        // background missing beside the gauge would be noticed.
        for (const auto& [x, y] : { std::pair{ 0, 0 }, std::pair{ 59, 29 }, std::pair{ 50, 10 } }) {
            const uint8_t* pixel = picture.at(x, y);
            EXPECT_EQ(pixel[0], row.red) << x << "," << y;
            EXPECT_EQ(pixel[1], row.green) << x << "," << y;
            EXPECT_EQ(pixel[2], row.blue) << x << "," << y;
        }
        /* Inside the read-out's black box, the gauge. */
        EXPECT_EQ(picture.at(5, 18)[1], 0);
    }
}

/*
 * A bitmap keeps its proportions from the window's top left, and Background_color shows where a
 * window of other proportions is left uncovered; proportions that differ by a unit's rounding are
 * the bitmap's, and it covers the window.
 */
TEST(PanelRender, BackgroundColourAroundABitmapOfOtherProportions)
{
    Scratch scratch;
    // A black bitmap, 20 by 10, on a coloured window: any probed pixel can then be told to be one
    // or the other.
    scratch.file("black.bmp", bmp_file(20, 10, 24));
    struct Probe {
        int x, y;
        bool colour; /* Background_color, else the bitmap's black */
    };
    struct Row {
        int line;
        std::string size;
        int width, height;
        std::vector<Probe> probes;
    };
    // At 60 by 60 the bitmap grows three times to 60 by 30, and the colour begins below it. At 60
    // by 10 the height allows no growth, so it covers columns 0 to 19. With size_mm=60 the height
    // follows the bitmap and nothing is left over. At 61 by 30 the exact height would be 30.5;
    // that is taken as rounding, and even the last column, 60, is covered.
    const Row rows[] = {
        { __LINE__,
          "size_mm=60,60",
          60,
          60,
          { { 5, 5, false }, { 59, 29, false }, { 5, 31, true }, { 59, 59, true } } },
        { __LINE__,
          "size_mm=60,10",
          60,
          10,
          { { 5, 5, false }, { 19, 9, false }, { 21, 5, true }, { 59, 9, true } } },
        { __LINE__, "size_mm=60", 60, 30, { { 0, 0, false }, { 59, 29, false } } },
        { __LINE__, "size_mm=61,30", 61, 30, { { 60, 29, false }, { 60, 0, false } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const std::string cfg =
            scratch
                .file("b.cfg", "[Window Titles]\nWindow00=Main\n[Window00]\nfile=black.bmp\n" + row.size +
                                   "\nBackground_color=10,200,30\n")
                .string();
        const std::string out = scratch.folder() + "/b.png";
        const Outcome run = run_cli({ "render", cfg, "-o", out });
        ASSERT_EQ(run.status, 0) << run.err;
        Picture picture;
        ASSERT_TRUE(read_png_rgb(fs::path(out), picture.width, picture.height, picture.rgb)) << out;
        ASSERT_EQ(picture.width, row.width);
        ASSERT_EQ(picture.height, row.height);
        for (const Probe& probe : row.probes) {
            const uint8_t* pixel = picture.at(probe.x, probe.y);
            // Both colours are tested exactly. A pixel that is a mixture, as smoothing at the
            // bitmap's edge would give, is neither and fails one of the two expectations below;
            // the probes keep a little away from the edge in the rows where colour shows.
            const bool colour = pixel[0] == 10 && pixel[1] == 200 && pixel[2] == 30;
            const bool black = pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0;
            EXPECT_EQ(colour, probe.colour) << probe.x << "," << probe.y;
            EXPECT_EQ(black, !probe.colour) << probe.x << "," << probe.y;
        }
    }
}

/*
 * A virtual-cockpit texture is drawn at its pixel_size over its Background_color, its gauges placed
 * in size_mm units: stretched where the two have other proportions, K times larger at --scale K.
 */
TEST(PanelRender, TextureDrawnAtItsPixelSize)
{
    Scratch scratch;
    // The first texture has 64 by 32 units on 32 by 32 pixels, so a unit is half a pixel across
    // and one pixel down. The second gives no size_mm, and its units are its pixels.
    const std::string cfg = scratch
                                .file("vc.cfg", "[VCockpit01]\nsize_mm=64,32\npixel_size=32,32\n"
                                                "Background_color=10,200,30\n"
                                                "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n"
                                                "[VCockpit04]\npixel_size=40,20\nBackground_color=1,2,3\n"
                                                "gauge00=velmora.hdgro!velmora.hdgro, 8, 4\n")
                                .string();
    struct Probe {
        int x, y;
        bool background;
    };
    struct Row {
        int line;
        std::vector<std::string> args;
        int width, height;
        uint8_t red, green, blue;
        std::vector<Probe> probes;
    };
    // At scale 2 the first texture is 64 by 64 pixels and its gauge covers 32 by 32 of them, so
    // 30, 30 is still on it and 40, 8 is not. On the second texture the gauge begins at 8, 4 and
    // ends with the last column and row; 2, 2 and 4, 18 lie to its left.
    const Row rows[] = {
        /* The gauge's 32 by 16 units are 16 by 16 pixels: half as wide, as tall as the texture is. */
        { __LINE__,
          { "--vcockpit", "1" },
          32,
          32,
          10,
          200,
          30,
          { { 20, 4, true }, { 31, 31, true }, { 4, 20, true }, { 8, 8, false }, { 15, 15, false } } },
        { __LINE__,
          { "--vcockpit=1", "--scale", "2" },
          64,
          64,
          10,
          200,
          30,
          { { 40, 8, true }, { 16, 16, false }, { 30, 30, false } } },
        /* Without size_mm the gauges are placed in the texture's pixels. */
        { __LINE__,
          { "--vcockpit", "4" },
          40,
          20,
          1,
          2,
          3,
          { { 2, 2, true }, { 12, 10, false }, { 4, 18, true } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const std::string out = scratch.folder() + "/vc.png";
        // Each row's options go after -o and its value, which also shows that they are accepted
        // behind it. The picture file is written anew for every row.
        std::vector<std::string> args = { "render", cfg, "-o", out };
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome run = run_cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        Picture picture;
        ASSERT_TRUE(read_png_rgb(fs::path(out), picture.width, picture.height, picture.rgb)) << out;
        ASSERT_EQ(picture.width, row.width);
        ASSERT_EQ(picture.height, row.height);
        for (const Probe& probe : row.probes) {
            const uint8_t* pixel = picture.at(probe.x, probe.y);
            // A probe on the gauge asks just for something other than the background colour, since
            // the digits and the smoothing of a stretched face make its exact colours unsuitable
            // for a test.
            const bool background = pixel[0] == row.red && pixel[1] == row.green && pixel[2] == row.blue;
            EXPECT_EQ(background, probe.background) << probe.x << "," << probe.y;
        }
    }
}

/* What render says of a texture it cannot draw, each with nothing written. */
TEST(PanelRender, TextureRefusals)
{
    Scratch scratch;
    const std::string out = scratch.folder() + "/out.png";
    // Three textures, each with a different outcome: the first can be drawn, the second has
    // nothing in it that would give a size or a picture, and the third names a module that does
    // not exist. There is no [Window Titles], so a render without --vcockpit has no window to fall
    // back on.
    const std::string vc = scratch
                               .file("vc.cfg", "[VCockpit01]\nsize_mm=10\n[VCockpit02]\nvisible=1\n"
                                               "[VCockpit03]\ngauge00=velmora.nothing, 0, 0\n")
                               .string();
    const std::string usage =
        "usage: gaugehost render PANEL.cfg [--window N] [--vcockpit V] [--scale K] [--modules DIR]...\n"
        "                        -o OUT.png\n";
    struct Row {
        int line;
        std::vector<std::string> args;
        std::string last; /* the last line said */
    };
    // The row without options must point to --vcockpit, because the file does have something to
    // draw. The one with scale 0.01 turns 10 units into 0.1 of a pixel. The last two are mistakes
    // in the arguments and therefore end with the usage text, which brings its own line end.
    const Row rows[] = {
        { __LINE__,
          { "--vcockpit", "5" },
          "gaugehost render: " + panel::quote(vc) +
              " has no VCockpit05 (it has VCockpit01, VCockpit02 and VCockpit03)" },
        { __LINE__,
          {},
          "gaugehost render: " + panel::quote(vc) +
              " has no Window00 (it lists no window; its virtual-cockpit textures are drawn with "
              "--vcockpit N)" },
        { __LINE__,
          { "--vcockpit", "2" },
          "gaugehost render: VCockpit02 is empty (no background, no size_mm, no pixel_size and no gauges): "
          "there is nothing to draw" },
        { __LINE__,
          { "--vcockpit", "3" },
          "gaugehost render: nothing drawn: " + panel::quote(vc) + " has 1 error in VCockpit03" },
        { __LINE__,
          { "--vcockpit", "1", "--scale", "0.01" },
          "gaugehost render: at this scale VCockpit01's picture would be 0 by 0 pixels, which is empty; give "
          "a "
          "larger --scale" },
        { __LINE__,
          { "--vcockpit", "1", "--window", "0" },
          "gaugehost render: --window and --vcockpit each name what is drawn; give one\n" + usage },
        { __LINE__,
          { "--vcockpit", "100" },
          "gaugehost render: --vcockpit takes a texture's number from 0 to 99, as in [VCockpit01]\n" +
              usage },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        std::vector<std::string> args = { "render", vc, "-o", out };
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome run = run_cli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        const std::string end = row.last + (row.last.back() == '\n' ? "" : "\n");
        // The sizes are unsigned, so without this check an output shorter than the expected ending
        // would make the subtraction below wrap around and substr throw.
        ASSERT_GE(run.err.size(), end.size()) << run.err;
        // The ending alone is compared, because other lines may come first: for VCockpit03 the
        // error about its module is printed before the line that says nothing was drawn.
        EXPECT_EQ(run.err.substr(run.err.size() - end.size()), end) << run.err;
    }
    EXPECT_FALSE(fs::exists(out));
}

/*
 * The keys and sections of the format that gaugehost has no use for are named once each, and
 * only under --verbose: a file that has them reads without a word otherwise.
 */
TEST(PanelCommands, CheckVerboseListsWhatIsNotUsed)
{
    Scratch scratch;
    // Repeats are placed on purpose: zorder and nomenu in two sections each, the latter in another
    // letter case, and [Views] again as [views]. A key's use depends on its section: pixel_size is
    // not needed in [Window00] but gives the texture its size.
    const std::string cfg =
        scratch
            .file("n.cfg", "[Window Titles]\nWindow00=A\nWindow01=B\n[Views]\nX=1\n"
                           "[Window00]\nsize_mm=40\nzorder=1\nnomenu=1\npixel_size=40,40\n"
                           "[Default View]\n[views]\n"
                           "[Window01]\nsize_mm=40\nNOMENU=0\nalpha_blend=0.5\n"
                           "[VCockpit01]\nsize_mm=40\npixel_size=40\nzorder=2\n")
            .string();
    const std::string listing =
        "Window00 \"A\": 40 by 40 design units (size_mm); no background\n"
        "Window01 \"B\": 40 by 40 design units (size_mm); no background\n"
        "VCockpit01 (virtual-cockpit texture, 40 by 40 pixels): 40 by 40 design units "
        "(size_mm); no background\n";
    const std::string summary =
        cfg + ": 2 windows, 1 virtual-cockpit texture, 0 gauges, 0 warnings, 0 errors\n";
    // Without the option the output is the listing and the summary with nothing between them, and
    // the unused keys do not count as warnings in the summary.
    const Outcome quiet = run_cli({ "check", cfg });
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, listing + summary);
    // The option is accepted before the command's name as well as after the file. The first
    // element is spelled out as a vector so that the type of the braced list can be worked out.
    for (const std::vector<std::string>& args :
         { std::vector<std::string>{ "check", cfg, "--verbose" }, { "--verbose", "check", cfg } }) {
        const Outcome run = run_cli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // Names are listed in the order they first appear and in that first spelling, so nomenu
        // stays in small letters although NOMENU follows. The key X inside [Views] is not listed:
        // for a section that is not used, its name is enough.
        EXPECT_EQ(run.out, listing +
                               "not used here: zorder, nomenu, pixel_size, alpha_blend\n"
                               "sections not used here: [Views], [Default View]\n" +
                               summary);
    }
}

/* A .bmp file's pixel, top row 0. */
struct Bitmap {
    // The bytes are kept in the object for as long as dib, which is parsed from them. They are
    // declared first and so are filled before the constructor's body parses them.
    std::vector<uint8_t> bytes;
    bitmap::Dib dib;
    std::vector<uint8_t> row;
    // The number of the row held in the buffer; -1 matches no real row, so the first call to at()
    // always decodes.
    int row_y = -1;

    explicit Bitmap(const std::string& path) : bytes(read_bytes(path))
    {
        std::string error;
        EXPECT_TRUE(bitmap::parse_file(bytes, dib, error)) << path << ": " << error;
    }
    // One row is decoded at a time and kept, so reading along a row is cheap and going down a
    // column decodes again at each step. The returned pointer is good until at() is called for
    // another row, because the same buffer is then overwritten.
    const uint8_t* at(int x, int y)
    {
        if (y != row_y) {
            row.resize(size_t(dib.width) * 3);
            bitmap::row_rgb(dib, y, row.data());
            row_y = y;
        }
        return row.data() + size_t(x) * 3;
    }
};

/* The example's gauges in design units, and the timer's text box on its face. */
struct Rect {
    int x, y, width, height;
    // Left and top edges belong to the box, right and bottom ones do not: a box at 24 with width
    // 360 holds 24 to 383. Boxes that touch therefore never share a pixel.
    bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};
const Rect clock_box = { 24, 30, 360, 100 };
// These repeat the positions and sizes of the example panel's gauge lines, in the same order. The
// timer has to stay first, since the test of the read-outs skips one entry to leave it out.
const Rect example_boxes[] = { clock_box, { 412, 72, 32, 16 }, { 464, 68, 48, 24 }, { 532, 72, 32, 16 } };
// In the face's own pixels. On the window at scale 1 it is doubled and moved: it starts at 24 + 90
// = 114 across and 30 + 28 = 58 down, and is 180 by 52.
const Rect clock_text = { 45, 14, 90, 26 };

/*
 * At scale 1 the window is its background where no gauge is; the timer at twice its size is its
 * face pixel for pixel doubled, its text box erased black but for the text; the read-outs, whose
 * text boxes cover their faces, are black boxes with green digits at any size.
 */
TEST(PanelRender, ExampleOverItsBackground)
{
    Scratch scratch;
    const Picture picture = render_example(scratch, "1");
    Bitmap background(source_path("examples/panel/panel.bmp"));
    Bitmap face(source_path("timer/timer_face.bmp"));
    ASSERT_EQ(picture.width, 600);
    ASSERT_EQ(picture.height, 160);
    // Differing pixels are counted and checked once after the loop, so a wrong picture gives one
    // failure with a number in it and not up to 96000 of them.
    int background_differs = 0, face_differs = 0;
    const Rect text = { clock_box.x + 2 * clock_text.x, clock_box.y + 2 * clock_text.y, 2 * clock_text.width,
                        2 * clock_text.height };
    // Row by row, which suits the two Bitmap objects: they decode a row when it changes, and going
    // down columns would decode one for every pixel.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const bool on_gauge = std::any_of(std::begin(example_boxes), std::end(example_boxes),
                                              [&](const Rect& box) { return box.holds(x, y); });
            // Halving the distance from the timer's corner leads both pixels of a doubled pair
            // back to one pixel of the face: columns 24 and 25 both give 0. The text box is left
            // out because the time is drawn over it, and the read-outs are left to the colour
            // checks further down.
            if (!on_gauge)
                background_differs += std::memcmp(picture.at(x, y), background.at(x, y), 3) != 0;
            else if (clock_box.holds(x, y) && !text.holds(x, y))
                face_differs += std::memcmp(picture.at(x, y),
                                            face.at((x - clock_box.x) / 2, (y - clock_box.y) / 2), 3) != 0;
        }
    EXPECT_EQ(background_differs, 0);
    EXPECT_EQ(face_differs, 0);
    /* The text box reaches over the window's two bottom outline rows, grey on the face: erased black. */
    int black = 0, grey_on_face = 0;
    // The last four window rows of the text box, 106 to 109, are the face's rows 38 and 39
    // doubled. They are 180 wide, so 720 pixels are looked at.
    for (int y = text.y + text.height - 4; y < text.y + text.height; ++y)
        for (int x = text.x; x < text.x + text.width; ++x) {
            const uint8_t* p = picture.at(x, y);
            black += p[0] == 0 && p[1] == 0 && p[2] == 0;
            grey_on_face += face.at((x - clock_box.x) / 2, (y - clock_box.y) / 2)[0] >= 100;
        }
    // Guards the check that follows: more than half of these pixels, over 360, must be light on
    // the face. If the face were black there to begin with, finding black in the picture would
    // prove nothing about erasing.
    EXPECT_GT(grey_on_face, text.width * 2);
    // Nine tenths of 720 is 648. The rest is allowed for, since a digit may reach into these rows.
    EXPECT_GE(black, text.width * 4 * 9 / 10);
    /* The read-outs' boxes, the one at 1.5 times too: erased black, their digits green. */
    for (const Rect& box : std::span(example_boxes).subspan(1)) {
        SCOPED_TRACE("read-out at " + std::to_string(box.x));
        int off_colour = 0, greenest = 0;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) {
                const uint8_t* p = picture.at(x, y);
                // Red and blue may go up to 16 but no further, which rules out both a remnant of
                // the background and text in another colour. The green channel is judged
                // separately by its brightest pixel, so a box that stayed empty fails as well.
                off_colour += p[0] > 16 || p[2] > 16;
                greenest = std::max<int>(greenest, p[1]);
            }
        EXPECT_EQ(off_colour, 0);
        EXPECT_GT(greenest, 128);
    }
}

/* Rows of a box where the text's ink is: a pixel brighter than half white. */
int ink_height(const Picture& picture, const Rect& box)
{
    int top = -1, bottom = -1;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x)
            if (picture.at(x, y)[0] > 128) {
                top = top < 0 ? y : top;
                bottom = y;
            }
    // Without any bright pixel the result is 0, so the caller has to rule that out before it
    // divides by it.
    return top < 0 ? 0 : bottom - top + 1;
}

/* The doubled timer's text is drawn at twice the size, not enlarged from the face's size. */
TEST(PanelRender, DoubledTimerTextIsTwiceAsTall)
{
    Scratch scratch;
    const Picture whole = render_example(scratch, "1");
    // At half scale the timer, twice its size on the panel, is drawn at exactly its face's size.
    // The two pictures thus show the same text at one and at two times the face.
    const Picture half = render_example(scratch, "0.5");
    ASSERT_EQ(half.width, 300);
    ASSERT_EQ(half.height, 80);
    const int at_twice = ink_height(whole, { clock_box.x + 2 * clock_text.x, clock_box.y + 2 * clock_text.y,
                                             2 * clock_text.width, 2 * clock_text.height });
    // The timer's corner moves to 12, 15 at this scale and the text box keeps the face's own
    // measures, so it starts at 57, 29 and is 90 by 26.
    const int at_once = ink_height(half, { clock_box.x / 2 + clock_text.x, clock_box.y / 2 + clock_text.y,
                                           clock_text.width, clock_text.height });
    // A height of more than 8 rows makes the ratio meaningful: with very small text, one row
    // gained or lost by rounding would change it too much. It also keeps the division below away
    // from 0.
    ASSERT_GT(at_once, 8);
    // The tolerance is for whole rows of pixels. If the small text is 10 rows high, the large one
    // may have 18 to 22.
    EXPECT_NEAR(double(at_twice) / at_once, 2.0, 0.25) << at_twice << " rows against " << at_once;
}

/* ST/SP clicked at its place on the window, in design units, starts the doubled timer. */
TEST(PanelRender, ClickOnTheDoubledTimerStartsIt)
{
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    ASSERT_TRUE(gaugehost::read_panel_file(example, config, messages));
    // No shown text is given for the module folder, as no message is compared here. The panel's
    // folder is taken from the example's path, so its background is looked for next to it.
    gaugehost::PanelResolver resolver({ .panel_folder = gaugehost::folder_of(example),
                                        .module_folders = { { .path = testing_support::module_dir() } } });
    gaugehost::ResolvedWindow window;
    ASSERT_TRUE(resolver.resolve(config.windows.at(0), window, messages));
    panel::Panel panel;
    panel::Host& host = panel.host();
    // Done before the gauges load, so that no clock value set earlier can influence the time the
    // timer begins with.
    host.clear_vars();
    std::string error;
    ASSERT_TRUE(gaugehost::load_window(window, panel, error)) << error;
    // The gauges are given time to settle before their text is read; the starting value below is
    // the baseline for the click.
    gaugehost::settle(panel);
    ASSERT_EQ(panel.text(0), "0:00:00");

    /* The RST disc's leftmost column is outside its click box: nothing. ST/SP's middle: started. */
    EXPECT_EQ(panel.click(clock_box.x + 2 * 12 + 1, clock_box.y + 2 * 24), 0);
    // The point 160, 24 on the face becomes 24 + 320 + 1 = 345 and 30 + 48 + 1 = 79 on the window.
    // The result is 1 where a gauge takes the click and 0 where none does. A click passed on
    // without undoing the doubling would miss the button.
    EXPECT_EQ(panel.click(clock_box.x + 2 * 160 + 1, clock_box.y + 2 * 24 + 1), 1);
    // The timer has been started, so moving the clock to second 5 must move its text to five
    // seconds. The new value shows after the panel's next cycle, not as soon as it is set.
    host.set_var(VAR_CLOCK_SECOND, 5);
    panel.cycle();
    EXPECT_EQ(panel.text(0), "0:00:05");
    host.clear_vars();
}

} // namespace
