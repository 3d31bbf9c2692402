/*
 * gaugehost place, move and remove as a user runs them on a panel file of our gauges: what each
 * prints, what the file holds after, the backup kept, --dry-run's diff, and the refusals (a new
 * error, a window not chosen, a gauge or a number not understood) that leave the file as it was.
 */
#include "gaugehost_run.h"
#include "module_fixture.h"
#include "scratch.h"
#include "text.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using testing_support::read_text;

/* `text` with each {P} written as the panel file's path, and each {Q} as a message quotes it. */
std::string with_path(std::string text, const std::string& path)
{
    for (const auto& [mark, shown] : { std::pair{ "{P}", path }, std::pair{ "{Q}", hosttext::quote(path) } })
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + shown.size()))
            text.replace(at, 3, shown);
    return text;
}
using testing_support::Scratch;

/* Two windows, the second with a gauge of a module that is not there: an error the file has already. */
const char two_windows[] = "[Window Titles]\r\n"
                           "Window00=Main\r\n"
                           "Window01=Radio\r\n"
                           "\r\n"
                           "[Window00]\r\n"
                           "size_mm=600,160\r\n"
                           "gauge00=velmora.timer!velmora.timer, 24, 30 ; clock\r\n"
                           "gauge01=velmora.hdgro!velmora.hdgro, 412, 72\r\n"
                           "\r\n"
                           "[Window01]\r\n"
                           "size_mm=100,50\r\n"
                           "gauge00=missing!radio, 0, 0\r\n";

/* A window and a virtual-cockpit texture, each with its gauge. */
const char with_texture[] = "[Window Titles]\n"
                            "Window00=Main\n"
                            "[Window00]\n"
                            "size_mm=600,160\n"
                            "gauge00=velmora.timer!velmora.timer, 24, 30\n"
                            "[VCockpit01]\n"
                            "size_mm=256\n"
                            "pixel_size=256,256\n"
                            "texture=$PANEL\n"
                            "gauge00=velmora.hdgro!velmora.hdgro, 10, 10\n";

/* A second window whose gauge line is written twice: an error that names the line it repeats. */
const char repeated_line[] = "[Window Titles]\n"
                             "Window00=Main\n"
                             "Window01=Radio\n"
                             "[Window00]\n"
                             "size_mm=600,160\n"
                             "gauge00=velmora.timer!velmora.timer, 24, 30\n"
                             "[Window01]\n"
                             "size_mm=100,50\n"
                             "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n"
                             "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n";

/* Three gauge lines in order, and the same with a gap the simulator stops at already. */
const char three_gauges[] = "[Window Titles]\n"
                            "Window00=Main\n"
                            "[Window00]\n"
                            "size_mm=600,160\n"
                            "gauge00=velmora.timer!velmora.timer, 24, 30\n"
                            "gauge01=velmora.hdgro!velmora.hdgro, 300, 10 ; heading\n"
                            "gauge02=velmora.adfro!velmora.adfro, 400, 10\n";
const char gap_already[] = "[Window Titles]\n"
                           "Window00=Main\n"
                           "[Window00]\n"
                           "size_mm=600,160\n"
                           "gauge00=velmora.timer!velmora.timer, 24, 30\n"
                           "gauge01=velmora.hdgro!velmora.hdgro, 300, 10\n"
                           "gauge03=velmora.adfro!velmora.adfro, 400, 10\n";

const char one_window[] = "[Window Titles]\n"
                          "Window00=Main\n"
                          "[Window00]\n"
                          "size_mm=600,160\n"
                          "gauge00=velmora.timer!velmora.timer, 24, 30\n";

/*
 * Each row: a command line on a copy of a file, what it prints with the file's path written {P}, and
 * the file after it with only the lines expected to change changed (written by hand from the file).
 */
