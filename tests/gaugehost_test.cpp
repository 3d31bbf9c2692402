/*
 * gaugehost: the scenario reader's checks and messages, running scenarios against the real
 * modules, the command line and what it says to a mistake, how a snapshot's file is written,
 * finding a module by the gauge name its file holds, inspect against its golden reports, and the
 * rendered panel against the golden image. Built natively and for Windows from this source.
 */
#include "cli.h"
#include "files.h"
#include "gauge_registry.h"
#include "gaugehost_run.h"
#include "inspect.h"
#include "module_files.h"
#include "module_walk.h"
#include "module_fixture.h"
#include "platform.h"
#include "scratch.h"
#include "png_read.h"
#include "scenario.h"
#include "test_run.h"
#include "variables.h"
#include "scenario_commands.h"
#include "scenario_lexer.h"
#include "panel_window.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif
#ifndef VELMORA_GAUGEHOST_PROGRAM
#error "VELMORA_GAUGEHOST_PROGRAM must name the built gaugehost"
#endif

namespace fs = std::filesystem;

namespace {

/*
 * The command line runs inside this program, so `test` would start this program for each scenario
 * (and a refusal that stopped working would start it without end): it starts the built gaugehost.
 */
[[maybe_unused]] const bool scenarios_run_by_gaugehost =
    (gaugehost::set_scenario_program(VELMORA_GAUGEHOST_PROGRAM), true);

using testing_support::Outcome;
using testing_support::read_text;
using testing_support::Scratch;

std::string source_path(const std::string& relative)
{
    return (fs::path(VELMORA_SOURCE_DIR) / fs::path(relative)).string();
}

Outcome run_cli(const std::vector<std::string>& args)
{
    return testing_support::run_gaugehost(args, testing_support::module_dir());
}

Outcome run_scenario_text(const Scratch& scratch, const std::string& text)
{
    return run_cli({ scratch.file("t.panel", text).string() });
}

std::vector<std::string> reader_errors(const std::string& text)
{
    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    gaugehost::read_scenario("t.panel", text, testing_support::module_dir(), scenario, errors);
    return errors;
}

/* ---- the scenario reader ---- */

TEST(ScenarioReader, EveryMessageOnItsLine)
{
    const std::string dir = testing_support::module_dir();
    const std::string example_panel = source_path("examples/panel/panel.cfg");
    struct Row {
        const char* name;
        std::string scenario;
        std::string message;
    };
    const Row rows[] = {
        { "unknown command", "load velmora.hdgro\nflap 10\n",
          "t.panel:2: unknown command \"flap\" (load, panel, set, tick, cycle, click, click-panel, kill, "
          "install, reload, expect, print, snapshot, expect-picture)" },
        { "line starting with a text", "\"load\" velmora.hdgro\n",
          "t.panel:1: a line starts with a command, not a text in double quotes" },
        { "text not closed", "load velmora.hdgro\nexpect velmora.hdgro \"045\n",
          "t.panel:2: a text in double quotes is not closed" },
        { "unknown escape", "load velmora.hdgro\nexpect velmora.hdgro \"0\\n\"\n",
          "t.panel:2: unknown escape \"\\n\" in a text (\\\" \\\\ \\xHH are known)" },
        { "a \\x without its two digits", "load velmora.hdgro\nexpect velmora.hdgro \"\\x4\"\n",
          "t.panel:2: \\x in a text takes two hex digits (\\x00 to \\xFF)" },
        { "a control byte escaped", "load velmora.hdgro\nexpect velmora.hdgro \"\\\x1b[31m\"\n",
          "t.panel:2: unknown escape \"\\\\x1B\" in a text (\\\" \\\\ \\xHH are known)" },
        { "no blank after a text", "load velmora.hdgro\nexpect velmora.hdgro \"045\"x\n",
          "t.panel:2: no blank after the closing double quote" },
        { "load usage", "load\n", "t.panel:1: expected load GAUGE [at X Y]" },
        { "load without at", "load velmora.hdgro on 1 2\n", "t.panel:1: expected load GAUGE [at X Y]" },
        { "set usage", "set HEADING\n", "t.panel:1: expected set VAR VALUE" },
        { "tick usage", "tick 1 2\n", "t.panel:1: expected tick [N]" },
        { "cycle usage", "cycle 2\n", "t.panel:1: expected cycle" },
        { "click usage", "load velmora.timer\nclick velmora.timer 160\n",
          "t.panel:2: expected click GAUGE X Y" },
        { "kill usage", "kill\n", "t.panel:1: expected kill GAUGE" },
        { "install usage", "install a b\n", "t.panel:1: expected install GAUGE" },
        { "reload usage", "load velmora.hdgro\nreload\n", "t.panel:2: expected reload GAUGE" },
        { "reload of a gauge not loaded", "reload velmora.hdgro\n",
          "t.panel:1: unknown gauge \"velmora.hdgro\": no earlier line loads it" },
        { "install after a reload",
          "load velmora.hdgro\nkill velmora.hdgro\nreload velmora.hdgro\ninstall velmora.hdgro\n",
          "t.panel:4: gauge \"velmora.hdgro\" is installed already" },
        { "expect usage", "load velmora.hdgro\nexpect velmora.hdgro 045\n",
          "t.panel:2: expected expect GAUGE \"TEXT\", the text in double quotes" },
        { "print usage", "print all\n", "t.panel:1: expected print" },
        { "snapshot usage", "snapshot\n", "t.panel:1: expected snapshot FILE.png" },
        { "position beyond the panel", "load velmora.hdgro at 16385 0\n",
          "t.panel:1: bad position \"16385\": a whole number from 0 to 16384" },
        { "gauge name with a path", "load ../velmora.hdgro\n",
          "t.panel:1: bad gauge name \"../velmora.hdgro\": a gauge name has no / \\ or :" },
        { "gauge loaded twice", "load velmora.hdgro\n\nload velmora.hdgro at 0 0\n",
          "t.panel:3: gauge \"velmora.hdgro\" is already loaded (line 1)" },
        { "missing module", "load velmora.altimeter\n",
          "t.panel:1: no module for gauge \"velmora.altimeter\" in " + panel::quote(dir) + " (looked for " +
              panel::quote(panel::module_file_name("velmora.altimeter")) +
              " and for a module whose Linkage names the gauge)" },
        { "token past 32 bits", "set 0x100000000 1\n",
          "t.panel:1: bad variable number \"0x100000000\": decimal or 0x hex, from 0 to 4294967295" },
        { "unknown variable", "set HEADNIG 90\n",
          "t.panel:1: unknown variable \"HEADNIG\" (gaugehost --vars lists the names)" },
        { "value not a number", "set HEADING 4O\n",
          "t.panel:1: bad value \"4O\": not a number (a number as C's strtod reads it, or nan, inf, -inf)" },
        { "value too large", "set HEADING 1e999\n",
          "t.panel:1: bad value \"1e999\": too large for a double" },
        { "tick count", "tick 0\n", "t.panel:1: bad tick count \"0\": a whole number from 1 to 1000000" },
        { "gauge not loaded", "click velmora.timer 160 24\n",
          "t.panel:1: unknown gauge \"velmora.timer\": no earlier line loads it" },
        { "pixel not a number", "load velmora.timer\nclick velmora.timer 1.5 24\n",
          "t.panel:2: bad pixel \"1.5\": a whole number from -2147483648 to 2147483647" },
        { "kill of a killed gauge", "load velmora.hdgro\nkill velmora.hdgro\nkill velmora.hdgro\n",
          "t.panel:3: gauge \"velmora.hdgro\" is not installed: it was killed before" },
        { "install of a shown gauge", "load velmora.hdgro\ninstall velmora.hdgro\n",
          "t.panel:2: gauge \"velmora.hdgro\" is installed already" },
        { "snapshot not a png", "load velmora.hdgro\nsnapshot panel.bmp\n",
          "t.panel:2: snapshot file \"panel.bmp\" does not end in .png" },
        { "snapshot of no name", "load velmora.hdgro\nsnapshot .png\n",
          "t.panel:2: snapshot file \".png\" has no name before its .png" },
        { "snapshot of a short name", "load velmora.hdgro\nsnapshot png\n",
          "t.panel:2: snapshot file \"png\" does not end in .png" },
        { "a number in double quotes", "tick \"5\"\n", "t.panel:1: expected tick [N]" },
        { "a variable in double quotes", "set \"HEADING\" 1\n", "t.panel:1: expected set VAR VALUE" },
        { "snapshot of nothing", "load velmora.hdgro\nkill velmora.hdgro\nsnapshot panel.png\n",
          "t.panel:3: snapshot of an empty panel: no gauge is shown here" },
        { "panel usage", "panel\n", "t.panel:1: expected panel FILE.cfg [WINDOW]" },
        { "panel file missing", "panel nowhere/panel.cfg\n",
          "t.panel:1: \"nowhere/panel.cfg\" has 1 error\nnowhere/panel.cfg:1: the panel file does not "
          "exist" },
        { "second panel window", "panel " + example_panel + "\npanel " + example_panel + "\n",
          "t.panel:2: a scenario shows one panel window, and line 1 loads one already" },
        { "window number", "panel " + example_panel + " 64\n",
          "t.panel:1: bad window number \"64\": a whole number from 0 to 63" },
        { "window not in the file", "panel " + example_panel + " 3\n",
          "t.panel:1: " + panel::quote(example_panel) + " has no Window03 (it lists Window00 only)" },
        { "window gauge loaded before", "load velmora.hdgro\npanel " + example_panel + "\n",
          "t.panel:2: gauge \"velmora.hdgro\" of Window00 is already loaded (line 1)" },
        { "click-panel usage", "click-panel 1\n", "t.panel:1: expected click-panel X Y" },
        { "click-panel position", "click-panel 1 nan\n",
          "t.panel:1: bad panel position \"nan\": a number from -16384 to 16384" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        /* A message of several lines is the line's refusal and the lines of the file it names. */
        std::vector<std::string> lines;
        for (size_t at = 0; at <= row.message.size();) {
            const size_t end = std::min(row.message.find('\n', at), row.message.size());
            lines.push_back(row.message.substr(at, end - at));
            at = end + 1;
        }
        EXPECT_EQ(reader_errors(row.scenario), lines);
    }
}

/* One message per bad line, and a gauge whose load was refused does not make later lines wrong. */
TEST(ScenarioReader, EachBadLineOnceWithoutFollowOnMessages)
{
    const std::vector<std::string> errors = reader_errors("load velmora.altimeter\n"
                                                          "expect velmora.altimeter \"0\"\n"
                                                          "set TICK18 x\n"
                                                          "tick\n"
                                                          "kill velmora.altimeter\n"
                                                          "cycle now\n"
                                                          "load velmora.hdgro at -1 0\n"
                                                          "print\n"
                                                          "click velmora.hdgro 1 1\n");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].rfind("t.panel:1: no module", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("t.panel:3: bad value", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("t.panel:6: expected cycle", 0), 0u) << errors[2];
    EXPECT_EQ(errors[3].rfind("t.panel:7: bad position", 0), 0u) << errors[3];
}

TEST(ScenarioReader, ValuesAndTokensAsTheyAreWritten)
{
    struct Row {
        const char* line;
        uint32_t token;
        double value; /* NaN: a NaN is expected */
    };
    const double inf = HUGE_VAL;
    const Row rows[] = {
        { "set HEADING 45.7", VAR_HEADING, 45.7 },
        { "set HEADING -0.5", VAR_HEADING, -0.5 },
        { "set HEADING 1e+300", VAR_HEADING, 1e300 },
        { "set HEADING nan", VAR_HEADING, NAN },
        { "set HEADING inf", VAR_HEADING, inf },
        { "set HEADING -inf", VAR_HEADING, -inf },
        { "set HEADING 0x1p3", VAR_HEADING, 8.0 },
        { "set HEADING 1e-320", VAR_HEADING, 1e-320 }, /* below the normal range, still a value */
        { "set 81 1", 81, 1.0 },
        { "set 0x51 1", 81, 1.0 },
        { "set 0X2d 1", 45, 1.0 },
        { "set 4294967295 1", 4294967295u, 1.0 },
        { "set 0 1", 0, 1.0 },
        { "set TICK18 2", VAR_TICK18, 2.0 },
        { "set CLOCK_HOUR 2", VAR_CLOCK_HOUR, 2.0 },
        { "set CLOCK_MINUTE 2", VAR_CLOCK_MINUTE, 2.0 },
        { "set CLOCK_SECOND 2", VAR_CLOCK_SECOND, 2.0 },
        { "set ADF_SIGNAL 2", VAR_ADF_SIGNAL, 2.0 },
        { "set ADF_NEEDLE 2", VAR_ADF_NEEDLE, 2.0 },
        { "set VOR1_COURSE 2", VAR_VOR1_COURSE, 2.0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        gaugehost::Scenario scenario;
        std::vector<std::string> errors;
        ASSERT_TRUE(
            gaugehost::read_scenario("t.panel", row.line, testing_support::module_dir(), scenario, errors))
            << errors[0];
        ASSERT_EQ(scenario.commands.size(), 1u);
        EXPECT_EQ(scenario.commands[0].token, row.token);
        if (std::isnan(row.value))
            EXPECT_TRUE(std::isnan(scenario.commands[0].value));
        else
            EXPECT_EQ(scenario.commands[0].value, row.value);
    }
    /* Forms strtoull or strtol would take but a token or a count does not have. */
    for (const char* line : { "set -1 1", "set +81 1", "set 0x 1", "set 0x-1 1", "set 99999999999999999999 1",
                              "tick -1", "tick 1000001", "tick 0x10", "tick 99999999999999999999" }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(reader_errors(line).size(), 1u);
    }
}

TEST(ScenarioReader, CommentsBlankLinesAndTexts)
{
    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    const std::string text =
        "# a comment line\n"
        "\n"
        "   \t\r\n"
        "load velmora.hdgro at 3 4 # placed\r\n"
        "expect velmora.hdgro \"a # \\\"b\\\" \\\\ \\x41\"   # the # in the text is text\n"
        "expect velmora.hdgro \"\"\n"
        "tick 12#no blank before the comment\n";
    ASSERT_TRUE(gaugehost::read_scenario("t.panel", text, testing_support::module_dir(), scenario, errors))
        << errors[0];
    ASSERT_EQ(scenario.commands.size(), 4u);
    EXPECT_EQ(scenario.commands[0].line, 4);
    EXPECT_TRUE(scenario.commands[0].placed);
    EXPECT_EQ(scenario.commands[0].x, 3);
    EXPECT_EQ(scenario.commands[0].y, 4);
    EXPECT_EQ(scenario.commands[1].text, "a # \"b\" \\ A");
    EXPECT_EQ(scenario.commands[2].text, "");
    EXPECT_EQ(scenario.commands[3].count, 12u);
    EXPECT_EQ(gaugehost::quote("a # \"b\" \\ A\x01\xE9"), "\"a # \\\"b\\\" \\\\ A\\x01\\xE9\"");
}

/* A name or path written as a word reads back as itself: bare where it can be, else quoted. */
TEST(ScenarioWriter, WordsReadBackAsThemselves)
{
    const struct {
        int line;
        std::string word;
        std::string written;
    } rows[] = {
        { __LINE__, "velmora.hdgro", "velmora.hdgro" },
        { __LINE__, "out/a\\b.png", "out/a\\b.png" }, /* a backslash escapes nothing outside a text */
        { __LINE__, "caf\xC3\xA9.png", "caf\xC3\xA9.png" },
        { __LINE__, "", "\"\"" },
        { __LINE__, "my panel.cfg", "\"my panel.cfg\"" },
        { __LINE__, "tab\there", "\"tab\\x09here\"" },
        { __LINE__, "#1.png", "\"#1.png\"" },
        { __LINE__, "a\"b", "\"a\\\"b\"" },
        { __LINE__, "\"", "\"\\\"\"" },
        { __LINE__, "line\nbreak\r", "\"line\\x0Abreak\\x0D\"" },
        { __LINE__, std::string("nul\0byte", 8), "\"nul\\x00byte\"" },
        { __LINE__, "del\x7F", "\"del\\x7F\"" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const std::string written = gaugehost::scenario_word(row.word);
        EXPECT_EQ(written, row.written);
        std::vector<gaugehost::Token> tokens;
        std::string error;
        ASSERT_TRUE(gaugehost::tokenize("snapshot " + written + " # after", tokens, error)) << error;
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[1].text, row.word);
    }
}

/*
 * Every command kind, with awkward paths, names and values: read, written and read again, it is
 * the same command, and its line is the one written (today's text for what the host writes).
 */
TEST(ScenarioWriter, EveryCommandReadBackFromItsLineIsItself)
{
    Scratch scratch;
    /* A panel file in a folder whose name wants quoting, its second window holding the one gauge
     * no line loads. */
    const fs::path folder = scratch.path() / "a b #1";
    fs::create_directories(folder);
    const std::string cfg = gaugehost::quote((folder / "panel.cfg").string());
    std::ofstream(folder / "panel.cfg", std::ios::binary)
        << "[Window Titles]\nWindow00=Main\nWindow01=Side\n\n[Window00]\n"
           "gauge00=velmora.vor1ro!velmora.vor1obsro, 0, 0\n\n[Window01]\n"
           "gauge00=velmora.vor1ro!velmora.vor1obsro, 10, 20\n";
    const struct {
        int line;
        std::string read;    /* a line of the scenario */
        std::string written; /* its command written; empty when it is the line itself */
    } rows[] = {
        { __LINE__, "load velmora.hdgro at 0 16384", "" },
        { __LINE__, "load \"velmora.adfro\"", "load velmora.adfro" },
        { __LINE__, "panel " + cfg + " 1", "" },
        { __LINE__, "set HEADING -1e+300", "" },
        { __LINE__, "set 0x51 5e-324", "set HEADING 5e-324" },
        { __LINE__, "set 4294967295 nan", "" },
        { __LINE__, "set ADF_NEEDLE -0", "" },
        { __LINE__, "set VOR1_COURSE -inf", "" },
        { __LINE__, "set TICK18 0.1", "" },
        { __LINE__, "tick", "" },
        { __LINE__, "cycle", "" },
        { __LINE__, "tick 1", "tick" },
        { __LINE__, "tick 1000000", "" },
        { __LINE__, "click velmora.timer -2147483648 2147483647", "" },
        { __LINE__, "click-panel -16384 0.30000000000000004", "" },
        { __LINE__, "click-panel 16384 1e-300", "" },
        { __LINE__, "kill velmora.hdgro", "" },
        { __LINE__, "install velmora.hdgro", "" },
        { __LINE__, "kill \"velmora.hdgro\"", "kill velmora.hdgro" },
        { __LINE__, "reload velmora.hdgro", "" },
        { __LINE__, "expect velmora.hdgro \"\\x00\\\"\\\\ # caf\\xC3\\xA9\\x7F\"", "" },
        { __LINE__, "expect velmora.timer \"\"", "" },
        { __LINE__, "print", "" },
        { __LINE__, "snapshot \"out dir/#1 \\\"x\\\".png\"", "" },
        { __LINE__, "snapshot out\\b.png", "" },
        { __LINE__, "expect-picture pictures/a.png", "" },
        { __LINE__, "expect-picture \"out dir/#1.png\" tolerance 67108864", "" },
        { __LINE__, "expect-picture b.png tolerance 0", "expect-picture b.png" },
    };
    std::string text;
    for (const auto& row : rows)
        text += row.read + "\n";
    const std::string dir = testing_support::module_dir();
    gaugehost::Scenario read, again;
    std::vector<std::string> errors;
    ASSERT_TRUE(gaugehost::read_scenario("t.panel", "load velmora.timer\n" + text, dir, read, errors))
        << errors[0];
    ASSERT_EQ(read.commands.size(), std::size(rows) + 1);
    std::string written;
    for (const gaugehost::Command& command : read.commands)
        written += gaugehost::scenario_line(command) + "\n";
    ASSERT_TRUE(gaugehost::read_scenario("t.panel", written, dir, again, errors)) << errors[0];
    ASSERT_EQ(again.commands.size(), read.commands.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const gaugehost::Command& a = read.commands[i + 1];
        const gaugehost::Command& b = again.commands[i + 1];
        EXPECT_EQ(gaugehost::scenario_line(a), row.written.empty() ? row.read : row.written);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.line, b.line);
        EXPECT_EQ(a.gauge, b.gauge);
        EXPECT_EQ(a.module, b.module);
        EXPECT_EQ(a.face.x, b.face.x);
        EXPECT_EQ(a.face.y, b.face.y);
        EXPECT_EQ(a.placed, b.placed);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.token, b.token);
        /* Bit for bit, so that -0 and NaN are seen to come back as they went. */
        EXPECT_EQ(std::memcmp(&a.value, &b.value, sizeof a.value), 0) << a.value << " " << b.value;
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.repeat, b.repeat);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.panel_x, b.panel_x);
        EXPECT_EQ(a.panel_y, b.panel_y);
        EXPECT_EQ(a.area_width, b.area_width);
        EXPECT_EQ(a.area_height, b.area_height);
        EXPECT_EQ(a.window_area, b.window_area);
        EXPECT_EQ(a.tolerance, b.tolerance);
        EXPECT_EQ(bool(a.window), bool(b.window));
        if (a.window && b.window) {
            EXPECT_EQ(a.window->gauges.size(), b.window->gauges.size());
            EXPECT_EQ(a.window->width, b.window->width);
        }
    }
}

