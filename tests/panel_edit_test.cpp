/*
 * The panel-file edit writer: edits over small files written in the ways panel files are (a
 * byte-order mark, CRLF, CR alone, comments, trailing blanks, parameters) give exactly the bytes
 * expected; every panel file of the corpus written back unedited is the same file, and with one
 * edit differs by that one line; a write keeps backups, and refuses a file changed underneath, a
 * read-only file or folder, with nothing lost. Built natively and for Windows from this source.
 */
#include "panel_config.h"
#include "panel_edit.h"
#include "scratch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif

namespace fs = std::filesystem;
using namespace gaugehost;

namespace {

using testing_support::Scratch;

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A file's lines as the reader counts them (CR, LF or CRLF end one), without their endings. */
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find_first_of("\r\n"), text.size());
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == text.size() ? end : text.substr(end, 2) == "\r\n" ? end + 2 : end + 1);
    }
    return lines;
}

enum class Op { place, move, resize, change, remove, renumber };

bool apply(Op op, std::string_view bytes, EditSection section, int gauge, std::string_view name, GaugeBox box,
           EditResult& result, std::string& why)
{
    switch (op) {
    case Op::place: return edit_place(bytes, section, name, box, result, why);
    case Op::move: return edit_move(bytes, section, gauge, box, false, result, why);
    case Op::resize: return edit_move(bytes, section, gauge, box, true, result, why);
    case Op::change: return edit_change(bytes, section, gauge, name, result, why);
    case Op::remove: return edit_remove(bytes, section, gauge, result, why);
    case Op::renumber: return edit_renumber(bytes, section, result, why);
    }
    return false;
}

const char titles[] = "[Window Titles]\r\nWindow00=Main\r\n";

/*
 * Each row is a file as panel builders write them and the bytes one edit must give: written by
 * hand from the rule that only the edited line's bytes change, and a new line copies the style
 * and the line ending of the gauge line it follows.
 */