TEST(EditCommands, EachEditWritesItsLineAndSaysSo)
{
    struct Row {
        int line;
        const char* file;
        std::vector<std::string> args; /* {P} for the file */
        int status;
        std::string out;
        std::string after; /* empty: the file as it was */
        std::vector<std::string> listing;
        const char* name = "panel.cfg";
    };
    const std::string two = two_windows;
    const Row rows[] = {
        { __LINE__,
          one_window,
          { "place", "{P}", "velmora.hdgro!velmora.hdgro", "100", "10" },
          0,
          "{P}:6: added: gauge01=velmora.hdgro!velmora.hdgro, 100, 10\n"
          "{P}: the file as it was is kept as {P}.bak\n"
          "{P}: 1 window, 2 gauges, 0 warnings, 0 errors\n",
          std::string(one_window) + "gauge01=velmora.hdgro!velmora.hdgro, 100, 10\n",
          { "panel.cfg", "panel.cfg.bak" } },
        { __LINE__,
          two_windows,
          { "move", "{P}", "--window", "0", "gauge00", "40", "30", "360" },
          0,
          "{P}:7: now: gauge00=velmora.timer!velmora.timer, 40, 30, 360 ; clock\n"
          "{P}: the file as it was is kept as {P}.bak\n"
          "{P}: 2 windows, 3 gauge lines (2 resolved), 0 warnings, 1 error\n",
          "[Window Titles]\r\nWindow00=Main\r\nWindow01=Radio\r\n\r\n[Window00]\r\nsize_mm=600,160\r\n"
          "gauge00=velmora.timer!velmora.timer, 40, 30, 360 ; clock\r\n"
          "gauge01=velmora.hdgro!velmora.hdgro, 412, 72\r\n\r\n[Window01]\r\nsize_mm=100,50\r\n"
          "gauge00=missing!radio, 0, 0\r\n",
          { "panel.cfg", "panel.cfg.bak" } },
        /* A removal would hide the lines after it from the simulator: they are numbered down. */
        { __LINE__,
          three_gauges,
          { "remove", "{P}", "gauge00", "--no-backup" },
          0,
          "{P}:5: removed: gauge00=velmora.timer!velmora.timer, 24, 30\n"
          "{P}:5: now: gauge00=velmora.hdgro!velmora.hdgro, 300, 10 ; heading\n"
          "{P}:6: now: gauge01=velmora.adfro!velmora.adfro, 400, 10\n"
          "{P}: 1 window, 2 gauges, 0 warnings, 0 errors\n",
          "[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=600,160\n"
          "gauge00=velmora.hdgro!velmora.hdgro, 300, 10 ; heading\n"
          "gauge01=velmora.adfro!velmora.adfro, 400, 10\n",
          { "panel.cfg" } },
        /* A line hidden behind a gap the file had already stays hidden: only the one line goes. */
        { __LINE__,
          gap_already,
          { "remove", "{P}", "gauge01", "--no-backup" },
          0,
          "{P}:6: removed: gauge01=velmora.hdgro!velmora.hdgro, 300, 10\n"
          "{P}: 1 window, 2 gauge lines (1 resolved), 1 warning, 0 errors\n",
          "[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=600,160\n"
          "gauge00=velmora.timer!velmora.timer, 24, 30\n"
          "gauge03=velmora.adfro!velmora.adfro, 400, 10\n",
          { "panel.cfg" } },
        /* An error after the new line names a line the edit moved on by one: still the same error. */
        { __LINE__,
          repeated_line,
          { "place", "{P}", "--window", "0", "velmora.adfro!velmora.adfro", "300", "10", "--no-backup" },
          0,
          "{P}:7: added: gauge01=velmora.adfro!velmora.adfro, 300, 10\n"
          "{P}: 2 windows, 3 gauges, 0 warnings, 1 error\n",
          std::string(repeated_line, 116) + "gauge01=velmora.adfro!velmora.adfro, 300, 10\n" +
              std::string(repeated_line + 116),
          { "panel.cfg" } },
        /* The error the file had already does not keep its line from being moved. */
        { __LINE__,
          two_windows,
          { "--no-backup", "move", "--window=1", "{P}", "gauge00", "5", "5" },
          0,
          "{P}:12: now: gauge00=missing!radio, 5, 5\n{P}: 2 windows, 3 gauge lines (2 resolved), 0 warnings, "
          "1 error\n",
          two.substr(0, two.size() - 6) + "5, 5\r\n",
          { "panel.cfg" } },
        { __LINE__,
          two_windows,
          { "remove", "--window", "0", "{P}", "gauge01" },
          0,
          "{P}:8: removed: gauge01=velmora.hdgro!velmora.hdgro, 412, 72\n"
          "{P}: the file as it was is kept as {P}.bak\n"
          "{P}: 2 windows, 2 gauge lines (1 resolved), 0 warnings, 1 error\n",
          "[Window Titles]\r\nWindow00=Main\r\nWindow01=Radio\r\n\r\n[Window00]\r\nsize_mm=600,160\r\n"
          "gauge00=velmora.timer!velmora.timer, 24, 30 ; clock\r\n\r\n[Window01]\r\nsize_mm=100,50\r\n"
          "gauge00=missing!radio, 0, 0\r\n",
          { "panel.cfg", "panel.cfg.bak" } },
        { __LINE__,
          with_texture,
          { "move", "{P}", "--vcockpit", "1", "gauge00", "20", "20", "64" },
          0,
          "{P}:10: now: gauge00=velmora.hdgro!velmora.hdgro, 20, 20, 64\n"
          "{P}: the file as it was is kept as {P}.bak\n"
          "{P}: 1 window, 1 virtual-cockpit texture, 2 gauges, 0 warnings, 0 errors\n",
          std::string(with_texture, sizeof with_texture - 8) + "20, 20, 64\n",
          { "panel.cfg", "panel.cfg.bak" } },
        { __LINE__,
          one_window,
          { "move", "{P}", "gauge00", "-8", "30", "--dry-run" },
          0,
          "--- {P}\n+++ {P}\n@@ -2,4 +2,4 @@\n Window00=Main\n [Window00]\n size_mm=600,160\n"
          "-gauge00=velmora.timer!velmora.timer, 24, 30\n+gauge00=velmora.timer!velmora.timer, -8, 30\n",
          "",
          { "panel.cfg" } },
        /* The header names the file as typed, for patch to find: a tab after a blank in it. */
        { __LINE__,
          one_window,
          { "remove", "{P}", "gauge00", "--dry-run" },
          0,
          "--- {P}\t\n+++ {P}\t\n@@ -2,4 +2,3 @@\n Window00=Main\n [Window00]\n size_mm=600,160\n"
          "-gauge00=velmora.timer!velmora.timer, 24, 30\n",
          "",
          { "my panel.cfg" },
          "my panel.cfg" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const Scratch scratch;
        const std::string path = scratch.file(row.name, row.file).string();
        std::vector<std::string> args;
        for (const std::string& arg : row.args)
            args.push_back(with_path(arg, path));
        const testing_support::Outcome run =
            testing_support::run_gaugehost(args, testing_support::module_dir());
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, with_path(row.out, path));
        EXPECT_EQ(read_text(path), row.after.empty() ? std::string(row.file) : row.after);
        EXPECT_EQ(scratch.listing(), row.listing);
        if (row.listing.size() > 1) {
            EXPECT_EQ(read_text(path + ".bak"), row.file);
        }
    }
}