/* ---- running scenarios ---- */

TEST(Gaugehost, RefusedScenarioRunsNothing)
{
    Scratch scratch;
    const fs::path snapshot = scratch.path() / "refused.png";
    const Outcome run = run_scenario_text(scratch, "load velmora.hdgro\n"
                                                   "tick\n"
                                                   "print\n"
                                                   "snapshot " +
                                                       snapshot.string() +
                                                       "\n"
                                                       "set HEADING ninety\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, (scratch.path() / "t.panel").string() +
                           ":5: bad value \"ninety\": not a number (a number as C's strtod reads it, or nan, "
                           "inf, -inf)\n");
    EXPECT_FALSE(fs::exists(snapshot));
}

/*
 * Runs of equal lines are held as one command each, and still run every line: TICK18 counts the
 * ticks, each print prints, and an expectation after them fails at its own line.
 */
TEST(Gaugehost, LongRunsOfEqualLinesRunEveryLine)
{
    const int cycles = 100000, ticks = 100000;
    std::string text = "load velmora.hdgro\nset TICK18 100\n";
    for (int i = 0; i < cycles; ++i)
        text += "cycle\n";
    for (int i = 0; i < ticks; ++i)
        text += "tick\n";
    text += "print\nprint\nexpect velmora.hdgro \"nope\"\ncycle\n";
    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(gaugehost::read_scenario("t.panel", text, testing_support::module_dir(), scenario, errors))
        << errors[0];
    ASSERT_EQ(scenario.commands.size(), 7u);
    EXPECT_EQ(scenario.commands[2].repeat, uint32_t(cycles));
    EXPECT_EQ(scenario.commands[3].line, 3 + cycles);
    EXPECT_EQ(scenario.commands[3].repeat, uint32_t(ticks));
    std::ostringstream out, err;
    EXPECT_EQ(gaugehost::run_scenario(scenario, {}, out, err), 1) << err.str();
    EXPECT_EQ(panel::Host::instance().var(VAR_TICK18), 100.0 + ticks);
    EXPECT_EQ(out.str(),
              "velmora.hdgro \"000\"\nvelmora.hdgro \"000\"\nt.panel:" + std::to_string(5 + cycles + ticks) +
                  ": velmora.hdgro: expected \"nope\", got \"000\"\n0 passed, 1 failed\n");
    EXPECT_EQ(err.str(), "");
}

TEST(Gaugehost, FailedExpectationIsReportedAndTheRunGoesOn)
{
    Scratch scratch;
    const Outcome run = run_scenario_text(scratch, "load velmora.adfro\n"
                                                   "set TICK18 100\n"
                                                   "tick\n"
                                                   "expect velmora.adfro \"000\"\n"
                                                   "expect velmora.adfro \"---\"\n"
                                                   "set ADF_SIGNAL 1\n"
                                                   "set ADF_NEEDLE 12\n"
                                                   "tick 2\n"
                                                   "expect velmora.adfro \"---\"\n"
                                                   "print\n");
    EXPECT_EQ(run.status, 1);
    const std::string file = (scratch.path() / "t.panel").string();
    EXPECT_EQ(run.out, file + ":4: velmora.adfro: expected \"000\", got \"---\"\n" + file +
                           ":9: velmora.adfro: expected \"---\", got \"012\"\n"
                           "velmora.adfro \"012\"\n"
                           "1 passed, 2 failed\n");
    EXPECT_EQ(run.err, "");
}

/*
 * A panel line's relative path is looked for beside the scenario first, then in the current
 * folder. The current folder here holds a panel file of the same name with the heading read-out
 * alone, so a scenario that finds the timer found the file beside it.
 */
TEST(Gaugehost, PanelFileBesideTheScenarioFirst)
{
    const Scratch scratch;
    const fs::path example = fs::path(source_path("examples/panel"));
    for (const char* folder : { "trip", "shared", "only-here", "elsewhere" }) {
        fs::create_directories(scratch.path() / folder);
        if (std::string(folder) != "elsewhere")
            for (const char* file : { "panel.cfg", "panel.bmp" })
                fs::copy_file(example / file, scratch.path() / folder / file);
    }
    scratch.file("panel.cfg", "[Window Titles]\nWindow00=heading\n[Window00]\nsize_mm=200,100\n"
                              "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n");
    const std::string checks = "set TICK18 100\nset HEADING 271.6\ntick 2\nexpect velmora.hdgro \"272\"\n"
                               "expect velmora.timer \"0:00:00\"\n";
    const std::string whole_trip = (scratch.path() / "trip" / "beside.panel").string();
    struct Row {
        int line;
        const char* run_in; /* the current folder, in the scratch folder */
        std::string scenario, panel_line;
        int status;
        const char* err_has;
    };
    const Row rows[] = {
        { __LINE__, ".", "trip/beside.panel", "panel panel.cfg", 0, "" },
        /* Run from a folder that holds none of it. */
        { __LINE__, "elsewhere", whole_trip, "panel panel.cfg", 0, "" },
        { __LINE__, ".", "trip/up.panel", "panel ../shared/panel.cfg", 0, "" },
        /* Not beside the scenario: the current folder's, as a scenario run from the top folder finds it. */
        { __LINE__, ".", "trip/top.panel", "panel only-here/panel.cfg", 0, "" },
        /* Nowhere: named as written. */
        { __LINE__, ".", "trip/none.panel", "panel nowhere.cfg", 2,
          "trip/none.panel:1: \"nowhere.cfg\" has 1 error\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const fs::path scenario =
            fs::path(row.scenario).is_absolute() ? fs::path(row.scenario) : scratch.path() / row.scenario;
        std::ofstream(scenario, std::ios::binary) << row.panel_line + "\n" + checks;
        const testing_support::InFolder in(scratch.path() / row.run_in);
        const Outcome run = run_cli({ row.scenario });
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.status == 0) {
            EXPECT_EQ(run.out, "2 passed, 0 failed\n");
        }
        EXPECT_NE(run.err.find(row.err_has), std::string::npos) << run.err;
    }
}