TEST(PanelEdit, EditsChangeOnlyTheirLine)
{
    struct Row {
        int line;
        Op op;
        EditSection section;
        int gauge;
        const char* name;
        GaugeBox box;
        std::string before, after;
    };
    const std::string head = titles;
    const Row rows[] = {
        /* A byte-order mark, CRLF, comments and upper-case keys: the new line takes Gauge and " = ". */
        { __LINE__,
          Op::place,
          {},
          0,
          "velmora.timer!velmora.timer",
          { .x = 5, .y = 6, .width = 180 },
          "\xEF\xBB\xBF// header\r\n" + head +
              "[Window00]\r\nGauge00 = a!b, 1, 2 ; left\r\n\r\n// next\r\n[Window01]\r\n",
          "\xEF\xBB\xBF// header\r\n" + head +
              "[Window00]\r\nGauge00 = a!b, 1, 2 ; left\r\nGauge01 = velmora.timer!velmora.timer, 5, 6, "
              "180\r\n\r\n// next\r\n[Window01]\r\n" },
        /* CR alone ends the lines; a moved gauge keeps its size, its comment and its trailing blanks. */
        { __LINE__,
          Op::move,
          {},
          1,
          "",
          { .x = -7, .y = 30 },
          "[Window Titles]\rWindow00=Main\r[Window00]\rgauge00=a,1,2\rgauge01=b!c,10,20,30,40 // big  \r",
          "[Window Titles]\rWindow00=Main\r[Window00]\rgauge00=a,1,2\rgauge01=b!c,-7,30,30,40 // big  \r" },
        /* The last line has no ending: it gets the file's, and the new line ends the file without one. */
        { __LINE__,
          Op::place,
          {},
          0,
          "d",
          { .x = 1, .y = 2 },
          "[Window Titles]\nWindow00=M\n[Window00]\ngauge00=a,1,2",
          "[Window Titles]\nWindow00=M\n[Window00]\ngauge00=a,1,2\ngauge01=d,1,2" },
        /* A parameter after the fifth field stays, the emptied fields keeping its place. */
        { __LINE__,
          Op::resize,
          {},
          0,
          "",
          { .x = 3, .y = 4 },
          head + "[Window00]\r\ngauge00=a!b, 1, 2, 64, 32, CLOCK 2\r\n",
          head + "[Window00]\r\ngauge00=a!b, 3, 4, , , CLOCK 2\r\n" },
        /* Fields a line did not have are added in its style; a trailing comma's empty field is filled. */
        { __LINE__,
          Op::resize,
          {},
          0,
          "",
          { .x = 3, .y = 4, .width = 50, .height = 20 },
          head + "[Window00]\r\ngauge00=a!b , 1 , 2\r\n",
          head + "[Window00]\r\ngauge00=a!b , 3 , 4 , 50 , 20\r\n" },
        { __LINE__,
          Op::resize,
          {},
          0,
          "",
          { .x = 3, .y = 4, .width = 50 },
          head + "[Window00]\r\ngauge00=a!b,1,2,\r\n",
          head + "[Window00]\r\ngauge00=a!b,3,4,50\r\n" },
        /* A width alone drops the height, and its comma, where no parameter follows. */
        { __LINE__,
          Op::resize,
          {},
          0,
          "",
          { .x = 1, .y = 2, .width = 48 },
          head + "[Window00]\r\ngauge00=a, 1, 2, 40, 20\r\n",
          head + "[Window00]\r\ngauge00=a, 1, 2, 48\r\n" },
        /* Numbers aligned in columns stay aligned on their right. */
        { __LINE__,
          Op::move,
          {},
          0,
          "",
          { .x = 9, .y = 72 },
          head + "[Window00]\r\ngauge00=a!b,    412, 72\r\n",
          head + "[Window00]\r\ngauge00=a!b,      9, 72\r\n" },
        /* A new module keeps the blanks around the field and the rest of the line. */
        { __LINE__,
          Op::change,
          {},
          0,
          "velmora.hdgro!velmora.hdgro",
          {},
          head + "[Window00]\r\n  GAUGE00 =  velmora.timer ! velmora.timer ,30,40, , ,p\r\n",
          head + "[Window00]\r\n  GAUGE00 =  velmora.hdgro!velmora.hdgro ,30,40, , ,p\r\n" },
        /* A removed line goes with its ending; the blank and comment lines around it stay. */
        { __LINE__,
          Op::remove,
          {},
          1,
          "",
          {},
          head + "[Window00]\r\ngauge00=a,1,2\r\n; b\r\ngauge01=b,1,2\r\n\r\n",
          head + "[Window00]\r\ngauge00=a,1,2\r\n; b\r\n\r\n" },
        /* Renumbering closes the gaps in the numbers' order, changing the keys' digits alone. */
        { __LINE__,
          Op::renumber,
          {},
          0,
          "",
          {},
          head + "[Window00]\r\ngauge05 = e,1,2\r\nGauge00=a,1,2\r\ngauge02=c,1,2 ;c\r\n",
          head + "[Window00]\r\ngauge02 = e,1,2\r\nGauge00=a,1,2\r\ngauge01=c,1,2 ;c\r\n" },
        /* A new line takes the first number the simulator reads next: the gap, not past the last. */
        { __LINE__,
          Op::place,
          {},
          0,
          "n",
          { .x = 0, .y = 0 },
          head + "[Window00]\r\ngauge00=a,1,2\r\ngauge02=c,1,2\r\n",
          head + "[Window00]\r\ngauge00=a,1,2\r\ngauge02=c,1,2\r\ngauge01=n,0,0\r\n" },
        /* A window without gauge lines: after its last key, in the style of the file's other gauge lines. */
        { __LINE__,
          Op::place,
          { .number = 1 },
          0,
          "n",
          { .x = 4, .y = 5 },
          "[Window Titles]\r\nWindow00=A\r\nWindow01=B\r\n[Window00]\r\nGAUGE00=a , 1 , 2\r\n[Window01]\r\n"
          "size_mm=10\r\n\r\n[Views]\r\n",
          "[Window Titles]\r\nWindow00=A\r\nWindow01=B\r\n[Window00]\r\nGAUGE00=a , 1 , 2\r\n[Window01]\r\n"
          "size_mm=10\r\nGAUGE00=n , 4 , 5\r\n\r\n[Views]\r\n" },
        /* A virtual cockpit's section, named in any case; the window of the same number is left alone. */
        { __LINE__,
          Op::move,
          { .vcockpit = true, .number = 1 },
          0,
          "",
          { .x = 8, .y = 9 },
          "[Window00]\ngauge00=a,1,2\n[vcockpit01]\ngauge00=a,1,2\n",
          "[Window00]\ngauge00=a,1,2\n[vcockpit01]\ngauge00=a,8,9\n" },
        /* A section given twice is read the first time; so it is edited there. */
        { __LINE__,
          Op::move,
          {},
          0,
          "",
          { .x = 8, .y = 9 },
          head + "[Window00]\r\ngauge00=a,1,2\r\n[Window00]\r\ngauge00=a,1,2\r\n",
          head + "[Window00]\r\ngauge00=a,8,9\r\n[Window00]\r\ngauge00=a,1,2\r\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        EditResult result;
        std::string why;
        ASSERT_TRUE(apply(row.op, row.before, row.section, row.gauge, row.name, row.box, result, why)) << why;
        EXPECT_EQ(result.bytes, row.after);
        /* What the result says it changed is what changed. */
        const std::vector<std::string> before = lines_of(row.before), after = lines_of(result.bytes);
        for (const LineChange& change : result.changes) {
            if (change.kind != LineChange::Kind::removed) {
                EXPECT_EQ(after.at(size_t(change.line) - 1), change.after);
            }
            if (change.kind != LineChange::Kind::added) {
                EXPECT_EQ(before.at(size_t(change.line) - 1), change.before);
            }
        }
    }
}

TEST(PanelEdit, RefusesWhatItCannotWriteAsAGaugeLine)
{
    const std::string file = std::string(titles) + "[Window00]\r\ngauge00=a,1,2\r\n";
    std::string full = std::string(titles) + "[Window00]\r\n";
    for (int number = 0; number < max_window_gauges; ++number)
        full += config_name("gauge", number) + "=a,1,2\r\n";
    struct Row {
        int line;
        Op op;
        std::string bytes;
        EditSection section;
        int gauge;
        const char* name;
        GaugeBox box;
        const char* said;
    };
    const Row rows[] = {
        { __LINE__, Op::place, file, { .number = 1 }, 0, "a", {}, "the file has no [Window01] section" },
        { __LINE__, Op::place, file, { .vcockpit = true }, 0, "a", {}, "no [VCockpit00] section" },
        { __LINE__, Op::move, file, {}, 1, "", {}, "[Window00] has no gauge01 line" },
        { __LINE__, Op::remove, file, {}, 7, "", {}, "[Window00] has no gauge07 line" },
        { __LINE__, Op::place, "\xFF\xFE[\0W\0", {}, 0, "a", {}, "UTF-16" },
        { __LINE__, Op::place, file, {}, 0, "a,b", {}, "a comma" },
        { __LINE__, Op::change, file, {}, 0, "a;b", {}, "a semicolon" },
        { __LINE__, Op::place, file, {}, 0, "a//b", {}, "starts a comment" },
        { __LINE__, Op::place, file, {}, 0, "a\nb", {}, "control character" },
        { __LINE__, Op::place, file, {}, 0, "", {}, "names no module" },
        { __LINE__, Op::place, file, {}, 0, "a", { .x = 16385 }, "X 16385 is outside -16384 to 16384" },
        { __LINE__, Op::move, file, {}, 0, "", { .y = -16385 }, "Y -16385 is outside" },
        { __LINE__, Op::resize, file, {}, 0, "", { .height = 5 }, "a height needs a width" },
        { __LINE__, Op::place, full, {}, 0, "a", {}, "holds 1000 gauges" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        EditResult result;
        std::string why;
        EXPECT_FALSE(apply(row.op, row.bytes, row.section, row.gauge, row.name, row.box, result, why));
        EXPECT_NE(why.find(row.said), std::string::npos) << why;
    }
}

/* Every panel file of the tree: the corpus, the example, the fuzzer's seeds. */
std::vector<fs::path> corpus()
{
    std::vector<fs::path> files;
    for (const char* folder : { "tests/panels", "examples", "tests/fuzz/corpus/fuzz_panel_config" })
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELMORA_SOURCE_DIR) / folder))
            if (entry.path().extension() == ".cfg")
                files.push_back(entry.path());
    /* A walk that found nothing would pass every test over it. */
    EXPECT_TRUE(fs::exists(fs::path(VELMORA_SOURCE_DIR) / "tests/panels/airliner_many_windows/panel.cfg"));
    EXPECT_NE(std::find(files.begin(), files.end(),
                        fs::path(VELMORA_SOURCE_DIR) / "tests/panels/airliner_many_windows/panel.cfg"),
              files.end());
    return files;
}