TEST(EditCommands, RefusalsLeaveTheFileAsItWas)
{
    struct Row {
        int line;
        std::string file;
        std::vector<std::string> args; /* {P} for the file */
        std::string err;               /* the start of what is said */
    };
    /* Saved as "Unicode" by Notepad: a byte-order mark, then two bytes a character. */
    const std::string utf16("\xFF\xFE[\0W\0i\0n\0d\0o\0w\0", 16);
    const Row rows[] = {
        { __LINE__,
          one_window,
          { "place", "{P}", "velmora.nothing!x", "1", "2" },
          "gaugehost place: refused: the edit would leave {Q} with a new error; nothing written\n"
          "  {P}:6: gauge01: no module \"velmora.nothing\"" },
        { __LINE__,
          two_windows,
          { "move", "{P}", "gauge00", "1", "2" },
          "gaugehost move: {Q} has 2 windows (Window00 \"Main\", Window01 \"Radio\"): name one with "
          "--window N or --vcockpit V\n" },
        { __LINE__,
          one_window,
          { "move", "{P}", "gauge7", "1", "2" },
          "gaugehost move: \"gauge7\": expected gaugeNN, as the file writes it" },
        { __LINE__,
          one_window,
          { "remove", "{P}", "gauge03" },
          "gaugehost remove: [Window00] has no gauge03 line\n" },
        { __LINE__,
          one_window,
          { "move", "{P}", "gauge00", "1", "2", "0" },
          "gaugehost move: W \"0\": a whole number from 1 to 16384 (design units)\n" },
        { __LINE__,
          one_window,
          { "place", "{P}", "velmora.hdgro", "x", "2" },
          "gaugehost place: X \"x\": a whole number from -16384 to 16384 (design units)\n" },
        { __LINE__,
          one_window,
          { "place", "{P}", "velmora.hdgro", "1", "2", "--window", "3" },
          "gaugehost place: the file has no [Window03] section\n" },
        { __LINE__,
          one_window,
          { "remove", "{P}", "gauge00", "x" },
          "gaugehost remove: expected PANEL.cfg gaugeNN, no more\n" },
        { __LINE__,
          with_texture,
          { "remove", "{P}", "gauge00" },
          "gaugehost remove: {Q} has 2 windows and textures (Window00 \"Main\", VCockpit01): name one with "
          "--window N or --vcockpit V\n" },
        { __LINE__,
          with_texture,
          { "remove", "{P}", "gauge00", "--vcockpit", "1", "--window", "0" },
          "gaugehost remove: --window and --vcockpit each name what is edited; give one\n" },
        /* A file read as no window says why, rather than asking for a window it could not name. */
        { __LINE__,
          utf16,
          { "move", "{P}", "gauge00", "1", "2" },
          "gaugehost move: {Q} lists no window: {P}:1: the file is UTF-16 text (saved as \"Unicode\"); save "
          "it as "
          "ANSI or UTF-8\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const Scratch scratch;
        const std::string path = scratch.file("panel.cfg", row.file).string();
        std::vector<std::string> args;
        for (const std::string& arg : row.args)
            args.push_back(with_path(arg, path));
        const testing_support::Outcome run =
            testing_support::run_gaugehost(args, testing_support::module_dir());
        const std::string err = with_path(row.err, path);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, err.size()), err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_text(path), row.file);
        EXPECT_EQ(scratch.listing(), std::vector<std::string>{ "panel.cfg" });
    }
}

} // namespace
