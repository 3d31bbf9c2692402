/*
 * The panel editor of gaugehost serve --edit, through the request handler as the server calls it:
 * layouts refused as a table, moves shown on the live panel and saved as one changed line, a
 * removal taking the gauge off the live panel and closing the numbering's gap, a gauge from the
 * palette given the next number, a layout undone back to the start saved as the file's own bytes,
 * and a file changed on disk left as the other program wrote it. Built natively and for Windows.
 */
#include "editor.h"
#include "gaugehost_run.h"
#include "handler.h"
#include "live.h"
#include "module_fixture.h"
#include "scratch.h"
#include "serve.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;

/* Window00 holds the four gauges, Window01 none; the lines keep the blanks a builder types. */
const std::string panel_text = "// our panel\n"
                               "[Window Titles]\n"
                               "Window00=Main\n"
                               "Window01=Radios\n"
                               "\n"
                               "[Window00]\n"
                               "size_mm=600,160\n"
                               "gauge00=velmora.timer!velmora.timer,  24, 30, 360, 100  ; twice its size\n"
                               "gauge01=velmora.hdgro!velmora.hdgro, 412, 72\n"
                               "gauge02=velmora.vor1ro!velmora.vor1obsro, 464, 68, 48\n"
                               "gauge03=velmora.adfro!velmora.adfro, 532, 72\n"
                               "\n"
                               "[Window01]\n"
                               "size_mm=200,80\n";

/* The gauge lines of Window00, as the layout's ids name them: their lines in the file. */
constexpr int timer_line = 8, heading_line = 9, course_line = 10, adf_line = 11;

/* `gaugehost serve panel.cfg --edit` in-process: the window's live panel and its editor. */
class EditedPanel {
public:
    // Sets the panel up in the steps serve takes: the file's window becomes a scenario, set_up
    // loads it into panel_ and hands back the set-up lines, and Live is built over that same panel
    // with those lines. The editor comes last and opens the same file and window, so its layout
    // and the live panel start out equal. The checks are EXPECTs because googletest's ASSERTs
    // return from the function, which a constructor cannot do.
    explicit EditedPanel(const testing_support::Scratch& scratch)
        : file_(scratch.file("panel.cfg", panel_text).string())
    {
        gaugehost::Scenario scenario;
        std::ostringstream err;
        EXPECT_TRUE(serve::panel_file(file_, 0, testing_support::module_dir(), scenario, err)) << err.str();
        std::vector<std::string> setup;
        std::string error;
        EXPECT_TRUE(serve::set_up(scenario, panel_, setup, error)) << error;
        // panel_ is declared before live_, so it is built before the Live that is given it and
        // destroyed after it. Keep the two members in that order.
        live_ = std::make_unique<serve::Live>(panel_, setup, 18.2);
        EXPECT_TRUE(editor_.open(file_, 0, testing_support::module_dir(), error)) << error;
    }

    serve::Response get(const std::string& path) { return send("GET", path, ""); }
    serve::Response post(const std::string& path, const json& body)
    {
        return send("POST", path, body.dump());
    }
    // The one way requests reach the handler here; get and post both end in it. The host is the
    // name site_for makes for this address and port, so no request of these tests is turned away
    // for its Host, and a status other than 200 comes from the route, the method, the content type
    // or the body.
    serve::Response send(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& type = "application/json")
    {
        const serve::Request request{
            .method = method, .path = path, .host = "127.0.0.1:8018", .content_type = type, .body = body
        };
        // The editor is the optional last argument of handle. NoEditorNoRoutes makes the same call
        // without it and gets 404 for /edit/layout, which answers 200 here.
        return serve::handle(request, *live_, serve::site_for("127.0.0.1", 8018), &editor_);
    }

    const std::string& file() const { return file_; }
    serve::Live& live() { return *live_; }
    panel::Panel& panel() { return panel_; }

private:
    std::string file_;
    panel::Panel panel_;
    std::unique_ptr<serve::Live> live_;
    serve::Editor editor_;
};