TEST(PanelEdit, EveryPanelFileWrittenBackIsTheSameFile)
{
    const Scratch scratch;
    const std::vector<fs::path> files = corpus();
    for (const fs::path& source : files) {
        SCOPED_TRACE(source.string());
        const std::string bytes = file_bytes(source);
        const fs::path copy = scratch.file("panel.cfg", bytes);
        PanelText text;
        std::string why;
        ASSERT_TRUE(read_panel_text(copy.string(), text, why)) << why;
        std::string backup;
        ASSERT_EQ(write_panel_file(copy.string(), text.bytes, { .expected_hash = text.hash }, &backup), "");
        EXPECT_EQ(file_bytes(copy), bytes);
        EXPECT_EQ(file_bytes(backup), bytes);
        fs::remove(copy);
        fs::remove(backup);
    }
}

/* The model the reader makes of a file, with one gauge's x set aside, for comparing all the rest. */
std::string model_text(std::string_view bytes, const ConfigWindow& window, int gauge)
{
    PanelConfig config;
    ConfigMessages messages;
    read_panel_config("panel.cfg", bytes, config, messages);
    std::vector<ConfigWindow> all = config.windows;
    all.insert(all.end(), config.vcockpits.begin(), config.vcockpits.end());
    std::string out;
    for (const ConfigWindow& w : all)
        for (const ConfigGauge& g : w.gauges) {
            const bool edited =
                w.vcockpit == window.vcockpit && w.number == window.number && g.number == gauge;
            out += window_name(w) + "/" + std::to_string(g.number) + "@" + std::to_string(g.line) + " " +
                   g.module + "!" + g.gauge + " " + (edited ? "_" : std::to_string(g.x)) + "," +
                   std::to_string(g.y) + "," + std::to_string(g.width) + "," + std::to_string(g.height) +
                   " [" + g.parameter + "]\n";
        }
    for (const std::string& message : format_messages("panel.cfg", messages))
        out += message + "\n";
    return out;
}