/* What each command does to the host and the gauges, seen through the texts and TICK18. */
/*
 * The example panel draws the timer at twice its size at (24, 30), the VOR 1 read-out at 1.5 times:
 * ST/SP's box, columns 153 to 167 and rows 17 to 31 of the face, is 330 to 360 by 64 to 94 of the
 * window, and a click there starts the timer; the read-outs take no clicks.
 */
TEST(Gaugehost, ClickPanelReachesTheScaledTimer)
{
    struct Row {
        int line;
        double x, y;
        const char* shown; /* nine seconds after the click */
    };
    const Row rows[] = {
        { __LINE__, 344, 78, "0:00:09" },     { __LINE__, 330, 64, "0:00:09" },
        { __LINE__, 359.9, 93.9, "0:00:09" }, { __LINE__, 329.9, 78, "0:00:00" },
        { __LINE__, 360, 78, "0:00:00" },     { __LINE__, 344, 94, "0:00:00" },
        { __LINE__, 488, 80, "0:00:00" },     { __LINE__, -1, -1, "0:00:00" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Scratch scratch;
        char click[64];
        std::snprintf(click, sizeof click, "click-panel %.17g %.17g\n", row.x, row.y);
        const Outcome run = run_scenario_text(
            scratch, "panel " + source_path("examples/panel/panel.cfg") + "\nset CLOCK_HOUR 10\n" + click +
                         "set CLOCK_SECOND 9\ncycle\nexpect velmora.timer \"" + row.shown + "\"\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0) << run.out;
    }
}

TEST(Gaugehost, CommandsDriveTheHostAsTheSimulatorDoes)
{
    struct Row {
        const char* name;
        const char* scenario;
        double tick18; /* TICK18 after the run */
    };
    const Row rows[] = {
        /* An update at install would have refreshed the text to "045" before the first expect. */
        { "load calls no callback",
          "set TICK18 100\nset HEADING 45\nload velmora.hdgro\n"
          "expect velmora.hdgro \"\"\ntick\nexpect velmora.hdgro \"045\"\n",
          101 },
        { "tick N adds N, cycle adds nothing", "set TICK18 5\ntick 3\ncycle\ntick\n", 9 },
        /* 101 refreshes (next due 103); a killed gauge is not cycled, so 103 is still due after install. */
        { "killed gauges are not cycled",
          "load velmora.hdgro\nset TICK18 100\ntick\nkill velmora.hdgro\ntick 2\ninstall velmora.hdgro\n"
          "set HEADING 50\ncycle\nexpect velmora.hdgro \"050\"\n",
          103 },
        /* The ST/SP handler reads the clock: started at 10:00:00, it shows five seconds at 10:00:05. */
        { "click hits the mouse rectangles",
          "load velmora.timer\nset CLOCK_HOUR 10\nclick velmora.timer 153 17\nset CLOCK_SECOND 5\ncycle\n"
          "expect velmora.timer \"0:00:05\"\n",
          0 },
        { "click outside the boxes calls nothing",
          "load velmora.timer\nset CLOCK_HOUR 10\nclick velmora.timer 152 17\nclick velmora.timer 168 31\n"
          "set CLOCK_SECOND 5\ncycle\nexpect velmora.timer \"0:00:00\"\n",
          0 },
        { "a killed gauge takes no clicks",
          "load velmora.timer\nkill velmora.timer\nclick velmora.timer 160 24\ninstall velmora.timer\n"
          "set CLOCK_SECOND 5\ncycle\nexpect velmora.timer \"0:00:00\"\n",
          0 },
        /* Each run starts with the host's variables at zero, whatever the run before left. */
        { "variables start at zero", "load velmora.hdgro\ntick\nexpect velmora.hdgro \"000\"\n", 1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        panel::Host::instance().set_var(VAR_HEADING, 123.0);
        const Outcome run = run_scenario_text(scratch, row.scenario);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(panel::Host::instance().var(VAR_TICK18), row.tick18);
    }
}

TEST(Gaugehost, CommandLine)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* out_starts;
        const char* err_starts;
    };
    const char* timeout_range = "gaugehost: --timeout takes a whole number of seconds from 1 to 86400\n";
    const char* jobs_range = "gaugehost: -j takes a whole number of processes from 1 to 256\n";
    const char* shard_form = "gaugehost: --shard takes I/N, whole numbers with I from 1 to N, such as 2/4\n";
    const std::string example = source_path("examples/panel/panel.cfg");
    const Row rows[] = {
        { "variables", { "--vars" }, 0, "TICK18           1  tick counter", "" },
        { "help", { "--help" }, 0, "usage: gaugehost", "" },
        { "no scenario", {}, 2, "", "gaugehost: no scenario named\nusage:" },
        { "two scenarios", { "a.panel", "b.panel" }, 2, "", "gaugehost: one scenario at a time\n" },
        { "unknown option", { "--fast", "a.panel" }, 2, "", "gaugehost: unknown option \"--fast\"\n" },
        { "option without value", { "a.panel", "--modules" }, 2, "", "gaugehost: --modules needs a value\n" },
        { "bad scale",
          { "--scale", "9", "a.panel" },
          2,
          "",
          "gaugehost: --scale takes a whole number from 1 to 8\n" },
        { "unreadable scenario",
          { "no-such.panel" },
          2,
          "",
          "gaugehost: cannot read \"no-such.panel\": No such file or directory\n" },
        { "inspect of no module",
          { "inspect", "velmora.altimeter" },
          2,
          "",
          "gaugehost: no module for gauge \"velmora.altimeter\" in " },
        { "inspect",
          { "inspect", "velmora.vor1obsro" },
          0,
          "gauge \"velmora.vor1obsro\"\nmodule file velmora.vor1ro.",
          "" },
        /* A file named as the module holds another gauge; it is the module asked for. */
        { "inspect of a module",
          { "inspect", "velmora.vor1ro" },
          0,
          "gauge \"velmora.vor1obsro\"\nmodule file velmora.vor1ro.",
          "" },
        { "inspect without a gauge", { "inspect" }, 2, "", "gaugehost: inspect: GAUGE is missing\nusage:" },
        { "inspect of two gauges",
          { "inspect", "velmora.hdgro", "velmora.adfro" },
          2,
          "",
          "gaugehost: inspect takes one GAUGE\nusage:" },
        { "help anywhere", { "a.panel", "-h", "--fast" }, 0, "usage: gaugehost", "" },
        { "variables before an unknown option", { "--vars", "--fast" }, 0, "TICK18", "" },
        { "test help", { "test", "a.panel", "--help" }, 0, "usage: gaugehost test [--watch]", "" },
        { "test without a scenario",
          { "test", "--junit", "out.xml" },
          2,
          "",
          "gaugehost: no scenario named\nusage: gaugehost test" },
        { "test report without a file",
          { "test", "a.panel", "--json" },
          2,
          "",
          "gaugehost: --json needs a value\n" },
        { "test unknown option",
          { "test", "a.panel", "--fast" },
          2,
          "",
          "gaugehost: unknown option \"--fast\"\n" },
        { "test unknown option with a terminal's escape",
          { "test", "a.panel", "--\x1b[31mX" },
          2,
          "",
          "gaugehost: unknown option \"--\\x1B[31mX\"\n" },
        /* The results file is the host process's, not an option of the run it makes. */
        { "test results option",
          { "test", "--results", "r", "a.panel" },
          2,
          "",
          "gaugehost: unknown option \"--results\"\n" },
        { "test watch of a missing folder",
          { "test", "--watch", "nowhere/a.panel" },
          2,
          "",
          "gaugehost: cannot watch \"nowhere\": no such folder\n" },
        { "test joined value",
          { "test", "--scale=9", "a.panel" },
          2,
          "",
          "gaugehost: --scale takes a whole number" },
        { "test report without a file name",
          { "test", "--junit=", "a.panel" },
          2,
          "",
          "gaugehost: --junit needs a value\n" },
        /* A time limit is whole seconds from 1 to a day. */
        { "test time limit of zero", { "test", "--timeout", "0", "a.panel" }, 2, "", timeout_range },
        { "test time limit past a day", { "test", "--timeout=86401", "a.panel" }, 2, "", timeout_range },
        { "test time limit with a unit", { "test", "a.panel", "--timeout", "5s" }, 2, "", timeout_range },
        { "test time limit empty", { "test", "--timeout=", "a.panel" }, 2, "", timeout_range },
        { "test time limit given twice",
          { "test", "--timeout", "5", "--timeout=6", "a.panel" },
          2,
          "",
          "gaugehost: --timeout is given twice\n" },
        /* A flag takes no value, in the test command's options as in the main ones. */
        { "test watch with a value",
          { "test", "--watch=1", "a.panel" },
          2,
          "",
          "gaugehost: --watch takes no value\nusage: gaugehost test" },
        { "test verbose with a value",
          { "test", "a.panel", "--verbose=yes" },
          2,
          "",
          "gaugehost: --verbose takes no value\nusage: gaugehost test" },
        { "verbose with a value",
          { "--verbose=1", "a.panel" },
          2,
          "",
          "gaugehost: --verbose takes no value\n" },
        /* Standard input is read once, by one host process: not twice, not again for every rerun. */
        { "test of standard input twice",
          { "test", "-", "a.panel", "-" },
          2,
          "",
          "gaugehost: standard input (-) is named twice; it can be read once\nusage: gaugehost test" },
        { "test watch of standard input",
          { "test", "-", "--watch" },
          2,
          "",
          "gaugehost: --watch cannot watch standard input (-); name the scenario's file\n" },
        { "test bad scale",
          { "test", "a.panel", "--scale", "0" },
          2,
          "",
          "gaugehost: --scale takes a whole number from 1 to 8\nusage: gaugehost test" },
        /* A setting takes one value: a second, even the same one, is refused, not silently the one used. */
        { "modules given twice",
          { "--modules", "/nonexist", "--modules", "dist", "--verbose", "a.panel" },
          2,
          "",
          "gaugehost: --modules is given twice\nusage: gaugehost" },
        { "scale given twice, joined and apart",
          { "--scale=2", "a.panel", "--scale", "2" },
          2,
          "",
          "gaugehost: --scale is given twice\nusage: gaugehost" },
        { "test junit given twice",
          { "test", "a.panel", "--junit", "j1.xml", "--junit=j2.xml" },
          2,
          "",
          "gaugehost: --junit is given twice\nusage: gaugehost test" },
        { "test json given twice",
          { "test", "--json=a.json", "a.panel", "--json", "b.json" },
          2,
          "",
          "gaugehost: --json is given twice\nusage: gaugehost test" },
        { "test modules before the command and among its options",
          { "--modules", "m", "test", "a.panel", "--modules", "m" },
          2,
          "",
          "gaugehost: --modules is given twice\nusage: gaugehost test" },
        { "test scale given twice",
          { "test", "--scale", "2", "a.panel", "--scale=3" },
          2,
          "",
          "gaugehost: --scale is given twice\nusage: gaugehost test" },
        /* Every command's options are read by one parser from one table: a second of any is refused
         * in the same words, whichever side of the command's name each stands on. */
        { "serve modules before the command and among its options",
          { "--modules", "/nonexist", "serve", "--modules", "dist" },
          2,
          "",
          "gaugehost serve: --modules is given twice\nusage: gaugehost serve [--window N]" },
        { "serve port given twice, joined and apart",
          { "--port=8000", "serve", "--port", "8001" },
          2,
          "",
          "gaugehost serve: --port is given twice\n" },
        { "inspect modules given twice",
          { "--modules", "m", "inspect", "x", "--modules=m" },
          2,
          "",
          "gaugehost: --modules is given twice\nusage: gaugehost inspect" },
        { "render picture given twice",
          { "render", example, "-o", "a.png", "-o", "b.png" },
          2,
          "",
          "gaugehost render: -o is given twice\n" },
        /* check's and render's --modules is a search list: before the command and after it, it adds. */
        { "check modules on both sides",
          { "--modules", testing_support::module_dir(), "check", example,
            "--modules=" + testing_support::module_dir() },
          0,
          "Window00 \"Velmora gauges\"",
          "" },
        { "inspect modules without a value",
          { "inspect", "x", "--modules" },
          2,
          "",
          "gaugehost: --modules needs a value\nusage: gaugehost inspect" },
        { "serve window without a value",
          { "serve", "--window" },
          2,
          "",
          "gaugehost serve: --window needs a value\n" },
        /* An option another command takes is refused by its name, never passed over. */
        { "scale where inspect takes none",
          { "--scale", "5", "inspect", "velmora.hdgro" },
          2,
          "",
          "gaugehost: inspect takes no --scale\nusage: gaugehost inspect [--modules DIR] GAUGE\n" },
        { "port where a scenario's run takes none",
          { "a.panel", "--port", "1" },
          2,
          "",
          "gaugehost: a scenario's run takes no --port\nusage: gaugehost [--modules DIR]" },
        { "window where test takes none",
          { "test", "a.panel", "--window=1" },
          2,
          "",
          "gaugehost: test takes no --window\nusage: gaugehost test" },
        { "window where check takes none",
          { "check", example, "--window", "1" },
          2,
          "",
          "gaugehost check: check takes no --window\nusage: gaugehost check PANEL.cfg [--modules DIR]... "
          "[--verbose]\n" },
        { "picture where serve takes none",
          { "serve", "-o", "x.png" },
          2,
          "",
          "gaugehost serve: serve takes no -o\n" },
        { "scale where serve takes none",
          { "--scale", "2", "serve" },
          2,
          "",
          "gaugehost serve: serve takes no --scale\n" },
        { "modules where --vars takes none",
          { "--modules", "m", "--vars" },
          2,
          "",
          "gaugehost: --vars takes no --modules\nusage: gaugehost --vars\n" },
        /* The results file is a host process's own, named to no other command. */
        { "inspect results option",
          { "inspect", "x", "--results", "r" },
          2,
          "",
          "gaugehost: unknown option \"--results\"\n" },
        { "inspect unknown option",
          { "inspect", "velmora.hdgro", "--fast" },
          2,
          "",
          "gaugehost: unknown option \"--fast\"\nusage: gaugehost inspect" },
        { "serve unknown option",
          { "--colour", "serve" },
          2,
          "",
          "gaugehost serve: unknown option \"--colour\"\n" },
        { "help with a value", { "--help=1" }, 2, "", "gaugehost: --help takes no value\nusage: gaugehost" },
        { "variables with a value", { "--vars=1" }, 2, "", "gaugehost: --vars takes no value\n" },
        /* COMMAND --help is the command's usage and its options, made from the same table. */
        { "check help",
          { "check", "--help" },
          0,
          "usage: gaugehost check PANEL.cfg [--modules DIR]... [--verbose]\n  --modules DIR",
          "" },
        { "render help",
          { "-h", "render" },
          0,
          "usage: gaugehost render PANEL.cfg [--window N] [--vcockpit V] [--scale K] [--modules DIR]...\n"
          "                        -o OUT.png\n"
          "  --window N",
          "" },
        { "serve help",
          { "serve", "x.cfg", "--help" },
          0,
          "usage: gaugehost serve [--window N] [--port N] [--listen ADDR] [--tick-rate R] [--modules DIR]\n",
          "" },
        { "inspect help",
          { "inspect", "--help" },
          0,
          "usage: gaugehost inspect [--modules DIR] GAUGE\n  --modules DIR",
          "" },
        { "help before test", { "--help", "test" }, 0, "usage: gaugehost test [--watch]", "" },
        /* Processes at once: a whole number from 1, bounded by what an interrupt can end. */
        { "test jobs of zero", { "test", "-j", "0", "a.panel" }, 2, "", jobs_range },
        { "test jobs past the bound", { "test", "a.panel", "-j", "257" }, 2, "", jobs_range },
        { "test jobs not a number", { "test", "-j", "all", "a.panel" }, 2, "", jobs_range },
        { "test jobs without a value", { "test", "a.panel", "-j" }, 2, "", "gaugehost: -j needs a value\n" },
        { "test shard past the last",
          { "test", "--shard", "4/3", "a.panel" },
          2,
          "",
          "gaugehost: --shard 4/3 names shard 4 of 3; I runs from 1 to 3\n" },
        { "test shard counted from 1", { "test", "--shard=0/3", "a.panel" }, 2, "", shard_form },
        { "test shard of no shards", { "test", "--shard", "1/0", "a.panel" }, 2, "", shard_form },
        { "test shard without a count", { "test", "--shard", "2", "a.panel" }, 2, "", shard_form },
        { "test shard of words", { "test", "--shard", "one/two", "a.panel" }, 2, "", shard_form },
        { "test shard negative", { "test", "--shard", "-1/3", "a.panel" }, 2, "", shard_form },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome run = run_cli(row.args);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out.rfind(row.out_starts, 0), 0u) << run.out;
        EXPECT_EQ(run.err.rfind(row.err_starts, 0), 0u) << run.err;
        if (!*row.err_starts) {
            EXPECT_EQ(run.err, "");
        }
    }
}