// One gauge of a layout as the page sends it. The id is the gauge's line number in the panel file,
// so gauge(8, 24, 30, 360, 100) stands for the timer's line. The position is in whole numbers
// while the sizes are doubles, so a width of 360 goes out as 360.0.
json gauge(int id, int x, int y, double width, double height)
{
    return { { "id", id }, { "x", x }, { "y", y }, { "width", width }, { "height", height } };
}

/* Window00 as opened, but for the gauges `changed` gives anew (by id; null leaves one out). */
json window0(const std::map<int, json>& changed = {})
{
    // The file's heading and adf lines give no size and its course line gives only a width, 48.
    // The sizes written here, 32 by 16 and 48 by 24, are the ones those lines stand for: sent
    // unchanged in a save, they leave the lines as they are, as the save tests compare byte for
    // byte.
    const std::map<int, json> opened = { { timer_line, gauge(timer_line, 24, 30, 360, 100) },
                                         { heading_line, gauge(heading_line, 412, 72, 32, 16) },
                                         { course_line, gauge(course_line, 464, 68, 48, 24) },
                                         { adf_line, gauge(adf_line, 532, 72, 32, 16) } };
    json gauges = json::array();
    // A std::map runs in the order of its keys, here the line numbers, so the gauges come out in
    // file order and the tests can take gauges[0] for the timer and gauges[1] for the heading.
    // With { heading_line, nullptr } the list is timer, course, adf. An id in `changed` that is
    // not one of the four opened lines is passed over.
    for (const auto& [id, entry] : opened) {
        const auto found = changed.find(id);
        if (found == changed.end())
            gauges.push_back(entry);
        else if (!found->second.is_null())
            gauges.push_back(found->second);
    }
    return { { "number", 0 }, { "gauges", gauges } };
}

json layout(std::initializer_list<json> windows)
{
    // Begun as an array so that layout({}) sends {"windows":[]}; a json left as constructed would
    // go out as null. The empty list is what the tests send for a layout undone to the start: a
    // window that is not named goes back to what it was when the file was opened.
    json list = json::array();
    for (const json& window : windows)
        list.push_back(window);
    return { { "windows", list } };
}

// Finds a gauge of a live state by name, or gives null when the window does not show it. The
// pointer goes into the state passed in, so it holds only as long as that state does; where a test
// passes the result of state() directly, it uses the pointer within the same expression.
const serve::GaugeState* shown(const serve::State& state, const std::string& name)
{
    for (const serve::GaugeState& gauge : state.gauges)
        if (gauge.name == name)
            return &gauge;
    return nullptr;
}