TEST(PanelEdit, OneEditOfAnyPanelFileChangesThatLineAlone)
{
    for (const fs::path& source : corpus()) {
        const std::string bytes = file_bytes(source);
        const std::vector<std::string> before = lines_of(bytes);
        PanelConfig config;
        ConfigMessages messages;
        read_panel_config("panel.cfg", bytes, config, messages);
        std::vector<ConfigWindow> all = config.windows;
        all.insert(all.end(), config.vcockpits.begin(), config.vcockpits.end());
        for (const ConfigWindow& window : all) {
            const EditSection section = { .vcockpit = window.vcockpit, .number = window.number };
            for (const ConfigGauge& gauge : window.gauges) {
                SCOPED_TRACE(source.string() + ": " + window_name(window) + " " +
                             config_name("gauge", gauge.number));
                EditResult moved;
                std::string why;
                const int x = gauge.x == max_design_units ? gauge.x - 1 : gauge.x + 1;
                ASSERT_TRUE(
                    edit_move(bytes, section, gauge.number, { .x = x, .y = gauge.y }, false, moved, why))
                    << why;
                std::vector<std::string> after = lines_of(moved.bytes);
                ASSERT_EQ(after.size(), before.size());
                for (size_t i = 0; i < before.size(); ++i)
                    if (i + 1 != size_t(gauge.line)) {
                        EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
                    }
                EXPECT_NE(after[size_t(gauge.line) - 1], before[size_t(gauge.line) - 1]);
                /* The reader reads the same file but for that x. */
                EXPECT_EQ(model_text(moved.bytes, window, gauge.number),
                          model_text(bytes, window, gauge.number));
                PanelConfig again;
                ConfigMessages ignored;
                read_panel_config("panel.cfg", moved.bytes, again, ignored);
                const std::vector<ConfigWindow>& list = window.vcockpit ? again.vcockpits : again.windows;
                const auto read = std::find_if(list.begin(), list.end(), [&](const ConfigWindow& w) {
                    return w.number == window.number;
                });
                ASSERT_NE(read, list.end());
                EXPECT_EQ(read->gauges.at(size_t(&gauge - window.gauges.data())).x, x);
            }
            /* A new line is the one line more, after the window's gauge lines. */
            SCOPED_TRACE(source.string() + ": a gauge placed in " + window_name(window));
            EditResult placed;
            std::string why;
            ASSERT_TRUE(
                edit_place(bytes, section, "velmora.hdgro!velmora.hdgro", { .x = 1, .y = 2 }, placed, why));
            std::vector<std::string> after = lines_of(placed.bytes);
            ASSERT_EQ(placed.changes.size(), size_t(1));
            const size_t at = size_t(placed.changes[0].line) - 1;
            ASSERT_EQ(after.size(), before.size() + 1);
            after.erase(after.begin() + long(at));
            EXPECT_EQ(after, before);
        }
    }
}