/*
 * A report is written over its file once the scenarios have run, so a report named as a scenario
 * (by its own path, another spelling or a hard link), as the other report, or as a module file
 * would lose that file: each is refused before anything runs, every file left as it was.
 */
TEST(Gaugehost, TestReportThatWouldReplaceAnInputIsRefused)
{
    const Scratch scratch;
    const std::string scenario = "load velmora.hdgro\nexpect velmora.hdgro \"000\"\n";
    const std::string a = scratch.file("a.panel", scenario).string();
    const std::string other_spelling = (scratch.path() / "." / "a.panel").string();
    const std::string hard_link = (scratch.path() / "b.panel").string();
    fs::create_hard_link(a, hard_link);
    const std::string report = (scratch.path() / "r.xml").string();
    const std::string module = (scratch.path() / (std::string("m") + platform::module_suffix())).string();
    const auto said = [](const std::string& text) { return panel::quote(text); };
    struct Row {
        int line;
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        { __LINE__,
          { "test", a, "--junit", a },
          "gaugehost: --junit " + said(a) + " is the scenario " + said(a) +
              "; the report would replace it\n" },
        { __LINE__,
          { "test", a, "--json", other_spelling },
          "gaugehost: --json " + said(other_spelling) + " is the scenario " + said(a) +
              "; the report would replace it\n" },
        { __LINE__,
          { "test", a, "--junit", hard_link },
          "gaugehost: --junit " + said(hard_link) + " is the scenario " + said(a) +
              "; the report would replace it\n" },
        /* Not there yet: the same file by its spelling. */
        { __LINE__,
          { "test", a, "--junit", report, "--json", (scratch.path() / "." / "r.xml").string() },
          "gaugehost: --junit " + said(report) + " and --json " +
              said((scratch.path() / "." / "r.xml").string()) +
              " name one file; each report needs a file of its own\n" },
        { __LINE__,
          { "test", a, "--junit", a, "--json", a },
          "gaugehost: --junit " + said(a) + " and --json " + said(a) +
              " name one file; each report needs a file of its own\n" },
        { __LINE__,
          { "test", a, "--modules", scratch.folder(), "--json", module },
          "gaugehost: --json " + said(module) +
              " is a module file of the modules folder; the report would replace it\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const Outcome run = run_cli(row.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(read_text(a), scenario);
        EXPECT_EQ(scratch.listing(), (std::vector<std::string>{ "a.panel", "b.panel" }));
    }
}

/*
 * The results file between a host process of gaugehost test and its parent. Only a file whose end
 * record matches its records is a whole run. A process that died leaves the records it finished
 * (the parent keeps their expectations), less a last one cut short; a garbled file, or one whose
 * end does not match, is not trusted at all.
 */
TEST(TestRun, ResultsFile)
{
    using gaugehost::Results;
    gaugehost::RunTally tally;
    tally.passed = 3;
    tally.failed = 1;
    tally.failures.push_back(
        { .line = 9, .gauge = "velmora.hdgro", .expected = std::string("\x00\n\xFF", 3), .got = "" });
    const std::string whole = gaugehost::results_text(tally, "first\nsecond \x01\n");
    const std::string failure = gaugehost::expectation_record(9, &tally.failures[0]);
    const std::string start = gaugehost::results_start() + "pass 4\n" + failure;
    struct Row {
        int line;
        std::string text;
        Results read;
        int passed, failed; /* the expectations kept */
        size_t messages;
    };
    const Row rows[] = {
        { __LINE__, whole, Results::whole, 3, 1, 2 },
        /* Cut inside its end record, and before it. */
        { __LINE__, whole.substr(0, whole.size() - 4), Results::partial, 3, 1, 2 },
        { __LINE__, whole.substr(0, whole.find("message")), Results::partial, 3, 1, 0 },
        /* Cut inside a failure's record: the expectations before it are kept, not the one cut. */
        { __LINE__, start.substr(0, start.size() - 3), Results::partial, 1, 0, 0 },
        { __LINE__, gaugehost::results_start(), Results::partial, 0, 0, 0 },
        { __LINE__, start + "end 1 1\n", Results::whole, 1, 1, 0 },
        { __LINE__, start + "end 2 1\n", Results::none, 0, 0, 0 },
        { __LINE__, start + "end 1 1\npass 5\n", Results::none, 0, 0, 0 },
        { __LINE__, "", Results::none, 0, 0, 0 },
        { __LINE__, "gaugehost-results 2", Results::none, 0, 0, 0 },
        { __LINE__, "gaugehost-results 2\nfailure 3 x41 xZZ x\nend 0 1\n", Results::none, 0, 0, 0 },
        { __LINE__, "gaugehost-results 2\nfailure 3 x41 x4 x\nend 0 1\n", Results::none, 0, 0, 0 },
        { __LINE__, "gaugehost-results 2\npass two\nend 1 0\n", Results::none, 0, 0, 0 },
        { __LINE__, "gaugehost-results 2\n\npass 1\n", Results::none, 0, 0, 0 },
        { __LINE__, "gaugehost-results 1\npassed 0\nfailed 0\nend\n", Results::none, 0, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        gaugehost::RunTally read;
        std::vector<std::string> messages;
        ASSERT_EQ(gaugehost::read_results(row.text, read, messages), row.read);
        if (row.read == Results::none)
            continue;
        EXPECT_EQ(read.passed, row.passed);
        EXPECT_EQ(read.failed, row.failed);
        ASSERT_EQ(read.failures.size(), size_t(row.failed));
        if (row.failed) {
            EXPECT_EQ(read.failures[0].line, 9);
            EXPECT_EQ(read.failures[0].gauge, "velmora.hdgro");
            EXPECT_EQ(read.failures[0].expected, std::string("\x00\n\xFF", 3));
            EXPECT_EQ(read.failures[0].got, "");
        }
        ASSERT_EQ(messages.size(), row.messages);
        if (row.messages) {
            EXPECT_EQ(messages, (std::vector<std::string>{ "first", "second \x01" }));
        }
    }
}

/*
 * How the summary and the JUnit report say a host process ended that did not pass or fail. Wine
 * reports 0 for a process killed from outside: a status a run can end with, and no whole results,
 * is not called a crash; a fault's status 3, any other status, a signal and an exception are.
 */
TEST(TestRun, HowAProcessEnded)
{
    using gaugehost::Outcome;
    struct Row {
        int line;
        bool exited;
        uint32_t status;
        int passed; /* expectations counted before it ended */
        std::string said;
    };
    const Row rows[] = {
        { __LINE__, true, 0, 0, "ended without its results (exit status 0)" },
        { __LINE__, true, 1, 2, "ended without its results (exit status 1; before it 2 passed, 0 failed)" },
        { __LINE__, true, 3, 1, "crashed (exit status 3; before it 1 passed, 0 failed)" },
        { __LINE__, true, 139, 0, "crashed (exit status 139)" },
        { __LINE__, false, 9, 0, "crashed (signal 9)" },
        { __LINE__, false, 0xC0000005, 0, "crashed (exception 0xC0000005)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        gaugehost::ScenarioResult result;
        result.file = "<stdin>";
        result.outcome = Outcome::crashed;
        result.exited = row.exited;
        result.status = row.status;
        result.tally.passed = row.passed;
        const std::vector<gaugehost::ScenarioResult> results{ result };
        const std::string summary = gaugehost::summary_text(results);
        EXPECT_EQ(summary.substr(0, summary.find('\n')), "<stdin>: " + row.said);
        EXPECT_EQ(gaugehost::test_status(results), 3);
        const std::string junit = gaugehost::junit_report(results);
        const std::string said = row.said.substr(0, row.said.find(';'));
        EXPECT_NE(
            junit.find("<error type=\"crashed\" message=\"" + said + (said == row.said ? "" : ")") + "\">"),
            std::string::npos)
            << junit;
    }
}

/* A report with the times it measured left out, for comparing two runs' reports. */
std::string untimed(const std::string& report)
{
    static const std::regex times("time=\"[^\"]*\"|\"seconds\": [^,}]*");
    return std::regex_replace(report, times, "T");
}

/*
 * Host processes run at once end in another order than the scenarios were given: the first here
 * runs longest, the others end before it. The summary, with each scenario's failures and messages
 * under its own line, the status and both reports are those of a run one at a time.
 */
TEST(TestRun, ParallelRunsReportInTheOrderGiven)
{
    const Scratch scratch;
    std::string slow = "load velmora.timer\n";
    for (int i = 0; i < 3; ++i)
        slow += "tick 1000000\n";
    const struct {
        const char* name;
        std::string text;
    } files[] = {
        { "slow.panel", slow + "expect velmora.timer \"9:99:99\"\n" },
        { "passes.panel", "load velmora.hdgro\ntick 1\nexpect velmora.hdgro \"000\"\n" },
        { "fails.panel", "load velmora.hdgro\ntick 1\nexpect velmora.hdgro \"123\"\n" },
        { "refused.panel", "load velmora.hdgro\nflap 1\n" },
        { "empty.panel", "load velmora.hdgro\n" },
        { "ticks.panel", "load velmora.timer\ntick 1000\nexpect velmora.timer \"1:00:00\"\n" },
    };
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(scratch.file(file.name, file.text).string());
    const auto run = [&](const char* jobs) {
        std::vector<std::string> args{ "test", "-j", jobs };
        args.insert(args.end(), names.begin(), names.end());
        for (const char* report : { "--junit", "--json" })
            args.insert(args.end(),
                        { report, (scratch.path() / (std::string(jobs) + report + ".txt")).string() });
        return run_cli(args);
    };
    const Outcome one = run("1"), four = run("4");
    EXPECT_EQ(four.status, 2);
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
    /* The order given, in the summary as in the run one at a time. */
    size_t at = 0;
    for (const std::string& name : names) {
        const size_t line = four.out.find(panel::shown_name(name) + ": ", at);
        ASSERT_NE(line, std::string::npos) << name << " in order in\n" << four.out;
        at = line + 1;
    }
    for (const char* report : { "--junit", "--json" }) {
        SCOPED_TRACE(report);
        EXPECT_EQ(untimed(read_text(scratch.path() / (std::string("4") + report + ".txt"))),
                  untimed(read_text(scratch.path() / (std::string("1") + report + ".txt"))));
    }
}

/*
 * --shard I/N takes the I-th scenario and every N-th after it: the shards of one N together run
 * every scenario once, in the order given, however the count divides; a shard past the last
 * scenario runs none.
 */
TEST(TestRun, ShardsPartitionTheScenarios)
{
    for (size_t count = 0; count <= 7; ++count) {
        std::vector<std::string> files;
        for (size_t i = 0; i < count; ++i)
            files.push_back(std::to_string(i) + ".panel");
        for (int shards = 1; shards <= 4; ++shards) {
            SCOPED_TRACE(std::to_string(count) + " scenarios in " + std::to_string(shards) + " shards");
            std::vector<std::string> seen(count);
            for (int shard = 1; shard <= shards; ++shard) {
                const std::vector<std::string> taken = gaugehost::shard_files(files, shard, shards);
                for (size_t i = 0; i < taken.size(); ++i) {
                    const size_t at = size_t(shard - 1) + i * size_t(shards);
                    ASSERT_LT(at, count);
                    EXPECT_EQ(taken[i], files[at]);
                    EXPECT_EQ(seen[at], "") << taken[i] << " in two shards";
                    seen[at] = taken[i];
                }
            }
            EXPECT_EQ(seen, files);
        }
    }
    /* The command line runs its shard's scenarios alone. */
    const Scratch scratch;
    std::vector<std::string> args{ "test", "--shard", "2/3" };
    for (const char* name : { "a.panel", "b.panel", "c.panel", "d.panel", "e.panel" })
        args.push_back(
            scratch.file(name, "load velmora.hdgro\ntick 1\nexpect velmora.hdgro \"000\"\n").string());
    const Outcome run = run_cli(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, panel::shown_name(args[4]) + ": passed (1 expectation)\n" +
                           panel::shown_name(args[7]) +
                           ": passed (1 expectation)\n2 scenarios: 2 passed, 0 failed, 0 without "
                           "expectations, 0 refused, 0 crashed\n");
}

/*
 * The options many commands share, --modules, --scale and --verbose, read alike for every command:
 * before its name, after its words, and joined to their value by =, each command line prints the
 * same; a command that does not take one refuses it by name wherever it stands.
 */
TEST(Gaugehost, SharedOptionsBeforeOrAfterTheCommand)
{
    Scratch scratch;
    const std::string modules = testing_support::module_dir();
    const std::string scenario = scratch.file("s.panel", "load velmora.hdgro\ncycle\nprint\n").string();
    const std::string example = source_path("examples/panel/panel.cfg");
    const std::string picture = (scratch.path() / "window.png").string();
    struct Row {
        int line;
        std::vector<std::string> command; /* the command's name and words */
        std::vector<std::string> option;  /* the option, and its value when it takes one */
        int status;
        std::string err_starts;
    };
    const Row rows[] = {
        { __LINE__, { scenario }, { "--modules", modules }, 0, "" },
        { __LINE__, { scenario }, { "--scale", "3" }, 0, "" },
        { __LINE__, { scenario }, { "--verbose" }, 0, scenario + ":1: gauge \"velmora.hdgro\" loaded from " },
        /* test's runs are refused before any starts, after the option was taken. */
        { __LINE__,
          { "test", "-", "--watch" },
          { "--modules", modules },
          2,
          "gaugehost: --watch cannot watch" },
        { __LINE__,
          { "test", "-", "-" },
          { "--verbose" },
          2,
          "gaugehost: standard input (-) is named twice" },
        { __LINE__, { "test", "a.panel" }, { "--scale", "0" }, 2, "gaugehost: --scale takes a whole number" },
        { __LINE__, { "inspect", "velmora.hdgro" }, { "--modules", modules }, 0, "" },
        { __LINE__,
          { "inspect", "velmora.hdgro" },
          { "--scale", "5" },
          2,
          "gaugehost: inspect takes no --scale\n" },
        { __LINE__,
          { "inspect", "velmora.hdgro" },
          { "--verbose" },
          2,
          "gaugehost: inspect takes no --verbose\n" },
        { __LINE__, { "check", example }, { "--modules", modules }, 0, "" },
        { __LINE__,
          { "check", example },
          { "--scale", "2" },
          2,
          "gaugehost check: check takes no --scale\n" },
        /* check's --verbose is its own: the keys and sections a picture has no use for, listed too. */
        { __LINE__, { "check", example }, { "--verbose" }, 0, "" },
        { __LINE__, { "render", example, "-o", picture }, { "--modules", modules }, 0, "" },
        /* render's --scale is its own: output pixels per design unit, a fraction allowed. */
        { __LINE__, { "render", example, "-o", picture }, { "--scale", "0.5" }, 0, "" },
        { __LINE__,
          { "render", example, "-o", picture },
          { "--verbose" },
          2,
          "gaugehost render: render takes no --verbose\n" },
        /* serve without a file serves every gauge of the folder: one without them refuses to start. */
        { __LINE__, { "serve" }, { "--modules", scratch.folder() }, 2, "every gauge:1: " },
        { __LINE__, { "serve" }, { "--scale", "2" }, 2, "gaugehost serve: serve takes no --scale\n" },
        { __LINE__, { "serve" }, { "--verbose" }, 2, "gaugehost serve: serve takes no --verbose\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        std::vector<std::vector<std::string>> lines(2);
        lines[0] = row.option;
        lines[0].insert(lines[0].end(), row.command.begin(), row.command.end());
        lines[1] = row.command;
        lines[1].insert(lines[1].end(), row.option.begin(), row.option.end());
        if (row.option.size() == 2) {
            lines.push_back(row.command);
            lines.back().push_back(row.option[0] + "=" + row.option[1]);
        }
        const Outcome first = run_cli(lines[0]);
        EXPECT_EQ(first.status, row.status) << first.err;
        EXPECT_EQ(first.err.rfind(row.err_starts, 0), 0u) << first.err;
        if (row.err_starts.empty()) {
            EXPECT_EQ(first.err, "");
        }
        if (row.status == 0) {
            EXPECT_NE(first.out, "");
        }
        for (size_t i = 1; i < lines.size(); ++i) {
            SCOPED_TRACE("form " + std::to_string(i));
            const Outcome run = run_cli(lines[i]);
            EXPECT_EQ(run.status, first.status);
            EXPECT_EQ(run.out, first.out);
            EXPECT_EQ(run.err, first.err);
        }
    }
}

/* The usage text, as --help prints it and after every wrong command line. */
TEST(Gaugehost, Usage)
{
    const std::string usage =
        "usage: gaugehost [--modules DIR] [--scale N] [--verbose] SCENARIO.panel\n"
        "           runs a scenario (- reads it from standard input)\n"
        "       gaugehost test [--watch] [--junit FILE.xml] [--json FILE] [--timeout SECONDS] [-j N]\n"
        "                      [--shard I/N] [--modules DIR] [--scale N] [--verbose] SCENARIO.panel...\n"
        "           runs scenarios, each in a process of its own (gaugehost test --help for its options)\n"
        "       gaugehost inspect [--modules DIR] GAUGE\n"
        "           prints a gauge's records as the host reads them\n"
        "       gaugehost serve [--window N] [--port N] [--listen ADDR] [--tick-rate R] [--modules DIR]\n"
        "                       [--no-watch] [--edit] [SCENARIO.panel | PANEL.cfg]\n"
        "           runs the panel live for a browser (gaugehost serve --help for its options)\n"
        "       gaugehost --vars\n"
        "           lists the variable names a scenario may use\n"
        "       gaugehost check PANEL.cfg [--modules DIR]... [--verbose]\n"
        "           reads and resolves a panel file; lists its windows and gauges, the warnings and errors\n"
        "       gaugehost render PANEL.cfg [--window N] [--vcockpit V] [--scale K] [--modules DIR]...\n"
        "                        -o OUT.png\n"
        "           draws window N (0 to 63; default 0) or texture V, K pixels a design unit (default 1)\n"
        "       gaugehost place PANEL.cfg MODULE!GAUGE X Y [W [H]] [--window N] [--vcockpit V] [--dry-run]\n"
        "                       [--no-backup] [--modules DIR]...\n"
        "           adds a gauge line to a window of a panel file, after its last one, with the next number\n"
        "       gaugehost move PANEL.cfg gaugeNN X Y [W [H]] [--window N] [--vcockpit V] [--dry-run]\n"
        "                      [--no-backup] [--modules DIR]...\n"
        "           moves a gauge line of a panel file to X, Y; with W (and H) resizes it too\n"
        "       gaugehost remove PANEL.cfg gaugeNN [--window N] [--vcockpit V] [--dry-run] [--no-backup]\n"
        "                        [--modules DIR]...\n"
        "           removes a gauge line from a panel file\n"
        "options:\n"
        "  --modules DIR  the folder that holds the modules (default: the folder gaugehost is in)\n"
        "  --scale N      snapshots enlarged N times, 1 to 8 (default 2)\n"
        "  --verbose      each load names the module file it loaded\n"
        "An option's value follows it as --opt VALUE or --opt=VALUE.\n";
    EXPECT_EQ(run_cli({ "--help" }).out, usage);
    EXPECT_EQ(run_cli({ "--scale", "0", "a.panel" }).err,
              "gaugehost: --scale takes a whole number from 1 to 8\n" + usage);
}

/* Standard input for the length of a scope, the file `path`, as a shell's "< path" gives it. */
class InputFrom {
public:
    explicit InputFrom(const fs::path& path)
    {
#if defined(_WIN32)
        saved_ = GetStdHandle(STD_INPUT_HANDLE);
        file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        SetStdHandle(STD_INPUT_HANDLE, file_);
#else
        saved_ = dup(0);
        const int fd = open(path.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
#endif
    }
    ~InputFrom()
    {
#if defined(_WIN32)
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        CloseHandle(file_);
#else
        dup2(saved_, 0);
        close(saved_);
#endif
    }
    InputFrom(const InputFrom&) = delete;
    InputFrom& operator=(const InputFrom&) = delete;

private:
#if defined(_WIN32)
    HANDLE saved_ = nullptr, file_ = nullptr;
#else
    int saved_ = -1;
#endif
};

std::string replaced(std::string text, const std::string& word, const std::string& by)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
    return text;
}

/*
 * A file name with a terminal's escape sequence in it starts each message as it is, so that an
 * editor still jumps to the line, but its control bytes are shown, not sent: a scenario's messages,
 * a panel file's check (with a value it does not draw) and render's line. Natively only: Windows
 * file names cannot hold control bytes.
 */
TEST(Gaugehost, FileNamesInMessagesNeverSendControlBytes)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows file names cannot hold control bytes";
#else
    Scratch scratch;
    const std::string scenario = scratch.file("e\x1b[31mx.panel", "flap\n").string();
    const std::string shown = scratch.folder() + "/e\\x1B[31mx.panel";
    const Outcome run = run_cli({ scenario });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, shown.size() + 3), shown + ":1:");
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    const std::string config = scratch
                                   .file("p\x1b[31mq.cfg", "[Window Titles]\nWindow00=Main\n[Window00]\n"
                                                           "size_mm=10,10\nvisible=\x1b[5m\n")
                                   .string();
    const Outcome check = run_cli({ "check", config });
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(scratch.folder() + "/p\\x1B[31mq.cfg: 1 window"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("not drawn: visible=\\x1B[5m"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find('\x1b'), std::string::npos) << check.out;
    const std::string picture = scratch.folder() + "/o\x1b[31mut.png";
    const Outcome render = run_cli({ "render", config, "-o", picture });
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_EQ(render.out, scratch.folder() + "/o\\x1B[31mut.png: Window00, 10 by 10 pixels\n");
#endif
}

/*
 * What gaugehost says to a mistake in a scenario or on its command line, and the exit status: the
 * messages as a user reads them, the same in both builds. A row's scenario is written to FILE (or
 * given as standard input when the arguments name "-"), and FILE in its arguments and messages is
 * that file's path; a row that ends in the usage text says so.
 */
TEST(Gaugehost, MistakesAndTheirMessages)
{
    Scratch scratch;
    const std::string file = (scratch.path() / "t.panel").string();
    const std::string dir = testing_support::module_dir();
    /* A sparse file one byte past the limit: nothing of it is read. */
    const fs::path big = scratch.path() / "big.panel";
    std::ofstream(big, std::ios::binary).put('#');
    fs::resize_file(big, gaugehost::max_scenario_bytes + 1);
    const fs::path snapshots = scratch.path() / "snapshots";
    const fs::path window =
        scratch.file("window.cfg", "[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=6000,3000\n"
                                   "gauge00=velmora.hdgro!velmora.hdgro, 0, 0\n");
    const std::string commands = "(" + gaugehost::command_names() + ")";
    std::string many, many_messages;
    for (int line = 1; line <= 25; ++line) {
        many += "flap\n";
        if (line <= 20)
            many_messages += "FILE:" + std::to_string(line) + ": unknown command \"flap\" " + commands + "\n";
    }
    many_messages += "FILE: and 5 more errors\n";
    const std::string escaped = "velmora.\x1b[31mhdgro";
    const std::string shown = "velmora.\\x1B[31mhdgro";
    const std::string printed = "velmora.hdgro \"\"\n0 passed, 0 failed\n";
    struct Row {
        int line;
        std::string scenario;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        bool usage; /* the usage text follows the message */
    };
    const Row rows[] = {
        /* What a Windows editor writes before the first line. */
        { __LINE__, "\xEF\xBB\xBFload velmora.hdgro\nprint\n", { "FILE" }, 0, printed, "", false },
        { __LINE__,
          "\xEF\xBB\xBF\nflap\n",
          { "FILE" },
          2,
          "",
          "FILE:2: unknown command \"flap\" " + commands + "\n",
          false },
        /* Control bytes and a terminal's escape sequence are shown, not sent. */
        { __LINE__,
          "load " + escaped + "\n",
          { "FILE" },
          2,
          "",
          "FILE:1: no module for gauge \"" + shown + "\" in " + panel::quote(dir) + " (looked for " +
              panel::quote(panel::module_file_name(escaped)) +
              " and for a module whose Linkage names the gauge)\n",
          false },
        { __LINE__,
          "\x07\x08\x7f flap\n",
          { "FILE" },
          2,
          "",
          "FILE:1: unknown command \"\\x07\\x08\\x7F\" " + commands + "\n",
          false },
        { __LINE__,
          "set HEADING " + std::string(1000, '9') + "x\n",
          { "FILE" },
          2,
          "",
          "FILE:1: bad value \"" + std::string(64, '9') +
              "\"... (1001 bytes): not a number (a number as C's strtod reads it, or nan, inf, -inf)\n",
          false },
        { __LINE__, many, { "FILE" }, 2, "", many_messages, false },
        /* Options in one word or two. */
        { __LINE__,
          "load velmora.hdgro\nprint\n",
          { "--modules=" + dir, "--scale=1", "FILE" },
          0,
          printed,
          "",
          false },
        { __LINE__,
          "",
          { "--scale=9", "FILE" },
          2,
          "",
          "gaugehost: --scale takes a whole number from 1 to 8\n",
          true },
        { __LINE__, "", { "FILE", "--modules=" }, 2, "", "gaugehost: --modules takes a folder\n", true },
        { __LINE__, "", { "--vars=all" }, 2, "", "gaugehost: --vars takes no value\n", true },
        { __LINE__, "", { "--colour=red", "FILE" }, 2, "", "gaugehost: unknown option \"--colour\"\n", true },
        { __LINE__, "", { "--scale" }, 2, "", "gaugehost: --scale needs a value\n", true },
        { __LINE__,
          "",
          { "inspect" },
          2,
          "",
          "gaugehost: inspect: GAUGE is missing\nusage: gaugehost inspect [--modules DIR] GAUGE\n",
          false },
        /* "-" is standard input, and its messages name it so. */
        { __LINE__, "load velmora.hdgro\nprint\n", { "-" }, 0, printed, "", false },
        { __LINE__,
          "flap\n",
          { "-" },
          2,
          "",
          "<stdin>:1: unknown command \"flap\" " + commands + "\n",
          false },
        /* What cannot be a scenario is refused in words. */
        { __LINE__,
          "",
          { scratch.folder() },
          2,
          "",
          "gaugehost: cannot read " + panel::quote(scratch.folder()) + ": it is a folder\n",
          false },
        { __LINE__,
          "",
          { big.string() },
          2,
          "",
          "gaugehost: cannot read " + panel::quote(big.string()) +
              ": more than 64 MiB, the limit for a scenario\n",
          false },
        /* A device without end is read as a stream, and no further than the limit. */
        { __LINE__,
          "",
          { "/dev/zero" },
          2,
          "",
          "gaugehost: cannot read \"/dev/zero\": more than 64 MiB, the limit for a scenario\n",
          false },
        { __LINE__,
          "",
          { "no-such.panel" },
          2,
          "",
          "gaugehost: cannot read \"no-such.panel\": No such file or directory\n",
          false },
        /* A snapshot too large to draw is refused before the run, with the scale that fits. */
        { __LINE__,
          "load velmora.timer at 0 0\nload velmora.hdgro at 4000 4000\nprint\nsnapshot " +
              (snapshots / "big.png").string() + "\n",
          { "--scale", "3", "FILE" },
          2,
          "",
          "FILE:4: snapshot would be 12144 x 12096 pixels, more than the 64-megapixel limit; try --scale 2\n",
          false },
        { __LINE__,
          "panel " + window.string() + "\nsnapshot " + (snapshots / "window.png").string() + "\n",
          { "FILE" },
          2,
          "",
          "FILE:2: snapshot would be 12000 x 6000 pixels, more than the 64-megapixel limit; try --scale 1\n",
          false },
        { __LINE__,
          "load velmora.timer at 0 0\nload velmora.hdgro at 16384 16384\nsnapshot " +
              (snapshots / "big.png").string() + "\n",
          { "--scale", "2", "FILE" },
          2,
          "",
          "FILE:3: snapshot would be 32864 x 32832 pixels, more than the limit of 32768 pixels a side; it "
          "is too large at any --scale\n",
          false },
        /* A killed gauge reloaded is shown again: its box counts, and nothing runs or prints. */
        { __LINE__,
          "load velmora.timer at 0 0\nload velmora.hdgro at 16000 16000\nkill velmora.hdgro\n"
          "reload velmora.hdgro\nprint\nsnapshot " +
              (snapshots / "a" / "x.png").string() + "\n",
          { "FILE" },
          2,
          "",
          "FILE:6: snapshot would be 32096 x 32064 pixels, more than the 64-megapixel limit; it is too large "
          "at any --scale\n",
          false },
    };
    const std::string usage = run_cli({ "--help" }).out;
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, "");
        std::ofstream(file, std::ios::binary) << row.scenario;
        std::vector<std::string> args;
        for (const std::string& arg : row.args)
            args.push_back(arg == "FILE" ? file : arg);
        Outcome run;
        if (std::find(args.begin(), args.end(), "-") != args.end()) {
            const InputFrom input(file);
            run = run_cli(args);
        } else {
            run = run_cli(args);
        }
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, replaced(row.err, "FILE", file) + (row.usage ? usage : ""));
        EXPECT_FALSE(fs::exists(snapshots));
    }
}