TEST(ServeEditor, LayoutsAreCheckedWholeBeforeAnythingIsMade)
{
    // All rows go to one panel and one editor, one after the other, and the file is compared once
    // at the end. A refused layout that had been applied in part would therefore show there, or in
    // the folder's listing as a backup or temporary file.
    const testing_support::Scratch scratch;
    EditedPanel edited(scratch);
    const json timer = gauge(timer_line, 24, 30, 360, 100);
    const struct {
        int line;
        std::string method, path, body;
        int status;
        std::string part;
    } rows[] = {
        { __LINE__, "GET", "/edit/layout", "", 200, "\"palette\"" },
        { __LINE__, "POST", "/edit/layout", "{}", 405, "GET only" },
        { __LINE__, "GET", "/edit/save", "", 405, "POST only" },
        { __LINE__, "GET", "/edit/nothing", "", 404, "nothing here" },
        /* A face or a window is named by its number; nothing else reaches a file. */
        { __LINE__, "GET", "/edit/face/../../panel.cfg", "", 404, "no such face" },
        { __LINE__, "GET", "/edit/face/99.png", "", 404, "no such face" },
        { __LINE__, "GET", "/edit/face/-1.png", "", 404, "no such face" },
        { __LINE__, "GET", "/edit/window/2.png", "", 404, "no window" },
        { __LINE__, "GET", "/edit/window/1.png", "", 200, "PNG" },
        { __LINE__, "POST", "/edit/preview", "[]", 400, "must be an object" },
        { __LINE__, "POST", "/edit/preview", "{\"windows\":[],\"path\":\"x\"}", 400,
          "unknown field \"path\"" },
        { __LINE__, "POST", "/edit/preview", "{\"windows\":{}}", 400, "a list of windows" },
        { __LINE__, "POST", "/edit/preview",
          layout({ { { "number", 5 }, { "gauges", json::array() } } }).dump(), 400, "no window 5" },
        { __LINE__, "POST", "/edit/preview", layout({ window0(), window0() }).dump(), 400, "sent twice" },
        { __LINE__, "POST", "/edit/preview",
          layout({ window0({ { timer_line, gauge(3, 24, 30, 360, 100) } }) }).dump(), 400,
          "no gauge line 3" },
        { __LINE__, "POST", "/edit/preview",
          layout({ window0({ { heading_line, gauge(timer_line, 412, 72, 32, 16) } }) }).dump(), 400,
          "listed twice" },
        { __LINE__, "POST", "/edit/preview",
          layout(
              { { { "number", 1 },
                  { "gauges",
                    { { { "palette", 9 }, { "x", 1 }, { "y", 1 }, { "width", 1 }, { "height", 1 } } } } } })
              .dump(),
          400, "no gauge 9" },
        { __LINE__, "POST", "/edit/preview",
          layout({ window0({ { timer_line, gauge(timer_line, 16385, 30, 360, 100) } }) }).dump(), 400,
          "\"x\" is a number of design units" },
        { __LINE__, "POST", "/edit/preview",
          layout({ window0({ { timer_line, gauge(timer_line, 24, 30, 0, 100) } }) }).dump(), 400,
          "\"width\" is a number of design units from 1" },
        { __LINE__, "POST", "/edit/preview",
          layout({ window0({ { timer_line,
                               { { "id", timer_line }, { "x", 1 }, { "width", 2 }, { "height", 2 } } } }) })
              .dump(),
          400, "and \"x\", \"y\"" },
        { __LINE__, "POST", "/edit/preview",
          layout({ window0({ { timer_line,
                               { { "id", timer_line },
                                 { "palette", 0 },
                                 { "x", 1 },
                                 { "y", 1 },
                                 { "width", 2 },
                                 { "height", 2 } } } }) })
              .dump(),
          400, "\"id\" (a line of the file) or \"palette\"" },
        { __LINE__, "POST", "/edit/preview",
          layout({ window0({ { timer_line, { { "id", timer_line }, { "file", "/etc/passwd" } } } }) }).dump(),
          400, "field \"file\"" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const serve::Response answer = edited.send(row.method, row.path, row.body);
        EXPECT_EQ(answer.status, row.status) << answer.body;
        // A 200 answer may be a PNG, so it is searched as it stands. A refusal is JSON and only
        // its error text is searched, after parsing, so the parts in the table have plain quotes
        // and no JSON escapes. A refusal that is not JSON, or has no error text, throws here and
        // fails the test.
        const std::string said =
            answer.status == 200 ? answer.body : json::parse(answer.body)["error"].get<std::string>();
        EXPECT_NE(said.find(row.part), std::string::npos) << said;
    }
    // The layout itself is sound, so the 415 can only come from the content type.
    EXPECT_EQ(edited.send("POST", "/edit/save", layout({ window0() }).dump(), "text/plain").status, 415);
    EXPECT_EQ(testing_support::read_text(edited.file()), panel_text) << "nothing refused was written";
    EXPECT_EQ(scratch.listing(), std::vector<std::string>{ "panel.cfg" });
}

/* Without --edit the editor's routes are not there. */
TEST(ServeEditor, NoEditorNoRoutes)
{
    const testing_support::Scratch scratch;
    EditedPanel edited(scratch);
    const serve::Request request{ .method = "GET", .path = "/edit/layout", .host = "127.0.0.1:8018" };
    EXPECT_EQ(serve::handle(request, edited.live(), serve::site_for("127.0.0.1", 8018)).status, 404);
}

TEST(ServeEditor, MoveShowsOnTheLivePanelAndSavesOneLine)
{
    const testing_support::Scratch scratch;
    EditedPanel edited(scratch);
    // The number of the picture due before the preview. The preview must raise it, which is how
    // the test knows that a new picture was asked for without decoding one.
    const uint64_t picture = edited.live().state().picture_due;
    // Two kinds of change at once: the timer moves from x 24 to 64 at its old size, and the
    // heading stays in place but doubles from 32 by 16 to 64 by 32. The first rewrites a number
    // its line already has, the second must add two numbers to a line that gave only a position.
    const json moved = layout({ window0({ { timer_line, gauge(timer_line, 64, 30, 360, 100) },
                                          { heading_line, gauge(heading_line, 412, 72, 64, 32) } }) });
    const serve::Response preview = edited.post("/edit/preview", moved);
    ASSERT_EQ(preview.status, 200) << preview.body;
    const json answer = json::parse(preview.body);
    EXPECT_EQ(answer["windows"][0]["gauges"][0]["line"],
              "gauge00=velmora.timer!velmora.timer,  64, 30, 360, 100  ; twice its size");
    EXPECT_EQ(answer["windows"][0]["gauges"][1]["line"],
              "gauge01=velmora.hdgro!velmora.hdgro, 412, 72, 64, 32");
    EXPECT_TRUE(answer["unsaved"]);
    const serve::State state = edited.live().state();
    EXPECT_GT(state.picture_due, picture) << "the window is drawn anew";
    ASSERT_NE(shown(state, "velmora.timer"), nullptr);
    EXPECT_EQ(shown(state, "velmora.timer")->box.x, 64);
    EXPECT_EQ(shown(state, "velmora.hdgro")->box.width, 64);
    EXPECT_EQ(testing_support::read_text(edited.file()), panel_text) << "a preview writes nothing";

    const serve::Response saved = edited.post("/edit/save", moved);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // The expected file is the opened text with two replacements, so the two blanks before the
    // timer's position, the comment after it and the untouched lines are compared too. Each find
    // takes the first match: "24, 30" (6 characters) is the timer's position and "412, 72" (7
    // characters) the heading's.
    std::string expected = panel_text;
    expected.replace(expected.find("24, 30"), 6, "64, 30");
    expected.replace(expected.find("412, 72"), 7, "412, 72, 64, 32");
    EXPECT_EQ(testing_support::read_text(edited.file()), expected);
    EXPECT_EQ(testing_support::read_text(scratch.path() / "panel.cfg.bak"), panel_text);
    // The two changed lines stand next to each other in the file, so the diff gives them as one
    // block: both old lines first, then both new ones.
    EXPECT_NE(json::parse(saved.body)["diff"].get<std::string>().find(
                  "-gauge00=velmora.timer!velmora.timer,  24, 30, 360, 100  ; twice its size\n"
                  "-gauge01=velmora.hdgro!velmora.hdgro, 412, 72\n"
                  "+gauge00=velmora.timer!velmora.timer,  64, 30, 360, 100  ; twice its size\n"
                  "+gauge01=velmora.hdgro!velmora.hdgro, 412, 72, 64, 32\n"),
              std::string::npos)
        << saved.body;
    EXPECT_NE(edited.get("/edit/layout").body.find("\"x\":64"), std::string::npos)
        << "a page opened now starts from the layout saved";

    /* Undone back to the start: the file's own bytes again, and the live panel as opened. */
    ASSERT_EQ(edited.post("/edit/save", layout({})).status, 200);
    EXPECT_EQ(testing_support::read_text(edited.file()), panel_text);
    EXPECT_EQ(shown(edited.live().state(), "velmora.timer")->box.x, 24);
    // The first save's backup, panel.cfg.bak, is still there, so the second save keeps what it
    // replaces, the text of the first save, under the next name.
    EXPECT_EQ(testing_support::read_text(scratch.path() / "panel.cfg.bak2"), expected);
}

TEST(ServeEditor, RemovalClosesTheGapAndPaletteGaugeTakesTheNextNumber)
{
    const testing_support::Scratch scratch;
    EditedPanel edited(scratch);
    const json opened = json::parse(edited.get("/edit/layout").body);
    // The palette's order depends on the modules folder, so the index is looked up by the gauge's
    // name. It stays -1 when the palette does not offer the gauge, and the ASSERT_GE then ends the
    // test before a layout is built with it.
    int adf = -1;
    for (const json& offered : opened["palette"])
        if (offered["gauge"] == "velmora.adfro")
            adf = offered["index"];
    ASSERT_GE(adf, 0) << "the palette lists the modules folder's gauges";
    // 32 by 16 is the size the adf gauge has without one in its line (see window0), so the saved
    // lines hold the position alone: "10, 20".
    const json placed = { { "palette", adf }, { "x", 10 }, { "y", 20 }, { "width", 32 }, { "height", 16 } };
    // The heading is left out of Window00, and Window01, empty until now, gets the palette gauge
    // twice. In the saved file the course gauge moves from gauge02 to gauge01 and the adf gauge
    // from gauge03 to gauge02, while the two new lines are numbered 00 and 01 after Window01's
    // size line.
    const json wanted = layout(
        { window0({ { heading_line, nullptr } }), { { "number", 1 }, { "gauges", { placed, placed } } } });
    const serve::Response saved = edited.post("/edit/save", wanted);
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string file = testing_support::read_text(edited.file());
    EXPECT_EQ(file, "// our panel\n"
                    "[Window Titles]\n"
                    "Window00=Main\n"
                    "Window01=Radios\n"
                    "\n"
                    "[Window00]\n"
                    "size_mm=600,160\n"
                    "gauge00=velmora.timer!velmora.timer,  24, 30, 360, 100  ; twice its size\n"
                    "gauge01=velmora.vor1ro!velmora.vor1obsro, 464, 68, 48\n"
                    "gauge02=velmora.adfro!velmora.adfro, 532, 72\n"
                    "\n"
                    "[Window01]\n"
                    "size_mm=200,80\n"
                    "gauge00=velmora.adfro!velmora.adfro, 10, 20\n"
                    "gauge01=velmora.adfro!velmora.adfro, 10, 20\n");
    const json lines = json::parse(saved.body)["windows"];
    EXPECT_EQ(lines[0]["gauges"][2]["line"], "gauge02=velmora.adfro!velmora.adfro, 532, 72");
    EXPECT_EQ(lines[1]["gauges"][1]["number"], 1);

    /* The removed gauge is off the live panel, and the session says so as a scenario would. */
    EXPECT_EQ(shown(edited.live().state(), "velmora.hdgro"), nullptr);
    std::string recording, error;
    ASSERT_TRUE(edited.live().recording(recording, error)) << error;
    EXPECT_NE(recording.find("\nkill velmora.hdgro\ncycle\n"), std::string::npos) << recording;
    // The empty layout is only previewed: the file keeps the saved state, but the live panel must
    // load the removed gauge again.
    ASSERT_EQ(edited.post("/edit/preview", layout({})).status, 200);
    EXPECT_NE(shown(edited.live().state(), "velmora.hdgro"), nullptr) << "put back by an undo";
}

TEST(ServeEditor, FileChangedOnDiskIsNotOverwritten)
{
    const testing_support::Scratch scratch;
    EditedPanel edited(scratch);
    // Another program's write: the opened text with one line more, put over the file after the
    // editor has read it. The layout sent next is a sound one that would otherwise be saved, so
    // the 409 is due to the changed file alone.
    const std::string theirs = panel_text + "gauge00=velmora.hdgro!velmora.hdgro, 1, 1\n";
    scratch.file("panel.cfg", theirs);
    const serve::Response refused = edited.post(
        "/edit/save", layout({ window0({ { timer_line, gauge(timer_line, 64, 30, 360, 100) } }) }));
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("changed by another program"), std::string::npos) << refused.body;
    EXPECT_EQ(testing_support::read_text(edited.file()), theirs);
    EXPECT_EQ(scratch.listing(), std::vector<std::string>{ "panel.cfg" }) << "no backup, no temporary file";
}

} // namespace