TEST(PanelWrite, BackupsAreKeptAndNeverWrittenOver)
{
    const Scratch scratch;
    const fs::path file = scratch.file("panel.cfg", "first");
    scratch.file("panel.cfg.bak", "someone's own backup");
    const std::string path = file.string();
    std::string backup;
    for (const char* next : { "second", "third" }) {
        const std::string before = file_bytes(file);
        ASSERT_EQ(write_panel_file(path, next, { .expected_hash = content_hash(before) }, &backup), "");
        EXPECT_EQ(file_bytes(backup), before);
    }
    EXPECT_EQ(fs::path(backup).filename(), "panel.cfg.bak3");
    EXPECT_EQ(file_bytes(scratch.path() / "panel.cfg.bak"), "someone's own backup");
    EXPECT_EQ(file_bytes(scratch.path() / "panel.cfg.bak2"), "first");
    ASSERT_EQ(write_panel_file(path, "fourth", { .expected_hash = content_hash("third"), .backup = false },
                               &backup),
              "");
    EXPECT_EQ(backup, "");
    EXPECT_EQ(file_bytes(file), "fourth");
    EXPECT_EQ(scratch.listing(),
              (std::vector<std::string>{ "panel.cfg", "panel.cfg.bak", "panel.cfg.bak2", "panel.cfg.bak3" }));
}