/* A standard output that fails (a full disk) ends the run there: nothing after it is carried out. */
TEST(Gaugehost, OutputThatFailsEndsTheRun)
{
    Scratch scratch;
    const fs::path snapshot = scratch.path() / "after.png";
    const fs::path scenario =
        scratch.file("t.panel", "load velmora.hdgro\nprint\nsnapshot " + snapshot.string() + "\n");
    struct Full : std::streambuf {
        int_type overflow(int_type) override { return traits_type::eof(); }
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    } full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(gaugehost::run_cli({ scenario.string() }, testing_support::module_dir(), out, err), 2);
    EXPECT_FALSE(fs::exists(snapshot));
    EXPECT_EQ(err.str(), "");
}

/*
 * What a snapshot does with the name it is to write and the names beside it: another file's link
 * at a temporary name is passed over, and a target it may not replace (a link, a folder, a
 * read-only file) is refused with the reason. Whatever the row, the file the links point at keeps
 * its bytes and no temporary file is left. Links are made where the system lets a test make them.
 */
TEST(Gaugehost, SnapshotNeverWritesThroughALinkNorOverWhatItMayNotReplace)
{
    enum class Made { link, folder, read_only };
    struct Row {
        int line;
        std::string name; /* what is made in the folder before the run */
        Made made;
        int status;
        std::string why; /* the reason refused, after "cannot write the file: " */
    };
    const Row rows[] = {
        /* The name writers have used for their temporary file, and one of the present form. */
        { __LINE__, "panel.png.partial", Made::link, 0, "" },
        { __LINE__, ".panel.png.0123456789abcdef.tmp", Made::link, 0, "" },
        { __LINE__, "panel.png", Made::link, 2,
          "it is a symbolic link, which is not written through or replaced" },
        { __LINE__, "panel.png", Made::folder, 2, "it is a folder" },
        { __LINE__, "panel.png", Made::read_only, 2, "it is read-only" },
    };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, row.name);
        Scratch scratch;
        const fs::path victim = scratch.file("victim.txt", "keep me");
        const fs::path made = scratch.path() / row.name;
        std::error_code ec;
        if (row.made == Made::link)
            fs::create_symlink(victim, made, ec);
        else if (row.made == Made::folder)
            fs::create_directory(made, ec);
        else {
            scratch.file(row.name, "old picture");
            fs::permissions(made, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
        }
        if (ec) {
            std::printf("row at line %d not run: %s\n", row.line, ec.message().c_str());
            continue;
        }
        const fs::path snapshot = scratch.path() / "panel.png";
        const fs::path scenario =
            scratch.file("t.panel", "load velmora.hdgro\nsnapshot " + snapshot.string() + "\n");
        std::vector<std::string> before = scratch.listing();
        const Outcome run = run_cli({ scenario.string() });
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(read_text(victim), "keep me");
        if (row.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_text(snapshot).substr(0, 4), "\x89PNG");
            before.push_back("panel.png");
            std::sort(before.begin(), before.end());
        } else {
            EXPECT_EQ(run.err, scenario.string() + ":2: snapshot " + panel::quote(snapshot.string()) +
                                   ": cannot write the file: " + row.why + "\n");
        }
        if (row.made == Made::read_only) {
            EXPECT_EQ(read_text(made), "old picture");
        }
        if (row.made == Made::link) {
            EXPECT_TRUE(fs::is_symlink(made));
        }
        EXPECT_EQ(scratch.listing(), before);
        fs::permissions(made, fs::perms::owner_all, ec);
    }
}