/* A file whose write is refused holds what it held, and nothing is left beside it. */
TEST(PanelWrite, RefusedWritesLoseNothing)
{
    struct Row {
        int line;
        const char* on_disk; /* null: no file */
        const char* read;    /* what the edit was made from; null: a new file */
        const char* said;
    };
    const Row rows[] = {
        { __LINE__, "changed by another editor", "as read", "changed on disk since it was read" },
        { __LINE__, nullptr, "as read", "no longer there" },
        { __LINE__, "someone's file", nullptr, "exists already" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const Scratch scratch;
        const fs::path file = scratch.path() / "panel.cfg";
        if (row.on_disk)
            scratch.file("panel.cfg", row.on_disk);
        const WriteOptions options = { .expected_hash = row.read ? content_hash(row.read) : "" };
        const std::string said = write_panel_file(file.string(), "the edit", options);
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        EXPECT_EQ(scratch.listing(),
                  row.on_disk ? std::vector<std::string>{ "panel.cfg" } : std::vector<std::string>{});
        if (row.on_disk) {
            EXPECT_EQ(file_bytes(file), row.on_disk);
        }
    }
}

TEST(PanelWrite, ReadOnlyFileIsRefused)
{
    const Scratch scratch;
    const fs::path file = scratch.file("panel.cfg", "mine");
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string said =
        write_panel_file(file.string(), "the edit", { .expected_hash = content_hash("mine") });
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(said, "it is read-only");
    EXPECT_EQ(file_bytes(file), "mine");
    EXPECT_EQ(scratch.listing(), std::vector<std::string>{ "panel.cfg" });
}

TEST(PanelWrite, ReadOnlyFolderIsRefused)
{
#if defined(_WIN32)
    GTEST_SKIP()
        << "a Windows folder's read-only attribute keeps no file out; the system alone refuses there";
#else
    const Scratch scratch;
    const fs::path folder = scratch.path() / "panel";
    fs::create_directory(folder);
    std::ofstream(folder / "panel.cfg", std::ios::binary) << "mine";
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string said = write_panel_file((folder / "panel.cfg").string(), "the edit",
                                              { .expected_hash = content_hash("mine") });
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    /* The system's own reason where it refuses this process; the folder's mode where it would not. */
    EXPECT_TRUE(said == "cannot write in its folder: the folder is read-only" ||
                said.find("Permission denied") != std::string::npos)
        << said;
    EXPECT_EQ(file_bytes(folder / "panel.cfg"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
#endif
}

TEST(PanelWrite, MissingFolderGivesTheSystemsReason)
{
    const Scratch scratch;
    const std::string said = write_panel_file((scratch.path() / "gone" / "panel.cfg").string(), "new", {});
    EXPECT_NE(said, "");
    EXPECT_EQ(scratch.listing(), std::vector<std::string>{});
}

TEST(PanelDiff, ShowsTheChangedLinesWithTheirContext)
{
    /* Expected as diff -u prints these files, the CRLF endings kept for patch. */
    const std::string before = "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nk\r\nl\r\nm\r\n";
    const std::string after = "a\r\nb\r\nC\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nk\r\nm\r\n";
    EXPECT_EQ(unified_diff(before, after, "panel.cfg", "panel.cfg (edited)"),
              "--- panel.cfg\n+++ panel.cfg (edited)\n"
              "@@ -1,6 +1,6 @@\n a\r\n b\r\n-c\r\n+C\r\n d\r\n e\r\n f\r\n"
              "@@ -9,5 +9,4 @@\n i\r\n j\r\n k\r\n-l\r\n m\r\n");
    EXPECT_EQ(unified_diff(before, before, "a", "b"), "");
    EXPECT_EQ(unified_diff("", "x\n", "a", "b"), "--- a\n+++ b\n@@ -0,0 +1 @@\n+x\n");
    /* An ending added to the last line is a change of that line. */
    EXPECT_EQ(unified_diff("x\ry", "x\ry\n", "a", "b"),
              "--- a\n+++ b\n@@ -1,2 +1,2 @@\n x\n-y\n\\ No newline at end of file\n+y\n");
}

} // namespace