/*
 * The new file a replacement is written to is created only where nothing is: an existing file,
 * folder or link at the name, a link to nowhere among them, is refused and nothing is written
 * through it.
 */
TEST(Files, NewFileOnlyWhereNothingIs)
{
    Scratch scratch;
    const fs::path victim = scratch.file("victim.txt", "keep me");
    const fs::path nowhere = scratch.path() / "nowhere.txt";
    fs::create_directory(scratch.path() / "folder");
    std::error_code link_error, dangling_error;
    fs::create_symlink(victim, scratch.path() / "link", link_error);
    fs::create_symlink(nowhere, scratch.path() / "dangling", dangling_error);
    struct Row {
        int line;
        std::string name;
        bool made; /* the row's setting could be made here */
        bool written;
    };
    const Row rows[] = {
        { __LINE__, "new.bin", true, true },
        { __LINE__, "victim.txt", true, false },
        { __LINE__, "folder", true, false },
        { __LINE__, "link", !link_error, false },
        { __LINE__, "dangling", !dangling_error, false },
    };
    const std::vector<uint8_t> bytes = { 'n', 'e', 'w' };
    for (const Row& row : rows) {
        const testing::ScopedTrace trace(__FILE__, row.line, row.name);
        if (!row.made)
            continue;
        std::string why;
        EXPECT_EQ(platform::write_new_file(scratch.path() / row.name, bytes, why), row.written) << why;
        EXPECT_EQ(read_text(victim), "keep me");
        EXPECT_FALSE(fs::exists(nowhere));
        if (row.written) {
            EXPECT_EQ(read_text(scratch.path() / row.name), "new");
        }
    }
}

#if defined(_WIN32)
/*
 * Windows refuses names the native build takes (a device's name, a character no Windows name may
 * hold) with codes the C library has no words for; the message gives the system's sentence with
 * the code, never a bare number. The sentence is the system's, so only its form is checked.
 */
TEST(Gaugehost, WindowsFileErrorsInTheSystemsWords)
{
    const struct {
        int line;
        const char* file;
        const char* code;
    } rows[] = {
        { __LINE__, "CON.png", " (error 66)" },
        { __LINE__, "NUL.png", " (error 66)" },
        { __LINE__, "a?b.png", " (error 123)" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Scratch scratch;
        const std::string snapshot = (scratch.path() / row.file).string();
        const fs::path scenario = scratch.file("t.panel", "load velmora.hdgro\nsnapshot " + snapshot + "\n");
        const Outcome run = run_cli({ scenario.string() });
        EXPECT_EQ(run.status, 2);
        const std::string start = scenario.string() + ":2: snapshot " + panel::quote(snapshot) +
                                  ": cannot write the file: ",
                          end = std::string(row.code) + "\n";
        ASSERT_GT(run.err.size(), start.size() + end.size()) << run.err;
        EXPECT_EQ(run.err.substr(0, start.size()), start);
        EXPECT_EQ(run.err.substr(run.err.size() - end.size()), end);
        const std::string words = run.err.substr(start.size(), run.err.size() - start.size() - end.size());
        EXPECT_EQ(words.find("Windows error"), std::string::npos) << words;
        EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](unsigned char c) { return std::isalpha(c); }))
            << words;
    }
}
#endif

/* A module file named for the gauge that is no module refuses the scenario before anything runs. */
TEST(Gaugehost, ModuleThatIsNoModuleRefusesTheScenario)
{
    Scratch scratch;
    const fs::path module = scratch.file(panel::module_file_name("velmora.hdgro"), "not a module");
    const fs::path scenario = scratch.file("t.panel", "print\nload velmora.hdgro\ntick\n");
    const Outcome run = run_cli({ "--modules", scratch.path().string(), scenario.string() });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, scenario.string() + ":2: \"velmora.hdgro\": " + panel::quote(module.string()) +
                           " is not a module: a 12-byte file is too short to hold the headers of one\n");
}

/* ---- finding modules ---- */

TEST(ModuleFiles, GaugeNameReadFromTheFileIsTheOneLoaded)
{
    const std::string dir = testing_support::module_dir();
    for (const gauges::Registered& registered : gauges::registry) {
        if (!registered.shipped)
            continue;
        const char* gauge = registered.gauge;
        SCOPED_TRACE(gauge);
        const std::string path =
            gaugehost::join_path(dir, panel::module_file_name(gaugehost::module_for_gauge_name(gauge)));
        std::string name, error;
        ASSERT_TRUE(gaugehost::read_gauge_name_of(path, name, error)) << error;
        EXPECT_EQ(name, gauge);
        EXPECT_EQ(gaugehost::find_module(dir, gauge), path);
        std::string load_error;
        auto module = panel::Host::instance().load(path, load_error);
        ASSERT_TRUE(module) << load_error;
        EXPECT_STREQ(module->gauge()->gauge_name, gauge);
    }
}

/* Every prefix of a module file and a run of damaged copies: refused or read, never read past. */
TEST(ModuleFiles, DamagedFilesAreRefusedSafely)
{
    const std::string path =
        gaugehost::join_path(testing_support::module_dir(), panel::module_file_name("velmora.hdgro"));
    std::ifstream in(fs::path(path), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1024u);
    std::string name, error;
    for (size_t size = 0; size < bytes.size(); ++size) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
        if (gaugehost::read_gauge_name(prefix, name, error)) {
            ASSERT_EQ(name, "velmora.hdgro") << "prefix of " << size << " bytes";
        }
    }
    std::mt19937 random(1998);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> damaged = bytes;
        for (int n = 0; n < 4; ++n)
            damaged[random() % damaged.size()] = uint8_t(random());
        if (gaugehost::read_gauge_name(damaged, name, error)) {
            EXPECT_LE(name.size(), 255u);
        }
    }
    for (const std::vector<uint8_t>& other : { std::vector<uint8_t>{}, std::vector<uint8_t>{ 'M', 'Z' },
                                               std::vector<uint8_t>{ 0x7F, 'E', 'L', 'F', 1, 1 } }) {
        EXPECT_FALSE(gaugehost::read_gauge_name(other, name, error));
        EXPECT_FALSE(error.empty());
    }
}

/* The file a gauge's name leads to is used only when no module's Linkage names the gauge. */
TEST(ModuleFiles, NamingRuleIsTheFallback)
{
    Scratch scratch;
    const std::string dir = scratch.path().string();
    const std::string course = panel::module_file_name("velmora.vor1ro");
    /* The course read-out's module under the heading read-out's file name. */
    fs::copy_file(fs::path(gaugehost::join_path(testing_support::module_dir(), course)),
                  scratch.path() / panel::module_file_name("velmora.hdgro"));
    scratch.file(panel::module_file_name("velmora.adfro"), "not a module");
    EXPECT_EQ(gaugehost::find_module(dir, "velmora.vor1obsro"),
              gaugehost::join_path(dir, panel::module_file_name("velmora.hdgro")));
    EXPECT_EQ(gaugehost::find_module(dir, "velmora.hdgro"), "");
    EXPECT_EQ(gaugehost::find_module(dir, "velmora.adfro"),
              gaugehost::join_path(dir, panel::module_file_name("velmora.adfro")));
    EXPECT_EQ(gaugehost::find_module(dir, "velmora.timer"), "");
    EXPECT_EQ(gaugehost::find_module((scratch.path() / "none").string(), "velmora.timer"), "");
}

/* Inspect takes a gauge's name or a module's: the module of that name is the one asked for. */
TEST(ModuleFiles, GaugeOrModuleOfThatName)
{
    Scratch scratch;
    const std::string dir = scratch.path().string();
    fs::copy_file(fs::path(gaugehost::join_path(testing_support::module_dir(),
                                                panel::module_file_name("velmora.vor1ro"))),
                  scratch.path() / panel::module_file_name("velmora.hdgro"));
    const std::string file = gaugehost::join_path(dir, panel::module_file_name("velmora.hdgro"));
    struct Row {
        int line;
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        { __LINE__, "velmora.vor1obsro", file }, /* the gauge the file holds */
        { __LINE__, "velmora.hdgro", file },     /* the file's own name */
        { __LINE__, "velmora.vor1ro", "" },
        { __LINE__, "velmora.adfro", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(gaugehost::find_gauge_or_module(dir, row.name), row.path);
    }
}

/*
 * A run walks each module file once and lists each folder once, and a file changed since is not
 * taken for what it was: a change of size is seen at once, and the next run sees any change, even
 * one of the same size made too quickly for the file's time of change to show it, and a file added.
 */
TEST(ModuleFiles, AChangedFileIsWalkedAgain)
{
    Scratch scratch;
    const std::string dir = scratch.folder();
    const fs::path file = scratch.path() / panel::module_file_name("velmora.x");
    auto put = [&](const char* module) {
        fs::copy_file(fs::path(testing_support::module_path(module)), file,
                      fs::copy_options::overwrite_existing);
    };
    auto gauge = [&] {
        std::string name, error;
        EXPECT_TRUE(gaugehost::read_gauge_name_of(file.string(), name, error)) << error;
        return name;
    };
    panel::forget_module_walks();
    put("velmora.hdgro");
    EXPECT_EQ(gauge(), "velmora.hdgro");
    EXPECT_EQ(gaugehost::find_module(dir, "velmora.timer"), "");
    put("velmora.adfro");
    if (fs::file_size(file) != fs::file_size(fs::path(testing_support::module_path("velmora.hdgro")))) {
        EXPECT_EQ(gauge(), "velmora.adfro");
    }
    put("velmora.vor1ro");
    fs::copy_file(fs::path(testing_support::module_path("velmora.timer")),
                  scratch.path() / panel::module_file_name("velmora.timer"));
    panel::forget_module_walks();
    EXPECT_EQ(gauge(), "velmora.vor1obsro");
    EXPECT_EQ(gaugehost::find_module(dir, "velmora.timer"),
              gaugehost::join_path(dir, panel::module_file_name("velmora.timer")));
    EXPECT_EQ(gaugehost::find_module(dir, "velmora.vor1obsro"),
              gaugehost::join_path(dir, panel::module_file_name("velmora.x")));
}

/* ---- inspect ---- */

/*
 * The golden reports in tests/golden/inspect/, one per shipped gauge, hold the reports of both
 * builds: a line tagged "[.so] " or "[.gau] " is printed only by the build whose modules have that
 * suffix (the module file's name, the version resource that a native module does not carry), every
 * other line by both. The report of this build, as the golden file holds it.
 */
std::string golden_report(const std::string& golden)
{
    const std::string tag = std::string("[").append(panel::module_file_name("")).append("] ");
    std::string report;
    std::istringstream in(golden);
    for (std::string line; std::getline(in, line);) {
        size_t from = 0;
        if (line.rfind("[.", 0) == 0) {
            if (line.rfind(tag, 0) != 0)
                continue;
            from = tag.size();
        }
        report.append(line, from).append("\n");
    }
    return report;
}

/* Code lies at other offsets in the two builds; the golden reports show "module base + 0x...". */
std::string masked(const std::string& report)
{
    const std::string offset = "module base + 0x";
    std::string out;
    size_t at = 0;
    for (size_t found; (found = report.find(offset, at)) != std::string::npos;) {
        out.append(report, at, found + offset.size() - at);
        out += "...";
        for (at = found + offset.size(); at < report.size() && std::isxdigit(uint8_t(report[at]));)
            ++at;
    }
    return out.append(report, at);
}

/* Every shipped gauge, inspected by its gauge name and by its module's name, as its golden report. */
TEST(Inspect, EveryShippedGaugeAsItsGoldenReport)
{
    for (const gauges::Registered& gauge : gauges::registry) {
        if (!gauge.shipped)
            continue;
        const fs::path golden = source_path("tests/golden/inspect/" + std::string(gauge.gauge) + ".txt");
        const std::string report = golden_report(read_text(golden));
        ASSERT_FALSE(report.empty()) << golden.string();
        for (const char* name : { gauge.gauge, gauge.module }) {
            SCOPED_TRACE(name);
            const Outcome run = run_cli({ "inspect", name });
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(masked(run.out), report);
        }
    }
}

/* The host's variables are as they were after inspect's update. */
/*
 * What a run of the gauge would meet is listed under "problems", and inspect exits 2: the gauges
 * built to fault (tests/probe/faulty.cpp), each with one flaw in its records or its callback.
 */
TEST(Inspect, ProblemsOfTheGaugesRecordsAndCallbacks)
{
    struct Row {
        int line;
        const char* gauge;
        const char* problem;
    };
    const Row rows[] = {
        { __LINE__, "velmora.faulty_short_overrun",
          "fault in string callback of element 1: wrote 12 bytes into its 4-byte text buffer" },
        { __LINE__, "velmora.faulty_negative_box",
          "element 1: its text box is -100 by -5, which holds no text" },
        { __LINE__, "velmora.faulty_huge_box",
          "element 1: its text box of 100000 by 100000 at 2, 2 reaches past the 32 by 16 face" },
        { __LINE__, "velmora.faulty_tree_loop",
          "element 1 lists element 0, which the tree holds already: a tree that holds itself" },
        { __LINE__, "velmora.faulty_endless_mouse",
          "mouse list 1 has no end of list in its first 256 entries" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const Outcome run =
            testing_support::run_gaugehost({ "inspect", row.gauge }, testing_support::test_module_dir());
        EXPECT_EQ(run.status, 2);
        const size_t problems = run.out.find("\nproblems\n");
        ASSERT_NE(problems, std::string::npos) << run.out;
        /* The test modules of the Windows build carry no version resource, a problem of its own. */
        EXPECT_EQ(run.out.substr(problems).rfind(std::string("\nproblems\n  ") + row.problem + "\n", 0), 0u)
            << run.out.substr(problems);
    }
}

TEST(Inspect, LeavesTheHostsVariablesAsTheyWere)
{
    panel::Host& host = panel::Host::instance();
    host.clear_vars();
    host.set_var(VAR_HEADING, 123.0);
    host.set_var(VAR_ADF_SIGNAL, -2.0);
    ASSERT_EQ(run_cli({ "inspect", "velmora.adfro" }).status, 0);
    for (const panel::Variable& variable : panel::variables()) {
        SCOPED_TRACE(variable.name);
        EXPECT_EQ(host.var(variable.token), variable.token == VAR_HEADING      ? 123.0
                                            : variable.token == VAR_ADF_SIGNAL ? -2.0
                                                                               : 0.0);
    }
    host.clear_vars();
}

/*
 * What each gauge reads, learnt from its module as the live panel learns it: the timer binds the
 * simulator clock at install (second, minute, hour), each read-out looks up what its refresh
 * needs, and the host's variables are left as they were.
 */
TEST(Inspect, VariablesReadAreLearntFromTheModule)
{
    struct Row {
        const char* gauge;
        std::vector<uint32_t> tokens;
    };
    const Row rows[] = {
        { "velmora.timer", { VAR_CLOCK_SECOND, VAR_CLOCK_MINUTE, VAR_CLOCK_HOUR } },
        { "velmora.hdgro", { VAR_HEADING } },
        { "velmora.vor1obsro", { VAR_VOR1_COURSE } },
        { "velmora.adfro", { VAR_ADF_SIGNAL, VAR_ADF_NEEDLE, VAR_HEADING } },
    };
    panel::Host& host = panel::Host::instance();
    host.clear_vars();
    host.set_var(VAR_HEADING, 42.0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gauge);
        std::vector<uint32_t> tokens;
        std::string error;
        const std::string path = gaugehost::find_module(testing_support::module_dir(), row.gauge);
        ASSERT_TRUE(gaugehost::variables_read(path, tokens, error)) << error;
        EXPECT_EQ(tokens, row.tokens);
        EXPECT_EQ(host.var(VAR_HEADING), 42.0);
    }
    std::vector<uint32_t> tokens;
    std::string error;
    EXPECT_FALSE(gaugehost::variables_read("nowhere.gau", tokens, error));
    EXPECT_FALSE(error.empty());
    host.clear_vars();
}

/* A table's rows in a markdown text: the cells between the bars, trimmed; no header separators. */
std::vector<std::vector<std::string>> markdown_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] != '|' || line.find("|---") != std::string::npos)
            continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(start + 1));
        for (std::string cell; std::getline(parts, cell, '|');) {
            const size_t first = cell.find_first_not_of(' ');
            cells.push_back(
                first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

/* The names in backquotes in a cell: "`A`, `B`" gives A and B. */
std::vector<std::string> quoted_names(const std::string& cell)
{
    std::vector<std::string> names;
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos)
            break;
        names.push_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return names;
}

std::string shortest(double value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

/* gaugehost's guide shows --vars as it prints, so the list there is the host's table. */
TEST(Variables, TheGuidesListIsWhatVarsPrints)
{
    const std::string guide = read_text(source_path("docs/gaugehost.md"));
    const size_t said = guide.find("`gaugehost --vars` lists");
    ASSERT_NE(said, std::string::npos);
    const size_t open = guide.find("```\n", said);
    ASSERT_NE(open, std::string::npos);
    const size_t close = guide.find("```", open + 4);
    ASSERT_NE(close, std::string::npos);
    const Outcome run = run_cli({ "--vars" });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(guide.substr(open + 4, close - open - 4), run.out);
}

/*
 * The live panel's guide against the host's table and the modules: each shipped gauge's row names
 * the variables its module reads, and the controls' rows give each variable's control as its row
 * describes it, in the table's order, with none for a variable without a control.
 */
TEST(Variables, TheLivePanelGuideSaysTheTablesControls)
{
    const auto rows = markdown_rows(read_text(source_path("docs/live-panel.md")));
    std::vector<std::string> in_order;
    std::vector<std::string> gauges_listed;
    for (const std::vector<std::string>& row : rows) {
        if (row.size() < 2)
            continue;
        const std::vector<std::string> names = quoted_names(row[0]);
        if (names.size() == 1 && gaugehost::find_module(testing_support::module_dir(), names[0]) != "") {
            SCOPED_TRACE(names[0]);
            gauges_listed.push_back(names[0]);
            std::vector<uint32_t> tokens;
            std::string error;
            ASSERT_TRUE(gaugehost::variables_read(
                gaugehost::find_module(testing_support::module_dir(), names[0]), tokens, error))
                << error;
            std::vector<std::string> read;
            for (uint32_t token : tokens) {
                const panel::Variable* variable = panel::find_variable(token);
                read.push_back(variable ? variable->name : std::to_string(token));
            }
            std::vector<std::string> said = quoted_names(row[1]);
            std::sort(read.begin(), read.end());
            std::sort(said.begin(), said.end());
            EXPECT_EQ(said, read);
            continue;
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const panel::Variable* variable = panel::find_variable(name);
            if (!variable)
                continue;
            in_order.push_back(name);
            const std::string& said = row[1];
            switch (variable->control) {
            case panel::ControlKind::none: ADD_FAILURE() << "a control for a variable that has none"; break;
            case panel::ControlKind::clock:
                EXPECT_EQ(said.rfind("the simulator clock", 0), 0u) << said;
                break;
            case panel::ControlKind::slider: {
                const std::string slider = "a slider from " + shortest(variable->min) + " to " +
                                           shortest(variable->max) + " " + variable->unit + " in steps of " +
                                           shortest(variable->step);
                EXPECT_NE(said.find(slider), std::string::npos) << said << "\nwants " << slider;
                break;
            }
            case panel::ControlKind::toggle: {
                const std::string toggle =
                    "a switch: on sets " + shortest(variable->max) + ", off " + shortest(variable->min);
                EXPECT_NE(said.find(toggle), std::string::npos) << said << "\nwants " << toggle;
                break;
            }
            }
        }
    }
    std::vector<std::string> shipped;
    for (const gauges::Registered& gauge : gauges::registry)
        if (gauge.shipped)
            shipped.push_back(gauge.gauge);
    std::sort(gauges_listed.begin(), gauges_listed.end());
    std::sort(shipped.begin(), shipped.end());
    EXPECT_EQ(gauges_listed, shipped);
    std::vector<std::string> with_control;
    for (const panel::Variable& variable : panel::variables())
        if (variable.control != panel::ControlKind::none)
            with_control.push_back(variable.name);
    EXPECT_EQ(in_order, with_control);
}

#if defined(_WIN32)
/* The version strings inspect reads from each .gau, as the system's own reader of the resource reads them. */
TEST(Inspect, VersionStringsAsTheSystemReadsThem)
{
    for (const gauges::Registered& gauge : gauges::registry) {
        if (!gauge.shipped)
            continue;
        SCOPED_TRACE(gauge.module);
        const std::string path =
            gaugehost::join_path(testing_support::module_dir(), panel::module_file_name(gauge.module));
        const Outcome run = run_cli({ "inspect", gauge.gauge });
        ASSERT_EQ(run.status, 0) << run.err;
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_GT(size, 0u);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
        for (const char* key : { "CompanyName", "FileDescription", "FileVersion", "InternalName",
                                 "OriginalFilename", "ProductName", "ProductVersion" }) {
            SCOPED_TRACE(key);
            char* value = nullptr;
            UINT length = 0;
            ASSERT_TRUE(VerQueryValueA(info.data(),
                                       (std::string("\\StringFileInfo\\040904b0\\") + key).c_str(),
                                       reinterpret_cast<void**>(&value), &length));
            const std::string line =
                std::string("\n  version string 040904b0 ") + key + " \"" + value + "\"\n";
            EXPECT_NE(run.out.find(line), std::string::npos) << line;
        }
    }
}
#endif

/* ---- the rendered panel ---- */

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

bool read_png(const fs::path& path, Image& image)
{
    return read_png_rgb(path, image.width, image.height, image.rgb);
}

/*
 * A text box's ink: how far each pixel lies from the background toward the text colour (0 to 1),
 * summed, with its centre; and of the most inked pixel, how far it goes and how far its colour
 * lies off the line from background to text colour. Anti-aliasing moves single pixels and the
 * coverage of edges; a wrong text, font, colour or box moves these.
 */
struct Ink {
    double mass = 0.0;
    double x = 0.0;
    double y = 0.0;
    double strength = 0.0;
    double off_colour = 0.0;
};

Ink ink(const Image& image, int x0, int y0, int width, int height, uint32_t fg, uint32_t bg)
{
    const double f[3] = { double(fg & 0xFF), double((fg >> 8) & 0xFF), double((fg >> 16) & 0xFF) };
    const double b[3] = { double(bg & 0xFF), double((bg >> 8) & 0xFF), double((bg >> 16) & 0xFF) };
    double span = 0.0;
    for (int c = 0; c < 3; ++c)
        span += (f[c] - b[c]) * (f[c] - b[c]);
    Ink result;
    double best = -1.0;
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x) {
            const uint8_t* p = image.at(x, y);
            double t = 0.0;
            for (int c = 0; c < 3; ++c)
                t += (p[c] - b[c]) * (f[c] - b[c]);
            t = std::clamp(t / span, 0.0, 1.0);
            result.mass += t;
            result.x += t * x;
            result.y += t * y;
            if (t > best) {
                best = t;
                double off = 0.0;
                for (int c = 0; c < 3; ++c) {
                    const double d = p[c] - (b[c] + t * (f[c] - b[c]));
                    off += d * d;
                }
                result.strength = t;
                result.off_colour = std::sqrt(off);
            }
        }
    if (result.mass > 0) {
        result.x /= result.mass;
        result.y /= result.mass;
    }
    return result;
}

/*
 * The panel of tests/scenarios/golden.panel against tests/golden/panel.png: every pixel outside
 * the text boxes exactly (panel, faces, their places), the texts by their ink. With
 * GAUGEHOST_UPDATE_GOLDEN set, the golden image is written instead.
 */
/*
 * A panel file's check refuses a module a load refuses, from its records and in the load's words,
 * so that check passes nothing that render or a scenario would then refuse.
 */
TEST(PanelCheck, RefusesWhatALoadRefuses)
{
    const Scratch scratch;
    const struct {
        int line;
        const char* module;
    } rows[] = {
        { __LINE__, "velmora.faulty_no_update" },
        { __LINE__, "velmora.faulty_long_name" },
        { __LINE__, "wrong_module_id" },
        { __LINE__, "no_gauge" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string path = testing_support::module_path(row.module);
        std::string error;
        {
            panel::Panel panel;
            ASSERT_LT(panel.load(path, "", panel::Place(), error), 0);
        }
        const std::string prefix = panel::quote(path) + ": ";
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
        const std::string refusal = error.substr(prefix.size());
        const std::string cfg =
            scratch
                .file("panel.cfg",
                      std::string("[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=100,50\ngauge00=") +
                          row.module + "!" + row.module + ", 0, 0\n")
                .string();
        const Outcome check = run_cli({ "check", cfg, "--modules", testing_support::test_module_dir() });
        EXPECT_EQ(check.status, 2);
        EXPECT_NE(check.out.find(cfg + ":5: gauge00: module \"" + std::string(row.module) + "\""),
                  std::string::npos)
            << check.out;
        EXPECT_NE(check.out.find(": " + refusal + "\n"), std::string::npos) << check.out;
    }
}

TEST(Render, PanelMatchesTheGoldenImage)
{
    Scratch scratch;
    const fs::path snapshot = scratch.path() / "panel.png";
    const std::string scenario = read_text(source_path("tests/scenarios/golden.panel"));
    ASSERT_FALSE(scenario.empty());
    const Outcome run =
        run_cli({ scratch.file("golden.panel", scenario + "snapshot " + snapshot.string() + "\n").string() });
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const fs::path golden = source_path("tests/golden/panel.png");
    if (std::getenv("GAUGEHOST_UPDATE_GOLDEN")) {
        fs::create_directories(golden.parent_path());
        fs::copy_file(snapshot, golden, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << golden.string();
    }
    Image want, got;
    ASSERT_TRUE(read_png(golden, want)) << golden.string();
    ASSERT_TRUE(read_png(snapshot, got));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);

    /* Each gauge's place in golden.panel and its string element's box and colours, in panel pixels. */
    struct Box {
        const char* gauge;
        int x, y, width, height;
        uint32_t fg, bg;
    };
    const Box boxes[] = {
        { "velmora.timer", 0 + 45, 0 + 14, 90, 26, 0x00FFFFFF, 0x00000000 },
        { "velmora.hdgro", 196, 4, 32, 16, 0x0000FF00, 0x00000000 },
        { "velmora.vor1obsro", 236, 4, 32, 16, 0x0000FF00, 0x00000000 },
        { "velmora.adfro", 196, 30, 32, 16, 0x0000FF00, 0x00000000 },
    };
    const int scale = 2, margin = 8; /* the snapshot's enlargement and the renderer's margin */
    auto in_box = [&](int x, int y) {
        for (const Box& box : boxes)
            if (x >= (box.x + margin) * scale && x < (box.x + margin + box.width) * scale &&
                y >= (box.y + margin) * scale && y < (box.y + margin + box.height) * scale)
                return true;
        return false;
    };
    int differing = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (!in_box(x, y) && std::memcmp(want.at(x, y), got.at(x, y), 3) != 0 && differing++ < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << " outside the text boxes differs";
    EXPECT_EQ(differing, 0);

    for (const Box& box : boxes) {
        SCOPED_TRACE(box.gauge);
        const int x = (box.x + margin) * scale, y = (box.y + margin) * scale;
        const Ink a = ink(want, x, y, box.width * scale, box.height * scale, box.fg, box.bg);
        const Ink b = ink(got, x, y, box.width * scale, box.height * scale, box.fg, box.bg);
        ASSERT_GT(a.mass, 20.0) << "the golden image has text in the box";
        EXPECT_NEAR(b.mass, a.mass, 0.25 * a.mass);
        EXPECT_NEAR(b.x, a.x, 2.0 * scale);
        EXPECT_NEAR(b.y, a.y, 2.0 * scale);
        EXPECT_GE(b.strength, 0.6);
        EXPECT_LE(b.off_colour, 16.0) << "the text is drawn in another colour";
    }
}

} // namespace
