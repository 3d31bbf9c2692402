/*
 * gaugehost serve: the request handler's answers as a table of requests, the live panel's clock,
 * pause and recording against the real modules (a recorded session replays and passes), the
 * picture against `snapshot`'s, and the safety rules over real connections on 127.0.0.1. Built
 * natively and for Windows from this source.
 */
#include "gaugehost_run.h"
#include "gauge_registry.h"
#include "handler.h"
#include "inspect.h"
#include "live.h"
#include "module_check.h"
#include "module_files.h"
#include "module_fixture.h"
#include "net.h"
#include "panel_commands.h"
#include "png_read.h"
#include "scratch.h"
#include "scenario.h"
#include "serve.h"
#include "server.h"
#include "worker.h"
#include "variables.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif

namespace fs = std::filesystem;

namespace {

using testing_support::read_text;

// The handler tests open no socket; this number only has to be the same in the Host names they
// send and in the site they build. The tests over real connections take a free port from the
// system instead.
constexpr int port = 8018;
/* How long a test waits for a stream's event before it fails: far past any machine's load. */
constexpr std::chrono::seconds stream_wait(30);

// Reads a scenario from text as if it stood in `file`, which need not exist: the name appears in
// messages, and a relative path on a panel line is looked for beside it. A text that does not read
// fails the test with its first error, but the caller still gets the scenario as far as it was
// filled.
gaugehost::Scenario read(const std::string& file, const std::string& text,
                         const std::string& modules = testing_support::module_dir())
{
    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    EXPECT_TRUE(gaugehost::read_scenario(file, text, modules, scenario, errors))
        << (errors.empty() ? "" : errors.front());
    return scenario;
}

const std::string& demo_panel()
{
    // Read from the source tree once, at the first call, and kept for the whole run. LivePanel
    // takes it as its default text, so most tests of this file use it.
    static const std::string text = read_text(fs::path(VELMORA_SOURCE_DIR) / "examples" / "panel.panel");
    return text;
}

/* A live panel set up as `gaugehost serve examples/panel.panel` sets it up. */
class LivePanel {
public:
    // Takes serve's steps without a server: read the text, set the panel up, build Live over it
    // with the set-up lines. Nothing ticks by itself afterwards; a test moves time with ticks() or
    // with Live's own stepping, which is why the tests can count ticks exactly. panel_ is declared
    // before live_ so that it outlives the Live built on it.
    explicit LivePanel(const std::string& text = demo_panel(), double tick_rate = 18.2,
                       const std::string& modules = testing_support::module_dir())
    {
        std::vector<std::string> setup;
        std::string error;
        EXPECT_TRUE(serve::set_up(read("live.panel", text, modules), panel_, setup, error)) << error;
        live_ = std::make_unique<serve::Live>(panel_, setup, tick_rate);
    }
    serve::Live& live() { return *live_; }
    panel::Panel& panel() { return panel_; }
    panel::Host& host() { return panel_.host(); }

    // Calls tick as the server's timer would, paused or not. While the panel is paused the calls
    // pass without moving the tick counter.
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            live_->tick();
    }
    std::string text(const std::string& gauge) { return panel_.text(size_t(panel_.find(gauge))); }

private:
    panel::Panel panel_;
    std::unique_ptr<serve::Live> live_;
};

/* Runs a scenario's text as gaugehost does: status, printed lines. */
int replay(const std::string& text, std::string& printed)
{
    std::ostringstream out, err;
    // Runs with the default options and the shipped modules, whichever folder the recorded session
    // took its modules from. The status is 0 when the scenario passes, and `printed` gets the
    // output followed by the errors, so a test can search both and show them when it fails.
    const int status = gaugehost::run_scenario(read("session.panel", text), {}, out, err);
    printed = out.str() + err.str();
    return status;
}

/* A request as the server records it: `path` may carry a query, read into its fields. */
serve::Request request(const std::string& method, const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json")
{
    std::vector<std::pair<std::string, std::string>> query;
    const size_t mark = path.find('?');
    // `at` stands on the '?' and then on each '&'; with no '?' it is npos and the loop does not
    // run. For "/panel.png?scale=3", mark is 10, no '&' follows, the field is "scale=3" and it
    // goes in as scale and 3. A field without '=' gets an empty value. Percent signs are not
    // decoded, so a test must write values as they are to be read.
    for (size_t at = mark; at != std::string::npos;) {
        const size_t end = path.find('&', at + 1);
        const std::string field = path.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        const size_t equals = field.find('=');
        query.push_back(
            { field.substr(0, equals), equals == std::string::npos ? "" : field.substr(equals + 1) });
        at = end;
    }
    // With no '?' in the path, mark is npos and substr keeps the whole of it. The origin is empty,
    // as from a client that sends none. The content type is given for POST alone, so the PUT and
    // DELETE rows are refused for their method with no type set.
    return { .method = method,
             .path = path.substr(0, mark),
             .query = query,
             .host = "127.0.0.1:" + std::to_string(port),
             .origin = "",
             .content_type = method == "POST" ? type : "",
             .body = body };
}

/* ---- the handler ---- */

TEST(ServeHandler, AnswersEveryRequestByTheRules)
{
    // One panel serves all the rows in order, and some rows rely on earlier ones: the /clock row
    // that sets speed 0 is why a later run to 1:00:00 is refused as standing still, and the mark
    // row expects to be the first mark. Put a new row where the state it needs holds.
    LivePanel live;
    const serve::Site site = serve::site_for("127.0.0.1", port);
    const std::string good_host = "127.0.0.1:" + std::to_string(port);
    // Both helpers take the request by value, so they change and return a copy of a good request
    // in which just the host or the origin differs.
    auto with_host = [](serve::Request r, const std::string& host) {
        r.host = host;
        return r;
    };
    auto with_origin = [](serve::Request r, const std::string& origin) {
        r.origin = origin;
        return r;
    };
    /* Each row: a request, the status it gets and a part of the answer. */
    const struct {
        int line;
        serve::Request request;
        int status;
        std::string part;
    } rows[] = {
        { __LINE__, request("GET", "/"), 200, "<title>Velmora panel</title>" },
        { __LINE__, request("HEAD", "/"), 200, "<!doctype html>" },
        { __LINE__, request("GET", "/page.js"), 200, "EventSource" },
        { __LINE__, request("GET", "/page.css"), 200, "#panel" },
        { __LINE__, request("GET", "/state"), 200, "\"name\":\"velmora.timer\"" },
        { __LINE__, request("GET", "/panel.png"), 200, "\x89PNG" },
        { __LINE__, request("GET", "/recording.panel"), 200, "load velmora.timer at 0 0\n" },
        { __LINE__, request("GET", "/events"), 200, "" },
        /* Nothing but the built-in assets: no file of the tree or of the machine. */
        { __LINE__, request("GET", "/index.html"), 404, "nothing here" },
        { __LINE__, request("GET", "/../../etc/passwd"), 404, "nothing here" },
        { __LINE__, request("GET", "/examples/panel.panel"), 404, "nothing here" },
        /* Hosts: this server's own names only. */
        { __LINE__, with_host(request("GET", "/"), "evil.example:" + std::to_string(port)), 403,
          "answers only" },
        { __LINE__, with_host(request("GET", "/state"), "evil.example"), 403, "answers only" },
        { __LINE__, with_host(request("GET", "/state"), ""), 403, "answers only" },
        { __LINE__, with_host(request("GET", "/state"), "127.0.0.1:1"), 403, "answers only" },
        { __LINE__, with_host(request("GET", "/state"), "127.0.0.2:" + std::to_string(port)), 403,
          "answers only" },
        { __LINE__, with_host(request("GET", "/state"), "LocalHost:" + std::to_string(port)), 200,
          "\"gauges\"" },
        { __LINE__, with_host(request("GET", "/state"), "[::1]:" + std::to_string(port)), 200, "\"gauges\"" },
        { __LINE__, with_origin(request("POST", "/step", "{}"), "http://evil.example"), 403, "other sites" },
        { __LINE__, with_origin(request("POST", "/step", "{}"), "null"), 403, "other sites" },
        { __LINE__, with_origin(request("POST", "/step", "{}"), "http://" + good_host), 200,
          "\"paused\":true" },
        /* Changes: POST, JSON, small. */
        { __LINE__, request("GET", "/set"), 405, "POST only" },
        { __LINE__, request("POST", "/state", "{}"), 405, "GET only" },
        { __LINE__, request("POST", "/", "{}"), 405, "only GET" },
        { __LINE__, request("PUT", "/set", "{}"), 405, "POST only" },
        { __LINE__, request("DELETE", "/state"), 405, "GET only" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":1}", "text/plain"), 415,
          "JSON" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":1}", ""), 415, "JSON" },
        { __LINE__,
          request("POST", "/set", "{\"name\":\"HEADING\",\"value\":1}", "application/json; charset=utf-8"),
          200, "\"value\":\"1\"" },
        { __LINE__, request("POST", "/set", std::string(serve::max_body + 1, ' ')), 413, "65536 bytes" },
        { __LINE__, request("POST", "/set", "{"), 400, "bad JSON" },
        { __LINE__, request("POST", "/set", ""), 400, "bad JSON" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":1} x"), 400, "bad JSON" },
        { __LINE__, request("POST", "/set", "[1]"), 400, "must be an object" },
        { __LINE__, request("POST", "/set", std::string(100, '[') + std::string(100, ']')), 400,
          "nested deeper" },
        { __LINE__, request("POST", "/set", "{\"name\":\"FUEL\",\"value\":1}"), 400,
          "unknown variable \\\"FUEL\\\"" },
        { __LINE__, request("POST", "/set", "{\"name\":\"CLOCK_HOUR\",\"value\":1}"), 400,
          "simulator clock" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":\"east\"}"), 400,
          "the value \\\"east\\\" is not a number" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":\"1e999\"}"), 400,
          "is not a number" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":true}"), 400,
          "the value true is not a number" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\"}"), 400, "needs \\\"value\\\"" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":1,\"x\":2}"), 400,
          "unknown field" },
        /* A variable holds a number: no spelling of nan, and a text that begins with its number. */
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":\"nan\"}"), 400,
          "the value \\\"nan\\\" is not a number" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":\"-NaN\"}"), 400,
          "is not a number" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":\"nan(0x7)\"}"), 400,
          "is not a number" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":\" 45\"}"), 400,
          "is not a number" },
        /* The tick counter is the host's, advanced by the ticks. */
        { __LINE__, request("POST", "/set", "{\"name\":\"TICK18\",\"value\":1}"), 400,
          "TICK18 is the host's tick counter" },
        { __LINE__, request("POST", "/set", "{\"name\":\"0\",\"value\":1}"), 400,
          "unknown variable \\\"0\\\"" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":\"-inf\"}"), 200,
          "\"value\":\"-inf\"" },
        { __LINE__, request("POST", "/set", "{\"name\":\"HEADING\",\"value\":-45.5}"), 200,
          "\"value\":\"-45.5\"" },
        { __LINE__, request("POST", "/click", "{\"x\":160,\"y\":24}"), 200, "\"gauges\"" },
        { __LINE__, request("POST", "/click", "{\"x\":100,\"y\":-9}"), 400, "off the panel" },
        { __LINE__, request("POST", "/click", "{\"x\":316,\"y\":0}"), 400, "off the panel" },
        { __LINE__, request("POST", "/click", "{\"x\":1e308,\"y\":0}"), 400, "off the panel" },
        { __LINE__, request("POST", "/click", "{\"x\":\"160\",\"y\":24}"), 400, "needs \\\"x\\\"" },
        { __LINE__, request("POST", "/click", "{\"x\":160}"), 400, "needs \\\"x\\\"" },
        { __LINE__, request("POST", "/clock", "{\"time\":\"23:59:59\",\"speed\":0}"), 200,
          "\"time\":\"23:59:59\"" },
        { __LINE__, request("POST", "/clock", "{\"time\":\"24:00:00\"}"), 400, "time of day" },
        { __LINE__, request("POST", "/clock", "{\"time\":\"7:5:00\"}"), 400, "time of day" },
        { __LINE__, request("POST", "/clock", "{\"speed\":5}"), 400, "0 (standing still)" },
        { __LINE__, request("POST", "/clock", "{\"speed\":1.5}"), 400, "0 (standing still)" },
        { __LINE__, request("POST", "/clock", "{}"), 400, "\\\"time\\\", \\\"speed\\\" or both" },
        { __LINE__, request("POST", "/pause", "{\"paused\":\"yes\"}"), 400, "true or false" },
        { __LINE__, request("POST", "/pause", "{\"paused\":false}"), 200, "\"paused\":false" },
        { __LINE__, request("POST", "/step", "{\"count\":2}"), 400, "unknown field" },
        { __LINE__, request("POST", "/step", "{\"ticks\":3}"), 200, "\"run\":{\"done\":true,\"ticks\":3}" },
        { __LINE__, request("POST", "/step", "{\"ticks\":0}"), 400, "whole number from 1 to 1000000" },
        { __LINE__, request("POST", "/step", "{\"ticks\":1.5}"), 400, "whole number from 1" },
        { __LINE__, request("POST", "/step", "{\"ticks\":1000001}"), 400, "whole number from 1" },
        { __LINE__, request("POST", "/step", "{\"until\":\"24:00:00\"}"), 400, "time of day" },
        { __LINE__, request("POST", "/step", "{\"until\":\"1:00:00\",\"ticks\":2}"), 400, "not both" },
        /* The clock stands still (speed 0, above): no run reaches another second. */
        { __LINE__, request("POST", "/step", "{\"until\":\"1:00:00\"}"), 400, "stands still" },
        { __LINE__, request("GET", "/panel.png?scale=9"), 400, "whole number from 1 to 8" },
        { __LINE__, request("GET", "/panel.png?scale=0"), 400, "whole number from 1 to 8" },
        { __LINE__, request("GET", "/panel.png?scale=2x"), 400, "whole number from 1 to 8" },
        { __LINE__, request("GET", "/panel.png?scale=3"), 200, "PNG" },
        { __LINE__, request("POST", "/recording", "{\"action\":\"mark\",\"note\":\"here\"}"), 200,
          "\"marks\":1" },
        { __LINE__, request("POST", "/recording", "{\"action\":\"stop\"}"), 200, "\"checks\":false" },
        { __LINE__, request("POST", "/recording", "{\"action\":\"start\"}"), 200, "\"checks\":true" },
        { __LINE__, request("POST", "/recording", "{\"action\":\"pause\"}"), 400,
          "start, stop, clear or mark" },
        { __LINE__, request("POST", "/recording", "{}"), 400, "start, stop, clear or mark" },
        { __LINE__, request("POST", "/recording", "{\"action\":\"stop\",\"note\":\"x\"}"), 400,
          "only a mark" },
        { __LINE__, request("POST", "/recording", "{\"action\":\"mark\",\"note\":5}"), 400,
          "a note is a text" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line) + ": " + row.request.method + " " +
                     row.request.path);
        const serve::Response answer = serve::handle(row.request, live.live(), site);
        EXPECT_EQ(answer.status, row.status) << answer.body;
        EXPECT_NE(answer.body.find(row.part), std::string::npos) << answer.body;
        // The handler only marks the answer to GET /events as a stream; the events themselves are
        // the server's to write. That row's part is empty, which find meets in any body, so the
        // mark is what it checks. No other answer, a refusal included, may carry the mark.
        EXPECT_EQ(answer.events,
                  row.request.method == "GET" && row.request.path == "/events" && row.status == 200);
        // Refusals are JSON whatever was asked for, even for a picture or a page. The parts above
        // are searched in the raw body, so a quote inside an error text is written there with its
        // JSON backslash.
        if (row.status >= 400) {
            EXPECT_EQ(answer.content_type, "application/json");
        }
    }
}

/* Which Host names reach the panel for each address listened on, and what a refusal names: the
 * loopback names always, the address listened on, and on every address any IP address with the
 * port (never a name, which another site could rebind to this machine). */
TEST(ServeHandler, SiteNamesTheAddressListenedOn)
{
    // A single gauge is enough, since the rows differ only in the address listened on and the Host
    // sent. The site is built anew for each row, always with port 80, while the live panel is
    // shared because reading /state changes nothing the rows look at.
    LivePanel live("load velmora.hdgro\n");
    const struct {
        int line;
        std::string listen;
        std::string host;
        int status;
        std::string part;
    } rows[] = {
        { __LINE__, "127.0.0.1", "127.0.0.1:80", 200, "" },
        { __LINE__, "127.0.0.1", "[::1]:80", 200, "" },
        { __LINE__, "127.0.0.1", "192.0.2.7:80", 403, "answers only to 127.0.0.1:80 and its other names" },
        { __LINE__, "::1", "localhost:80", 200, "" },
        { __LINE__, "::1", "evil.example:80", 403, "answers only to [::1]:80 and" },
        { __LINE__, "192.0.2.7", "192.0.2.7:80", 200, "" },
        { __LINE__, "192.0.2.7", "192.0.2.8:80", 403, "answers only to 192.0.2.7:80 and" },
        { __LINE__, "fe80::1", "[FE80::1]:80", 200, "" },
        { __LINE__, "0.0.0.0", "192.0.2.8:80", 200, "" },
        { __LINE__, "0.0.0.0", "[2001:db8::5]:80", 200, "" },
        { __LINE__, "::", "10.1.2.3:80", 200, "" },
        { __LINE__, "0.0.0.0", "192.0.2.8:81", 403, "IP addresses with :80" },
        { __LINE__, "0.0.0.0", "192.0.2.8", 403, "answers only to 127.0.0.1:80" },
        { __LINE__, "0.0.0.0", "2001:db8::5:80", 403, "not to \\\"2001:db8::5:80\\\"" },
        { __LINE__, "0.0.0.0", "rebound.example:80", 403, "not to \\\"rebound.example:80\\\"" },
        { __LINE__, "0.0.0.0", "0.0.0.0:80", 200, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line) + ": --listen " + row.listen + ", Host " +
                     row.host);
        serve::Request asked = request("GET", "/state");
        asked.host = row.host;
        const serve::Response answer = serve::handle(asked, live.live(), serve::site_for(row.listen, 80));
        EXPECT_EQ(answer.status, row.status) << answer.body;
        EXPECT_NE(answer.body.find(row.part), std::string::npos) << answer.body;
    }
}

TEST(ServeHandler, AddressesAreLiteralsOnly)
{
    const struct {
        int line;
        std::string text;
        bool read, loopback;
    } rows[] = {
        { __LINE__, "127.0.0.1", true, true },    { __LINE__, "127.1.2.3", true, true },
        { __LINE__, "0.0.0.0", true, false },     { __LINE__, "192.0.2.7", true, false },
        { __LINE__, "::1", true, true },          { __LINE__, "::", true, false },
        { __LINE__, "fe80::1", true, false },     { __LINE__, "localhost", false, false },
        { __LINE__, "256.0.0.1", false, false },  { __LINE__, "1.2.3", false, false },
        { __LINE__, "1.2.3.4.5", false, false },  { __LINE__, "example.com", false, false },
        { __LINE__, "", false, false },           { __LINE__, "1:2:3:4:5:6:7:8:9", false, false },
        { __LINE__, ":::1", false, false },       { __LINE__, "127.0.0.1 ", false, false },
        { __LINE__, "1..2.3", false, false },     { __LINE__, "1.2.3.", false, false },
        { __LINE__, "1.2.3.-4", false, false },   { __LINE__, "1.2.3.0004", false, false },
        { __LINE__, "127.000.0.01", true, true }, { __LINE__, "1.2.3.4x", false, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line) + ": \"" + row.text + "\"");
        // Starts as the opposite of what the row expects, so a call that reads the address but
        // forgets to set the flag fails. For a text that is refused the flag has no meaning and is
        // not looked at.
        bool loopback = !row.loopback;
        EXPECT_EQ(serve::read_address(row.text, loopback), row.read);
        if (row.read) {
            EXPECT_EQ(loopback, row.loopback);
        }
    }
}

TEST(ServeCommandLine, WrongArgumentsAreRefusedBeforeAnythingListens)
{
    // The refusal must quote this path as panel::quote writes it, so the expected message is built
    // with the same function; a Windows path with its backslashes then needs no row of its own.
    const std::string missing = (fs::temp_directory_path() / "no_such_scenario.panel").string();
    const struct {
        int line;
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        { __LINE__, { "--port" }, "--port needs a value" },
        { __LINE__, { "--port", "65536" }, "--port takes a whole number from 0 to 65535" },
        { __LINE__, { "--port", "-1" }, "--port takes a whole number" },
        { __LINE__, { "--port", "80x" }, "--port takes a whole number" },
        { __LINE__, { "--tick-rate", "0" }, "--tick-rate takes a number of ticks a second from 1 to 1000" },
        { __LINE__, { "--tick-rate", "nan" }, "--tick-rate takes a number" },
        { __LINE__, { "--tick-rate", "1e9" }, "--tick-rate takes a number" },
        { __LINE__, { "--listen", "localhost" }, "--listen takes an IP address of this machine" },
        { __LINE__, { "--listen", "127.0.0.1; rm -rf /" }, "--listen takes an IP address" },
        { __LINE__, { "--colour" }, "unknown option \"--colour\"" },
        { __LINE__, { "--port=65536" }, "--port takes a whole number from 0 to 65535" },
        { __LINE__, { "a.panel", "b.panel" }, "one scenario at a time" },
        { __LINE__, { missing }, "cannot read " + panel::quote(missing) + ": No such file or directory" },
        { __LINE__, { "no_such_panel.cfg" }, "the panel file does not exist" },
        { __LINE__, { "no such #1.cfg" }, "\"no such #1.cfg\" has 1 error" },
        { __LINE__, { "--window", "64" }, "--window takes a window number from 0 to 63" },
        /* A scenario's panel line names its window: a --window beside it would go unused. */
        { __LINE__, { "--window", "3", "a.panel" }, "--window names a window of a panel file (PANEL.cfg)" },
        { __LINE__, { "--window=1" }, "--window names a window of a panel file" },
        { __LINE__, { "--edit", "a.panel" }, "--edit edits a panel file (PANEL.cfg), not a scenario" },
        { __LINE__, { "--edit" }, "--edit edits a panel file" },
        { __LINE__, { "--port", "8000", "--port=8001" }, "--port is given twice" },
        { __LINE__, { "--tick-rate", "5", "a.panel", "--tick-rate", "10" }, "--tick-rate is given twice" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        std::ostringstream out, err;
        // run_serve is called in-process. Status 2 with nothing on `out` means it gave up before
        // it announced an address. The rows naming a.panel or b.panel expect a message about the
        // arguments and not about the file, so these checks come before the file is read.
        EXPECT_EQ(serve::run_serve(row.args, testing_support::module_dir(), out, err), 2);
        EXPECT_NE(err.str().find(row.message), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
}

/*
 * A panel file serve cannot show is refused in render's words: every message check gives, the
 * errors of the window served counted, and a window the file lacks named with those it lists.
 */
TEST(ServeCommandLine, PanelFileIsRefusedAsRenderRefusesIt)
{
    const testing_support::Scratch scratch;
    const std::string two_windows = "[Window Titles]\nWindow00=Main\nWindow01=Second\n\n[Window00]\n"
                                    "gauge00=velmora.nothing!velmora.nothing, 0, 0\n"
                                    "this line has no equals sign\n"
                                    "[Window01]\n"
                                    "gauge00=velmora.missing!velmora.missing, 0, 0\n";
    const std::string example = (fs::path(VELMORA_SOURCE_DIR) / "examples" / "panel" / "panel.cfg").string();
    const struct {
        int line;
        std::string text; /* the panel file's, written to the scratch folder; empty for none */
        std::string file; /* else this file */
        int window;
        std::string says;       /* what serve's last line holds */
        std::vector<int> lines; /* the panel file's lines its messages name */
    } rows[] = {
        /* The errors counted are those of the window asked for; the others are listed all the same. */
        { __LINE__, two_windows, "", 0, "has 2 errors in Window00", { 6, 7, 9 } },
        { __LINE__, two_windows, "", 1, "has 1 error in Window01", { 6, 7, 9 } },
        { __LINE__, "", (scratch.path() / "nope.cfg").string(), 0, " has 1 error", { 1 } },
        { __LINE__, "", example, 5, " has no Window05 (it lists Window00 only)", {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        std::string cfg = row.file;
        if (cfg.empty()) {
            cfg = (scratch.path() / "panel.cfg").string();
            std::ofstream(cfg, std::ios::binary) << row.text;
        }
        const std::string window = std::to_string(row.window);
        std::ostringstream out, err, render_out, render_err;
        EXPECT_EQ(serve::run_serve({ cfg, "--window", window }, testing_support::module_dir(), out, err), 2);
        EXPECT_EQ(out.str(), "");
        // The same file and window go through render, whose messages are the measure for serve's.
        // The picture's path only completes the command: render must fail with status 2 as well.
        EXPECT_EQ(gaugehost::run_panel_command({ "render", cfg, "--window", window, "--modules",
                                                 testing_support::module_dir(), "-o",
                                                 (scratch.path() / "never.png").string() },
                                               testing_support::module_dir(), render_out, render_err),
                  2);
        std::string rendered = render_err.str();
        // Turns render's messages into the ones serve should give. The longer text is replaced
        // first because the shorter one is its beginning: the other way round, "gaugehost render:
        // nothing drawn: " would become "gaugehost serve: nothing drawn: " and no longer match.
        // Each text is replaced once, at its first place.
        for (const auto& [from, to] :
             { std::pair<std::string, std::string>{ "gaugehost render: nothing drawn: ",
                                                    "gaugehost serve: nothing served: " },
               { "gaugehost render: ", "gaugehost serve: " } })
            if (const size_t at = rendered.find(from); at != std::string::npos)
                rendered.replace(at, from.size(), to);
        EXPECT_EQ(err.str(), rendered);
        // The search starts at size - 2, just before the final newline, and finds the newline that
        // ends the line before. In "a\nbc\n", 5 characters long, it starts at 3, finds 1 and
        // leaves "bc\n". With a single line rfind gives npos, npos + 1 is 0, and the whole text is
        // the last line.
        const std::string last = err.str().substr(err.str().rfind('\n', err.str().size() - 2) + 1);
        EXPECT_NE(last.find(row.says), std::string::npos) << last;
        for (const int line : row.lines) {
            EXPECT_NE(err.str().find(cfg + ":" + std::to_string(line) + ": "), std::string::npos)
                << line << "\n"
                << err.str();
        }
    }
}

/* A window may show one gauge twice, as shipped panels do; the live panel, like a scenario, names
 * each gauge once, and says so as serve. */
TEST(ServeCommandLine, WindowWithOneGaugeTwiceIsRefusedAsServe)
{
    const testing_support::Scratch scratch;
    const std::string cfg = (scratch.path() / "twice.cfg").string();
    std::ofstream(cfg, std::ios::binary) << "[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=600,160\n"
                                            "gauge00=velmora.hdgro!velmora.hdgro, 10, 10\n"
                                            "gauge01=velmora.hdgro!velmora.hdgro, 100, 10\n";
    std::ostringstream out, err;
    EXPECT_EQ(serve::run_serve({ cfg }, testing_support::module_dir(), out, err), 2);
    EXPECT_EQ(out.str(), "");
    // The whole error text is compared, so a second message beside this one would fail the test
    // too.
    EXPECT_EQ(err.str(),
              "gaugehost serve: gauge \"velmora.hdgro\" of Window00 is on the window twice; a scenario "
              "names each gauge once\n");
}

/* Serve draws a window at the snapshot's two pixels a design unit; one too large for that is
 * refused with the way to see it all the same. */
TEST(ServeCommandLine, WindowTooLargeToServeSaysHowToDrawIt)
{
    const testing_support::Scratch scratch;
    const std::string cfg = (scratch.path() / "large.cfg").string();
    std::ofstream(cfg, std::ios::binary) << "[Window Titles]\nWindow00=Large\n[Window00]\nsize_mm=5000,5000\n"
                                            "gauge00=velmora.hdgro!velmora.hdgro, 10, 10\n";
    std::ostringstream out, err;
    // Port 0 takes a free port, so were the window accepted by mistake, the run would not depend
    // on what else listens on this machine.
    EXPECT_EQ(serve::run_serve({ cfg, "--port", "0" }, testing_support::module_dir(), out, err), 2);
    EXPECT_EQ(out.str(), "");
    // The window is 5000 by 5000 design units, and at 2 pixels a unit that makes the 10000 by
    // 10000 in the message. rfind with position 0 looks only at the start of the text, so this
    // asks whether the message begins so.
    EXPECT_EQ(
        err.str().rfind("gaugehost serve: the panel cannot be drawn: picture of 10000 by 10000 pixels", 0),
        0u)
        << err.str();
    EXPECT_NE(err.str().find("; serve draws a window at 2 pixels a design unit: gaugehost render " + cfg +
                             " draws it at a scale that fits (--scale)\n"),
              std::string::npos)
        << err.str();
}

TEST(ServeCommandLine, ScenarioThatShowsNoGaugeOrDoesNotReadIsRefused)
{
    const testing_support::Scratch scratch;
    const fs::path& folder = scratch.path();
    const struct {
        int line;
        std::string text;
        std::string message;
    } rows[] = {
        { __LINE__, "tick\nload velmora.hdgro\n", "the panel shows no gauge" },
        { __LINE__, "load velmora.hdgro\nkill velmora.hdgro\n", "the panel shows no gauge" },
        { __LINE__, "load velmora.nothing\n", "s.panel:1: no module for gauge" },
        { __LINE__, "fly\n", "s.panel:1: unknown command" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        // Each row writes the same file over again, so the messages can name it as "s.panel:1:"
        // whatever the scratch folder is called. The first row loads its gauge only after a tick:
        // the set-up ends at the first tick, so the panel still counts as showing none.
        const fs::path file = folder / "s.panel";
        std::ofstream(file, std::ios::binary) << row.text;
        std::ostringstream out, err;
        EXPECT_EQ(serve::run_serve({ file.string(), "--port", "0" }, testing_support::module_dir(), out, err),
                  2);
        EXPECT_NE(err.str().find(row.message), std::string::npos) << err.str();
    }
}

/* ---- the live panel ---- */

TEST(ServeLive, ClockRunsWithTheTicksAndRollsOverMidnight)
{
    /* At 18.2 ticks a second a simulator second is 18.2 ticks at 1x, 1.82 at 10x, 0.303 at 60x. */
    const struct {
        // A run of n ticks at speed s moves the clock by n * s / 18.2 seconds. From 23:59:59 at
        // 1x, 18 ticks are 0.99 s and leave the second as it is, 19 are 1.04 s and reach midnight.
        // At 10x, 4 ticks are 2.2 s and 182 are exactly 100 s; at 60x, 1092 are one hour. The
        // exact rows fail if rounding in the sum loses a second.
        int line;
        std::string start;
        int speed;
        int ticks;
        double hour, minute, second;
    } rows[] = {
        { __LINE__, "23:59:59", 1, 18, 23, 59, 59 },  { __LINE__, "23:59:59", 1, 19, 0, 0, 0 },
        { __LINE__, "23:59:58", 10, 4, 0, 0, 0 },     { __LINE__, "12:00:00", 10, 182, 12, 1, 40 },
        { __LINE__, "12:00:00", 60, 182, 12, 10, 0 }, { __LINE__, "23:59:00", 60, 1092, 0, 59, 0 },
        { __LINE__, "12:00:00", 0, 1000, 12, 0, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        // A new panel for each row, so no fraction of a second left by one row's ticks reaches the
        // next.
        LivePanel live;
        int seconds = 0;
        ASSERT_TRUE(serve::read_time_of_day(row.start, seconds));
        std::string error;
        ASSERT_TRUE(live.live().set_clock(seconds, row.speed, error)) << error;
        live.ticks(row.ticks);
        EXPECT_EQ(live.host().var(VAR_CLOCK_HOUR), row.hour);
        EXPECT_EQ(live.host().var(VAR_CLOCK_MINUTE), row.minute);
        EXPECT_EQ(live.host().var(VAR_CLOCK_SECOND), row.second);
    }
}

/* The clock's time as the page sends it: H:MM or H:MM:SS, nothing else the number reader would take. */
TEST(ServeLive, TimeOfDayIsHoursMinutesAndSeconds)
{
    const struct {
        int line;
        std::string text;
        int seconds; /* -1: refused */
    } rows[] = {
        { __LINE__, "0:00", 0 },      { __LINE__, "23:59:59", 86399 },
        { __LINE__, "07:05", 25500 }, { __LINE__, "24:00", -1 },
        { __LINE__, "7:60", -1 },     { __LINE__, "7:5:00", -1 },
        { __LINE__, "7", -1 },        { __LINE__, "7:00:00:00", -1 },
        { __LINE__, "007:00", -1 },   { __LINE__, "-1:00", -1 },
        { __LINE__, "7:-1", -1 },     { __LINE__, " 7:00", -1 },
        { __LINE__, "7:00 ", -1 },    { __LINE__, "", -1 },
        { __LINE__, ":", -1 },        { __LINE__, "7::00", -1 },
        { __LINE__, "+7:00", -1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line) + ": \"" + row.text + "\"");
        // -2 is neither a time nor the table's -1, so the last check shows that a refused text
        // leaves the caller's value untouched. An accepted one must give the seconds since
        // midnight: 07:05 is 7 * 3600 + 5 * 60 = 25500.
        int seconds = -2;
        EXPECT_EQ(serve::read_time_of_day(row.text, seconds), row.seconds >= 0);
        EXPECT_EQ(seconds, row.seconds >= 0 ? row.seconds : -2);
    }
}

TEST(ServeLive, PauseHoldsTheTicksAndAStepIsOne)
{
    LivePanel live;
    // The tick counter is compared with where it stood here, so the test does not depend on what
    // the set-up left in it. The state's own count, checked at the end, covers this session alone:
    // 3 ticks, 1 step and 1 tick after the pause make 5, and the 5 calls made while paused are not
    // among them.
    const double start = live.host().var(VAR_TICK18);
    live.ticks(3);
    EXPECT_EQ(live.host().var(VAR_TICK18), start + 3);
    std::string error;
    ASSERT_TRUE(live.live().pause(true, error)) << error;
    live.ticks(5);
    EXPECT_EQ(live.host().var(VAR_TICK18), start + 3);
    ASSERT_TRUE(live.live().step(error)) << error;
    EXPECT_EQ(live.host().var(VAR_TICK18), start + 4);
    EXPECT_TRUE(live.live().state().paused);
    ASSERT_TRUE(live.live().pause(false, error)) << error;
    live.ticks(1);
    EXPECT_EQ(live.host().var(VAR_TICK18), start + 5);
    EXPECT_EQ(live.live().state().ticks, 5u);
}

// The controls come from the variables read by the gauges shown once the set-up is done: in the
// last row the timer is killed again and takes the clock with it. Their order does not follow the
// loads: the row that loads the course gauge first still lists the ADF variables first.
TEST(ServeLive, ControlsAreTheVariablesTheShownGaugesRead)
{
    const struct {
        int line;
        std::string panel;
        std::vector<std::string> controls;
        bool clock;
    } rows[] = {
        { __LINE__, demo_panel(), { "ADF_SIGNAL", "ADF_NEEDLE", "VOR1_COURSE", "HEADING" }, true },
        { __LINE__, "load velmora.timer\n", {}, true },
        { __LINE__, "load velmora.hdgro\n", { "HEADING" }, false },
        { __LINE__,
          "load velmora.vor1obsro\nload velmora.adfro\n",
          { "ADF_SIGNAL", "ADF_NEEDLE", "VOR1_COURSE", "HEADING" },
          false },
        { __LINE__, "load velmora.timer\nload velmora.hdgro\nkill velmora.timer\n", { "HEADING" }, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        LivePanel live(row.panel);
        const serve::State state = live.live().state();
        std::vector<std::string> names;
        for (const panel::Variable* control : state.controls)
            names.push_back(control->name);
        EXPECT_EQ(names, row.controls);
        EXPECT_EQ(state.clock_shown, row.clock);
    }
}

/*
 * The page builds its controls from the state the server sends, and the server takes them from the
 * host's variable table: on the demo panel, a control for every row with a slider or a toggle that
 * one of the shipped gauges' modules reads, carrying its row's name, label, unit, range and initial
 * value, and none for a variable without a control of its own (the tick, the clock's).
 */
TEST(ServeHandler, ControlsComeFromTheVariableTable)
{
    // One list takes the tokens of all the shipped gauges' modules. A token in it twice does no
    // harm, as the list is only searched. Registered gauges that are not shipped are passed over,
    // because the demo panel is to be measured against the shipped ones.
    std::vector<uint32_t> read;
    for (const gauges::Registered& gauge : gauges::registry) {
        if (!gauge.shipped)
            continue;
        std::string error;
        ASSERT_TRUE(gaugehost::variables_read(
            gaugehost::find_module(testing_support::module_dir(), gauge.gauge), read, error))
            << error;
    }
    // Built in the order of the variable table, and the comparison at the end is of two lists in
    // order, so the page's controls must follow the table too. The ASSERT below it keeps the test
    // from passing with two empty lists.
    std::vector<std::string> expected;
    for (const panel::Variable& variable : panel::variables())
        if ((variable.control == panel::ControlKind::slider ||
             variable.control == panel::ControlKind::toggle) &&
            std::find(read.begin(), read.end(), variable.token) != read.end())
            expected.push_back(variable.name);
    ASSERT_FALSE(expected.empty());

    LivePanel live;
    const serve::Response answer =
        serve::handle(request("GET", "/state"), live.live(), serve::site_for("127.0.0.1", port));
    ASSERT_EQ(answer.status, 200);
    const nlohmann::json state = nlohmann::json::parse(answer.body);
    std::vector<std::string> names;
    for (const nlohmann::json& control : state.at("controls")) {
        const std::string name = control.at("name");
        SCOPED_TRACE(name);
        names.push_back(name);
        const panel::Variable* row = panel::find_variable(name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(control.at("label"), row->label);
        EXPECT_EQ(control.at("unit"), row->unit);
        EXPECT_EQ(control.at("kind"), panel::control_name(row->control));
        EXPECT_EQ(control.at("min"), row->min);
        EXPECT_EQ(control.at("max"), row->max);
        EXPECT_EQ(control.at("default"), row->initial);
        // The step is looked at for a slider only, since a toggle has no use for one.
        if (row->control == panel::ControlKind::slider) {
            EXPECT_EQ(control.at("step"), row->step);
        }
    }
    EXPECT_EQ(names, expected);
}

/* What a user does on the demo panel, one tick or more apart, and what the replay must show. */
TEST(ServeLive, RecordedSessionReplaysAndPasses)
{
    std::string recording;
    std::string timer_text;
    {
        // The live panel goes away at the end of this block, before the replay runs, so the replay
        // starts on a panel of its own. Whatever is needed afterwards, the recording and the
        // timer's text, is copied out first.
        LivePanel live;
        serve::Live& l = live.live();
        std::string error;
        // The call in the argument is made before the lambda's body runs, so `error` is filled by
        // the time it is printed. An ASSERT inside a lambda returns from the lambda only: a failed
        // step is reported and fails the test, but the steps after it still run.
        const auto must = [&](bool done) { ASSERT_TRUE(done) << error; };
        live.ticks(5);
        // 23:59:50 with speed 0, so the clock stands still while the timer is started and the
        // variables are set. In later calls -1 as the time keeps the clock where it is and changes
        // only the speed.
        must(l.set_clock(23 * 3600 + 59 * 60 + 50, 0, error));
        must(l.click(160, 24, error)); /* ST/SP */
        live.ticks(3);
        must(l.set_variable("HEADING", 359.6, error));
        must(l.set_variable("VOR1_COURSE", HUGE_VAL, error));
        must(l.set_variable("ADF_NEEDLE", -30.5, error));
        live.ticks(1);
        must(l.set_variable("ADF_SIGNAL", 0, error));
        // At 60x the 200 ticks that follow are 200 * 60 / 18.2 = 659 s, which takes the clock from
        // 23:59:50 to about 0:10:49. That is well past midnight and far from one o'clock, so the
        // hour checked at the end of the block is 0.
        must(l.set_clock(-1, 60, error));
        live.ticks(200); /* over midnight */
        must(l.set_variable("ADF_SIGNAL", 1, error));
        must(l.set_variable("HEADING", -1e300, error));
        must(l.pause(true, error));
        must(l.step(error));
        must(l.step(error));
        must(l.pause(false, error));
        must(l.click(300, 40, error)); /* on no gauge: nothing happens, nothing is recorded */
        live.ticks(7);
        must(l.set_clock(-1, 10, error));
        live.ticks(50);
        must(l.click(20, 24, error)); /* RST */
        live.ticks(2);
        EXPECT_EQ(live.host().var(VAR_CLOCK_HOUR), 0);
        must(l.recording(recording, error));
        timer_text = live.text("velmora.timer");
    }
    EXPECT_EQ(timer_text, "0:00:00") << "RST, clicked at a point of the panel, reset the count";
    // The searched texts begin and end with newlines so that they match whole lines. These values
    // are the hard ones for a text format, an infinity and a very large negative number, and the
    // replay must read them back as the same doubles.
    EXPECT_NE(recording.find("\nset VOR1_COURSE inf\n"), std::string::npos) << recording;
    EXPECT_NE(recording.find("\nset HEADING -1e+300\n"), std::string::npos) << recording;
    EXPECT_NE(recording.find("\nclick velmora.timer 160 24\ncycle\n"), std::string::npos) << recording;
    EXPECT_EQ(recording.find("click velmora.timer 300"), std::string::npos) << recording;

    /* A replay passes vacuously without ticks and expectations: the recording has both, and ends
     * with what the timer showed last. */
    size_t ticks = 0, expects = 0;
    // Each comparison gives 0 or 1, so the sums count the lines that begin with the word. `ticks`
    // is thus a number of lines, not of ticks: the session makes 270 ticks and the check asks for
    // only 5 such lines.
    std::istringstream lines(recording);
    for (std::string line; std::getline(lines, line);) {
        ticks += line.rfind("tick", 0) == 0;
        expects += line.rfind("expect ", 0) == 0;
    }
    EXPECT_GE(ticks, 5u) << recording;
    EXPECT_GE(expects, 4 * ticks) << "each tick's lines end with every gauge's text\n" << recording;
    // Cuts out the last line about the timer, from the newline before it up to but not including
    // the one after it, and compares it with the text read from the live panel. The recording must
    // end on what was really shown, not on an earlier text.
    const size_t last_timer = recording.rfind("\nexpect velmora.timer ");
    ASSERT_NE(last_timer, std::string::npos) << recording;
    EXPECT_EQ(recording.substr(last_timer, recording.find('\n', last_timer + 1) - last_timer),
              "\nexpect velmora.timer \"" + timer_text + "\"");

    std::string printed;
    EXPECT_EQ(replay(recording, printed), 0) << printed << "\n" << recording;
    // The newline put before both texts ties the number to the start of a line, even if it is the
    // first line printed. Without it, 15 passed would also be found in 115 passed.
    EXPECT_NE(("\n" + printed).find("\n" + std::to_string(expects) + " passed, 0 failed\n"),
              std::string::npos)
        << "every expectation of the recording checked and passed:\n"
        << printed;
}

/* The example panel window: the timer at twice its size, clicked at a point of the window. */
TEST(ServeLive, PanelWindowSessionReplaysAndPasses)
{
    const std::string cfg = (fs::path(VELMORA_SOURCE_DIR) / "examples" / "panel" / "panel.cfg").string();
    // This test writes the path on the panel line as a bare word, which a blank, a quote or a '#'
    // would break. It stops here with the reason; PanelFileAtAnAwkwardPathRecordsAndReplays covers
    // such paths.
    ASSERT_EQ(cfg.find_first_of(" \t\"#"), std::string::npos) << "the source tree's path has a blank";
    std::string recording;
    {
        LivePanel live("panel " + cfg + "\n");
        serve::Live& l = live.live();
        std::string error;
        ASSERT_TRUE(l.set_clock(9 * 3600 + 59 * 60 + 50, 0, error)) << error;
        ASSERT_TRUE(l.click(344, 78, error)) << error; /* ST/SP, doubled */
        live.ticks(4);
        // The clock stands still throughout and is moved by hand from 9:59:50 to 10:00:05 while
        // the timer counts, which is the 15 s it must show. -1 as the speed keeps the speed as it
        // is, here 0.
        ASSERT_TRUE(l.set_clock(10 * 3600 + 5, -1, error)) << error;
        live.ticks(3);
        EXPECT_EQ(live.text("velmora.timer"), "0:00:15");
        const serve::State state = l.state();
        EXPECT_EQ(state.map.origin_x, 0);
        EXPECT_EQ(state.map.width, 1200) << "the window's 600 design units, enlarged twice";
        ASSERT_TRUE(l.recording(recording, error)) << error;
    }
    EXPECT_EQ(recording.rfind("panel " + cfg + "\n", 0), 0u) << "the set-up's window first:\n" << recording;
    std::string printed;
    EXPECT_EQ(replay(recording, printed), 0) << printed << "\n" << recording;
}

/*
 * A panel file at a path a bare word cannot write (a blank, a `#`) is served, and its recording
 * reads back as the very commands it wrote: the panel line names the path in double quotes.
 */
TEST(ServeLive, PanelFileAtAnAwkwardPathRecordsAndReplays)
{
    const testing_support::Scratch scratch;
    const fs::path folder = scratch.path() / "my panels #2";
    fs::create_directories(folder);
    const fs::path example = fs::path(VELMORA_SOURCE_DIR) / "examples" / "panel";
    fs::copy_file(example / "panel.cfg", folder / "panel.cfg");
    fs::copy_file(example / "panel.bmp", folder / "panel.bmp");
    const std::string cfg = (folder / "panel.cfg").string();
    std::string recording;
    {
        gaugehost::Scenario scenario;
        std::ostringstream err;
        ASSERT_TRUE(serve::panel_file(cfg, 0, testing_support::module_dir(), scenario, err)) << err.str();
        panel::Panel panel;
        std::vector<std::string> setup;
        std::string error;
        ASSERT_TRUE(serve::set_up(scenario, panel, setup, error)) << error;
        // The whole set-up is this one line: the window's gauges are not listed as loads of their
        // own. The recording begins with it, so the quoting must be right here for the replay to
        // find the file.
        ASSERT_EQ(setup, std::vector<std::string>{ "panel " + gaugehost::quote(cfg) });
        serve::Live live(panel, setup, 18.2);
        ASSERT_TRUE(live.set_clock(9 * 3600, 0, error)) << error;
        ASSERT_TRUE(live.click(344, 78, error)) << error; /* ST/SP, doubled */
        // 0.1 + 0.2 is 0.30000000000000004 as a double and needs 17 digits. Written shorter, the
        // recording would set another value on replay.
        ASSERT_TRUE(live.set_variable("HEADING", 0.1 + 0.2, error)) << error;
        live.tick();
        live.tick();
        ASSERT_TRUE(live.recording(recording, error)) << error;
    }
    // Reads the recording back and writes each command out again. The result must be the recording
    // byte for byte, which checks both directions at once: the quoted path, the 17 digits, and
    // that the recording holds nothing but commands.
    const gaugehost::Scenario replayed = read("session.panel", recording);
    std::string written;
    for (const gaugehost::Command& command : replayed.commands)
        written += gaugehost::scenario_line(command) + "\n";
    EXPECT_EQ(written, recording);
    std::string printed;
    EXPECT_EQ(replay(recording, printed), 0) << printed << "\n" << recording;
}

/*
 * A panel file named by a relative path, served from the command line or through a scenario's
 * panel line (found beside the scenario), is recorded by its absolute path: the recording, saved
 * in another folder and replayed from there, finds the panel and passes.
 */
TEST(ServeLive, RecordingNamesThePanelFileByItsAbsolutePath)
{
    const testing_support::Scratch scratch;
    // `panels` holds the panel file and `saved` receives only the recording. A relative path in
    // the recording would therefore find nothing when it is replayed from `saved`.
    const fs::path panels = scratch.path() / "panels", saved = scratch.path() / "saved";
    fs::create_directories(panels);
    fs::create_directories(saved);
    for (const char* file : { "panel.cfg", "panel.bmp" })
        fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "examples" / "panel" / file, panels / file);
    const std::string absolute = (panels / "panel.cfg").string();
    for (const bool from_scenario : { false, true }) {
        SCOPED_TRACE(from_scenario ? "a scenario's panel line" : "serve PANEL.cfg");
        std::string recording;
        {
            // The current folder is changed for this block only, so the relative names below
            // resolve from the scratch folder while the panel is set up and recorded. It is put
            // back before the replay changes it again, and both changes end before the scratch
            // folder is removed, which Windows refuses for a current folder.
            const testing_support::InFolder in(scratch.path());
            gaugehost::Scenario scenario;
            std::ostringstream err;
            // The scenario's file is never written: its name alone says that the panel line's
            // "panel.cfg" is to be looked for in panels/. The other way names that same file from
            // the current folder, and both must give the one absolute path.
            if (from_scenario)
                scenario = read("panels/trip.panel", "panel panel.cfg\n");
            else
                ASSERT_TRUE(
                    serve::panel_file("panels/panel.cfg", 0, testing_support::module_dir(), scenario, err))
                    << err.str();
            panel::Panel panel;
            std::vector<std::string> setup;
            std::string error;
            ASSERT_TRUE(serve::set_up(scenario, panel, setup, error)) << error;
            ASSERT_EQ(setup, std::vector<std::string>{ "panel " + gaugehost::scenario_word(absolute) });
            serve::Live live(panel, setup, 18.2);
            ASSERT_TRUE(live.set_clock(9 * 3600, 0, error)) << error;
            ASSERT_TRUE(live.click(344, 78, error)) << error; /* ST/SP, doubled */
            live.tick();
            live.tick();
            ASSERT_TRUE(live.recording(recording, error)) << error;
        }
        std::ofstream(saved / "session.panel", std::ios::binary) << recording;
        const testing_support::InFolder in(saved);
        std::ostringstream out, err;
        EXPECT_EQ(gaugehost::run_scenario(read("session.panel", recording), {}, out, err), 0)
            << out.str() << err.str() << "\n"
            << recording;
    }
}

/* At every zoom the page's picture is the snapshot's at that scale, pixel for pixel: the bare
 * canvas enlarged, a window drawn at that many pixels a design unit. */
TEST(ServeLive, PictureIsTheSnapshotsPicture)
{
    const std::string cfg = (fs::path(VELMORA_SOURCE_DIR) / "examples" / "panel" / "panel.cfg").string();
    // Cuts the demo text before its first tick line and keeps the newline that ends the line
    // before it. What is left is the set-up alone, so both sides of the comparison, the scenario
    // with the snapshot and the live panel, make exactly one tick.
    const std::string bare = demo_panel().substr(0, demo_panel().find("\ntick\n") + 1);
    const struct {
        int line;
        std::string setup;
        int scale;
        int design_width; /* the panel's width in design units */
    } rows[] = {
        { __LINE__, bare, 2, 324 },
        { __LINE__, bare, 1, 324 },
        { __LINE__, bare, 3, 324 },
        { __LINE__, bare, 8, 324 },
        { __LINE__, "panel " + cfg + "\n", 2, 600 },
        { __LINE__, "panel " + cfg + "\n", 3, 600 },
    };
    const testing_support::Scratch scratch;
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line) + ": at " + std::to_string(row.scale) + "x");
        const fs::path file = scratch.path() / "snapshot.png";
        std::ostringstream out, err;
        gaugehost::RunOptions options;
        options.scale = row.scale;
        ASSERT_EQ(
            gaugehost::run_scenario(read("snap.panel", row.setup + "tick\nsnapshot " + file.string() + "\n"),
                                    options, out, err),
            0)
            << out.str() << err.str();
        int width = 0, height = 0;
        std::vector<uint8_t> snapshot;
        ASSERT_TRUE(read_png_rgb(file, width, height, snapshot));
        EXPECT_EQ(width, row.design_width * row.scale);

        LivePanel live(row.setup);
        live.ticks(1);
        /* The picture is drawn on a thread of its own: the state names it once it is. */
        uint64_t seen = 0;
        // Waits up to 100 times 100 ms, 10 s in all, until the picture made is the picture due.
        // wait_change returns early on a change and takes `seen` along, so each wait is for
        // something newer. If the time runs out the test goes on, and the comparison of versions
        // below shows it.
        for (int i = 0; i < 100 && live.live().state().picture != live.live().state().picture_due; ++i)
            live.live().wait_change(seen, std::chrono::milliseconds(100));
        uint64_t version = 0;
        std::string error;
        const auto png = live.live().picture_at(row.scale, version, error);
        ASSERT_TRUE(png) << error;
        EXPECT_EQ(version, live.live().state().picture_due);
        int live_width = 0, live_height = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(read_png_rgb(*png, live_width, live_height, pixels));
        EXPECT_EQ(live_width, width);
        EXPECT_EQ(live_height, height);
        // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print the bytes of both
        // vectors on a difference. The sizes were compared first, so a failure at equal sizes is
        // one of colour.
        EXPECT_TRUE(pixels == snapshot) << "the page's picture differs from the snapshot's";
        const serve::State state = live.live().state();
        // The map that turns points into design units belongs to the default picture at 2 pixels a
        // unit and does not follow the scale asked for: 324 units give 648 here even in the row at
        // 8x.
        EXPECT_EQ(state.map.width, row.design_width * 2) << "the state maps the default picture";
    }
}

/* Steps of many ticks and runs to a time of day: the ticks counted exactly, the clock where it was
 * asked to be, and the session still replays with every text as it was. */
TEST(ServeLive, StepsRunAndRunsToATimeReplay)
{
    std::string recording;
    {
        LivePanel live;
        serve::Live& l = live.live();
        std::string error;
        serve::Live::TickRun run;
        // Runs either a number of ticks (until is -1) or to a second of the day (count is 0) and
        // asks that the run be finished. The hour allowed is far more than either takes, so only
        // the call with a limit of 0 below can be cut short.
        const auto ran_all = [&](uint64_t count, int until) {
            return l.run_ticks(count, until, std::chrono::hours(1), run, error) && run.done;
        };
        live.ticks(5);
        ASSERT_TRUE(l.set_clock(23 * 3600 + 59 * 60 + 58, 1, error)) << error;
        ASSERT_TRUE(l.click(160, 24, error)) << error; /* ST/SP */
        ASSERT_TRUE(ran_all(40, -1)) << error;
        EXPECT_EQ(run.ran, 40u);
        EXPECT_TRUE(l.state().paused) << "a run of ticks pauses first";
        EXPECT_EQ(l.state().ticks, 45u);
        /* Over midnight at 60 times real time, where a tick moves the clock by 3.3 s: the run stops
         * at the first tick that reaches or passes the second asked for. */
        ASSERT_TRUE(l.set_clock(-1, 60, error)) << error;
        // A tick at 60x moves the clock by 60 / 18.2 = 3.3 s, so the run can overshoot 0:02:00 by
        // less than that, hence the bound of 4 s. From about midnight it takes 37 ticks or so; the
        // check asks for 30 to leave room.
        ASSERT_TRUE(ran_all(0, 2 * 60)) << error;
        const int reached = l.state().clock_seconds;
        EXPECT_GE(reached, 2 * 60);
        EXPECT_LT(reached, 2 * 60 + 4);
        EXPECT_GE(run.ran, 30u);
        // The timer was started at 23:59:58, two seconds before midnight, so it shows two seconds
        // more than the clock has counted since.
        EXPECT_EQ(live.text("velmora.timer"), serve::time_of_day(reached + 2));
        ASSERT_TRUE(ran_all(0, reached)) << error;
        EXPECT_EQ(run.ran, 0u) << "the clock reads that second already";
        /* A run cut short by its time limit says so, and goes on with the next call. */
        ASSERT_TRUE(l.run_ticks(1000000, -1, std::chrono::milliseconds(0), run, error)) << error;
        EXPECT_FALSE(run.done);
        EXPECT_GT(run.ran, 0u);
        EXPECT_LT(run.ran, 1000000u);
        // The ticks left over from the run cut short are not carried on by themselves: the next
        // call makes just the 7 it is asked for.
        const uint64_t ticks = l.state().ticks;
        ASSERT_TRUE(ran_all(7, -1)) << error;
        EXPECT_EQ(run.ran, 7u);
        EXPECT_EQ(l.state().ticks, ticks + 7);
        ASSERT_TRUE(l.set_clock(-1, 0, error)) << error;
        // With speed 0 no number of ticks reaches another second, so the run is refused with a
        // reason. Accepted, it would tick on until its hour was up.
        EXPECT_FALSE(l.run_ticks(0, 3 * 60, std::chrono::hours(1), run, error));
        EXPECT_NE(error.find("stands still"), std::string::npos) << error;
        ASSERT_TRUE(l.recording(recording, error)) << error;
    }
    std::string printed;
    EXPECT_EQ(replay(recording, printed), 0) << printed << "\n" << recording;
}

/* Stopped, cleared and marked, the recording still replays: every change is in it, and only the
 * texts while it was recording are checked. */
TEST(ServeLive, RecordingControlsKeepEveryChange)
{
    std::string recording;
    {
        LivePanel live;
        serve::Live& l = live.live();
        std::string error;
        const auto must = [&](bool done) { ASSERT_TRUE(done) << error; };
        live.ticks(3);
        must(l.set_variable("HEADING", 350, error));
        live.ticks(3);
        must(l.record(serve::Live::Record::clear, "", error));
        must(l.set_variable("HEADING", 355, error));
        live.ticks(3);
        must(l.record(serve::Live::Record::stop, "", error));
        EXPECT_FALSE(l.state().recording_checks);
        must(l.set_variable("HEADING", 10, error));
        live.ticks(3);
        // The note holds a line break and then what reads as a command. Were it written as given,
        // the second line would set the heading on replay; the recording must turn the break into
        // a blank and keep the note behind its '#'.
        must(l.record(serve::Live::Record::mark, "after the turn\nset HEADING 0", error));
        must(l.record(serve::Live::Record::start, "", error));
        must(l.set_variable("HEADING", 20, error));
        live.ticks(3);
        EXPECT_EQ(l.state().recording_marks, 1u);
        must(l.recording(recording, error));
    }
    // The part of the recording from one heading up to the next. A search that starts at npos
    // finds nothing and does not throw, so a heading that is not there gives two readable failures
    // and an empty text in place of an exception from substr.
    const auto between = [&](const std::string& from, const std::string& to) {
        const size_t start = recording.find(from);
        const size_t end = recording.find(to, start);
        EXPECT_NE(start, std::string::npos) << from << "\n" << recording;
        EXPECT_NE(end, std::string::npos) << to << "\n" << recording;
        return start == std::string::npos || end == std::string::npos ? ""
                                                                      : recording.substr(start, end - start);
    };
    // The first expectation of the whole recording must also be the first one after "# Cleared",
    // so none stands before it. The session did show texts before the clear, but only its changes
    // may be left of that part.
    EXPECT_EQ(recording.find("expect "), recording.find("expect ", recording.find("# Cleared")))
        << "no text checked before the clear\n"
        << recording;
    EXPECT_NE(between("# Cleared", "# Recording stopped").find("expect velmora.hdgro \"355\""),
              std::string::npos);
    const std::string stopped = between("# Recording stopped", "# Recording again");
    EXPECT_EQ(stopped.find("expect "), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("\nset HEADING 10\n"), std::string::npos) << "the change is kept\n" << stopped;
    EXPECT_NE(stopped.find("\n# Mark 1: after the turn set HEADING 0\n"), std::string::npos)
        << "the note on one comment line\n"
        << stopped;
    // The heading gauge shows three digits, so 20 is expected as "020". The search begins at the
    // line that says recording goes on, which rules out a text from an earlier part.
    EXPECT_NE(recording.find("expect velmora.hdgro \"020\"", recording.find("# Recording again")),
              std::string::npos)
        << recording;

    std::string printed;
    EXPECT_EQ(replay(recording, printed), 0) << printed << "\n" << recording;
}

/* ---- a rebuilt module reloaded ---- */

/* The modules named, copied from `from` into `folder` (natively with the face beside each), for a
 * test to rewrite. */
void copy_modules(const fs::path& folder, const std::vector<std::string>& names,
                  const std::string& from = testing_support::module_dir())
{
    for (const std::string& name : names) {
        const fs::path module = fs::path(from) / panel::module_file_name(name);
        fs::copy_file(module, folder / module.filename());
        // Only the native modules keep their face in a file of its own beside them; it has to come
        // along or the copy could not be loaded with its face.
        if (panel::native_module_kind() == panel::ModuleKind::elf64)
            fs::copy_file(panel::face_file(module.string()),
                          folder / fs::path(panel::face_file(module.string())).filename());
    }
}

/*
 * The file rewritten as a build writes it: a new file renamed over the old. A library that is loaded
 * cannot be replaced on Windows, only moved aside, so there the old file is moved aside first.
 */
void rebuild(const fs::path& file, const std::string& bytes)
{
    // Numbers the files moved aside. One from an earlier rebuild may still be loaded, and so still
    // be there under its name, when the next is moved.
    static int rebuilds = 0;
    const fs::path written = file.string() + ".new";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the rename. Whoever watches the folder sees the old module or the whole new one under
    // the module's name, never a part of it.
    std::ofstream(written, std::ios::binary) << bytes;
    std::error_code ec;
    fs::rename(written, file, ec);
    if (ec) {
        fs::rename(file, file.string() + ".old" + std::to_string(++rebuilds));
        fs::rename(written, file);
    }
}

/* The gauge's reload note once it differs from `last`; fails the test when none comes in time. */
serve::ReloadNote next_reload(serve::Live& live, const std::string& gauge, const serve::ReloadNote& last)
{
    // A reload happens on its own some time after the file changes, so this looks at the notes
    // until one for the gauge differs from the last one seen. The time in a note is to the second,
    // as its 8 characters show, so two reloads within one second are told apart by their error
    // texts alone. A first call passes an empty note, from which any real one differs.
    const auto until = std::chrono::steady_clock::now() + stream_wait;
    uint64_t seen = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (const serve::ReloadNote& note : live.state().reloads)
            if (note.gauge == gauge && (note.at != last.at || note.error != last.error))
                return note;
        live.wait_change(seen, std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no reload of " << gauge << " came";
    return last;
}

TEST(ServeLive, RebuiltModuleIsReloadedWithTheVariablesAndClockKept)
{
    const testing_support::Scratch scratch;
    copy_modules(scratch.path(), { "velmora.timer", "velmora.hdgro" });
    LivePanel live("load velmora.timer at 0 0\nload velmora.hdgro\n", 18.2, scratch.folder());
    serve::Live& l = live.live();
    std::string error;
    const auto must = [&](bool done) { ASSERT_TRUE(done) << error; };
    must(l.watch_modules(error));
    // 10:00:30 at 10x. The 40 ticks below are 40 * 10 / 18.2 = 21.98 s, which brings the clock to
    // 10:00:51.98. The panel is paused after them so that clock and ticks stand still while the
    // reload is awaited, and the states before and after can be compared as equal.
    must(l.set_clock(10 * 3600 + 30, 10, error));
    must(l.set_variable("HEADING", 123, error));
    must(l.click(160, 24, error)); /* ST/SP: the timer counts */
    live.ticks(40);
    must(l.pause(true, error));
    ASSERT_NE(live.text("velmora.timer"), "0:00:00");
    const serve::State before = l.state();
    EXPECT_TRUE(before.reloads.empty());

    const fs::path timer = scratch.path() / panel::module_file_name("velmora.timer");
    /* Rebuilt a little longer: the loaders take a file with bytes past its last part. */
    rebuild(timer, read_text(timer) + std::string(512, '\0'));
    const serve::ReloadNote note = next_reload(l, "velmora.timer", {});
    EXPECT_EQ(note.error, "");
    EXPECT_EQ(note.at.size(), 8u) << note.at;
    EXPECT_EQ(live.text("velmora.timer"), "0:00:00") << "the reloaded timer starts as a load starts it";
    const serve::State after = l.state();
    EXPECT_EQ(after.clock_seconds, before.clock_seconds);
    EXPECT_EQ(after.clock_speed, 10);
    EXPECT_TRUE(after.paused);
    EXPECT_EQ(after.ticks, before.ticks);
    EXPECT_EQ(live.host().var(VAR_HEADING), 123);
    EXPECT_EQ(live.text("velmora.hdgro"), "123");
    ASSERT_EQ(after.gauges.size(), 2u);
    EXPECT_GT(after.picture_due, before.picture_due) << "a reloaded gauge is drawn anew";

    /* The new module counts from the clock as it stands: 20 ticks at 10x take it from 10:00:51.98
     * to 10:01:02.96. */
    must(l.click(160, 24, error));
    must(l.pause(false, error));
    live.ticks(20);
    // The timer counts the clock's whole seconds: from 10:00:51 to 10:01:02 is 11, though the time
    // gone by is 10.99 s.
    EXPECT_EQ(live.text("velmora.timer"), "0:00:11");
    std::string recording;
    must(l.recording(recording, error));
    // The reload is written into the session as a command, followed by a cycle, so on replay the
    // timer starts again at the same place. The replay reloads the shipped module, not the longer
    // copy, and the texts must agree all the same.
    EXPECT_NE(recording.find("\nreload velmora.timer\ncycle\n"), std::string::npos) << recording;
    std::string printed;
    EXPECT_EQ(replay(recording, printed), 0) << printed << "\n" << recording;
}

TEST(ServeLive, BrokenRebuildKeepsTheModuleLoadedBefore)
{
    const testing_support::Scratch scratch;
    copy_modules(scratch.path(), { "velmora.timer", "velmora.hdgro" });
    LivePanel live("load velmora.timer at 0 0\nload velmora.hdgro\n", 18.2, scratch.folder());
    serve::Live& l = live.live();
    std::string error;
    const auto must = [&](bool done) { ASSERT_TRUE(done) << error; };
    must(l.watch_modules(error));
    must(l.click(160, 24, error));
    const fs::path timer = scratch.path() / panel::module_file_name("velmora.timer");
    const std::string good = read_text(timer);
    const std::string other = read_text(scratch.path() / panel::module_file_name("velmora.hdgro"));
    // Each row puts another kind of broken file in the timer's place: a third of a module,
    // nothing, a text, and a sound module of another gauge. Their messages differ, so next_reload
    // can tell each refusal from the one before even within the same second.
    const struct {
        int line;
        std::string bytes;
        std::string said;
    } rows[] = {
        { __LINE__, good.substr(0, good.size() / 3), " is cut short: " },
        { __LINE__, "", " is empty" },
        { __LINE__, "a text, not a module\n", " is not a module" },
        { __LINE__, other, " holds gauge \"velmora.hdgro\", not \"velmora.timer\"" },
    };
    serve::ReloadNote last;
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const std::string counted = live.text("velmora.timer");
        rebuild(timer, row.bytes);
        last = next_reload(l, "velmora.timer", last);
        EXPECT_NE(last.error.find(row.said), std::string::npos) << last.error;
        EXPECT_NE(last.error.find("the module loaded before runs on"), std::string::npos) << last.error;
        /* The timer loaded before runs on, still counting. */
        live.ticks(19);
        // The 19 ticks just made are 19 / 18.2 = 1.04 s, enough to change a text that counts
        // seconds. A timer that was reloaded or stopped by the refused file would show it here.
        EXPECT_NE(live.text("velmora.timer"), counted);
        EXPECT_EQ(l.state().gauges.size(), 2u);
    }
    std::string recording;
    must(l.recording(recording, error));
    // A refused build changed nothing on the panel, so the session has no line about it. The sound
    // rebuild comes after this recording was taken and is not in it either.
    EXPECT_EQ(recording.find("reload"), std::string::npos) << recording;

    /* Rebuilt soundly, it reloads. */
    rebuild(timer, good);
    last = next_reload(l, "velmora.timer", last);
    EXPECT_EQ(last.error, "");
    EXPECT_EQ(live.text("velmora.timer"), "0:00:00");
}

/* A build that passes the check but that the loader refuses leaves nothing to run: the gauge is off
 * the panel, and the next sound build brings it back as a load does. */
TEST(ServeLive, RebuildTheLoaderRefusesTakesTheGaugeOffUntilASoundOne)
{
    const testing_support::Scratch scratch;
    copy_modules(scratch.path(), { "velmora.timer" });
    copy_modules(scratch.path(), { "velmora.rebuilt" }, testing_support::test_module_dir());
    LivePanel live("load velmora.timer at 0 0\nload velmora.rebuilt\n", 18.2, scratch.folder());
    serve::Live& l = live.live();
    std::string error;
    const auto must = [&](bool done) { ASSERT_TRUE(done) << error; };
    must(l.watch_modules(error));
    must(l.click(160, 24, error));
    const std::string name = panel::module_file_name("velmora.rebuilt");
    const fs::path module = scratch.path() / name;
    const std::string sound = read_text(module);

    // This build differs from those in BrokenRebuildKeepsTheModuleLoadedBefore: it passes the
    // check made before the old module is given up and fails only when it is loaded, and by then
    // there is no old module to go back to. Hence the gauge leaves the panel and the state lists
    // one gauge less.
    rebuild(module, read_text(fs::path(testing_support::test_module_dir()) / "loader_refuses" / name));
    serve::ReloadNote note = next_reload(l, "velmora.rebuilt", {});
    EXPECT_NE(note.error.find("; the gauge is off the panel until its file loads"), std::string::npos)
        << note.error;
    ASSERT_EQ(l.state().gauges.size(), 1u);
    EXPECT_EQ(l.state().gauges[0].name, "velmora.timer");
    const std::string counted = live.text("velmora.timer");
    live.ticks(40);
    EXPECT_NE(live.text("velmora.timer"), counted) << "the other gauge runs on";

    rebuild(module, sound);
    note = next_reload(l, "velmora.rebuilt", note);
    EXPECT_EQ(note.error, "");
    ASSERT_EQ(l.state().gauges.size(), 2u);
    EXPECT_EQ(live.text("velmora.rebuilt"), "ok");
    std::string recording;
    must(l.recording(recording, error));
    // Finds the one reload line there may be and searches again from behind it. The attempt the
    // loader refused must leave no line, as a replay could not do it again.
    const size_t reload = recording.find("\nreload velmora.rebuilt\n");
    EXPECT_NE(reload, std::string::npos) << recording;
    EXPECT_EQ(recording.find("\nreload ", reload + 1), std::string::npos) << "only the reload that loaded\n"
                                                                          << recording;
}

TEST(ServeLive, RecordingSaysWhereItStopped)
{
    LivePanel live("load velmora.hdgro\n");
    std::string error;
    // Two values in a row are never the same, so each call is a change to record. The loop needs
    // far fewer rounds when a change takes several lines, and max_lines rounds is the bound that
    // keeps it from running on if the recording never says it is full.
    for (size_t i = 0; i < serve::Recording::max_lines; ++i) {
        live.live().set_variable("HEADING", double(i % 360), error);
        if (live.live().state().recording_full)
            break;
    }
    EXPECT_TRUE(live.live().state().recording_full);
    std::string recording;
    // A full recording can still be fetched; it ends in a note that says it stopped, so a reader
    // does not take it for the whole session.
    ASSERT_TRUE(live.live().recording(recording, error)) << error;
    EXPECT_NE(recording.find("# The recording stopped here"), std::string::npos);
    /* The last change's lines and the note may run a few lines past the limit, no more. */
    EXPECT_LE(size_t(std::count(recording.begin(), recording.end(), '\n')), serve::Recording::max_lines + 8);
}

/* ---- the server over real connections, on 127.0.0.1 only ---- */

class ServeServer : public ::testing::Test {
protected:
    // Binding to port 0 takes any free port, so test programs can run side by side, and clients
    // can connect from then on. run() serves until stop() is called, so it has a thread of its
    // own; its result goes into served_.
    void SetUp() override
    {
        server_ = std::make_unique<serve::Server>(live_.live());
        std::string error;
        port_ = server_->bind({ .listen = "127.0.0.1", .port = 0 }, error);
        ASSERT_GT(port_, 0) << error;
        running_ = std::thread([this] { served_ = server_->run(); });
    }
    // The stop must come before the join, which would otherwise wait for good, and served_ is read
    // only after the join because the other thread writes it. StopEndsOpenStreams has stopped the
    // server once already, so stop() has to bear a second call.
    void TearDown() override
    {
        server_->stop();
        running_.join();
        EXPECT_TRUE(served_);
    }
    // Each call makes a client of its own, so a test can have a stream open on one and ask on
    // another. A read that gets nothing for 10 seconds fails instead of holding the test up.
    httplib::Client client()
    {
        httplib::Client made("127.0.0.1", port_);
        made.set_read_timeout(10, 0);
        return made;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    LivePanel live_;
    std::unique_ptr<serve::Server> server_;
    int port_ = -1;
    std::thread running_;
    bool served_ = false;
};

TEST_F(ServeServer, ForeignHostIsRefused)
{
    // Every row connects to the same address; only the Host header differs, which is given here in
    // place of the one the library would send. This is what a browser does when a foreign name
    // resolves to this machine, so the name has to be judged and not the connection.
    httplib::Client http = client();
    const struct {
        int line;
        std::string host;
        int status;
    } rows[] = {
        { __LINE__, "attacker.example", 403 },
        { __LINE__, "attacker.example:" + std::to_string(port_), 403 },
        { __LINE__, "localhost:" + std::to_string(port_), 200 },
        { __LINE__, host(), 200 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line) + ": Host " + row.host);
        const auto answer = http.Get("/state", { { "Host", row.host } });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, row.status) << answer->body;
    }
}

TEST_F(ServeServer, OversizedBodyAndBadJsonAreRefused)
{
    httplib::Client http = client();
    // The first body is 4 times the limit, 262144 bytes, and the second one byte over it. In both
    // cases the client must receive the 413 and not a broken connection, which the ASSERT on the
    // answer checks before its status is read.
    const struct {
        int line;
        std::string body;
        int status;
        std::string part;
    } rows[] = {
        { __LINE__, std::string(4 * serve::max_body, 'x'), 413, "65536 bytes" },
        { __LINE__, std::string(serve::max_body + 1, ' '), 413, "65536 bytes" },
        { __LINE__, "{\"name\":\"HEADING\",", 400, "bad JSON" },
        { __LINE__, "{\"name\":\"FUEL\",\"value\":3}", 400, "unknown variable" },
        { __LINE__, "{\"name\":\"HEADING\",\"value\":90}", 200, "\"value\":\"90\"" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        const auto answer = http.Post("/set", row.body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, row.status);
        EXPECT_NE(answer->body.find(row.part), std::string::npos) << answer->body;
    }
    const auto offside = http.Post("/click", "{\"x\":-100,\"y\":0}", "application/json");
    ASSERT_TRUE(offside);
    EXPECT_EQ(offside->status, 400);
    EXPECT_NE(offside->body.find("off the panel"), std::string::npos);
}

TEST_F(ServeServer, VanishedClientLeavesTheServerRunning)
{
    for (int client_number = 0; client_number < 3; ++client_number) {
        httplib::Client http = client();
        std::string received;
        /* The client reads the stream's first event, then hangs up in the middle of the stream. */
        const auto answer = http.Get("/events", [&](const char* data, size_t size) {
            received.append(data, size);
            // Returning false ends the request from the client's side, here as soon as a blank
            // line has closed the first event. The library then reports the request as failed, so
            // the EXPECT_FALSE below is the sign that the client hung up and not the server.
            return received.find("\n\n") == std::string::npos;
        });
        EXPECT_FALSE(answer);
        EXPECT_EQ(received.rfind("event: state\ndata: {", 0), 0u) << received;
    }
    /* A change makes the dropped streams write, fail and end. */
    httplib::Client http = client();
    const auto stepped = http.Post("/step", "{}", "application/json");
    ASSERT_TRUE(stepped);
    EXPECT_EQ(stepped->status, 200);
    const auto state = http.Get("/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);

    /*
     * And a new page still gets its events: the step paused the panel, so its first event says
     * paused, and the change made once that event is in (not before the stream opened, when the
     * first event alone would show it) comes after it.
     */
    const auto deadline = std::chrono::steady_clock::now() + stream_wait;
    std::string received;
    size_t first_end = std::string::npos;
    std::thread change;
    client().Get("/events", [&](const char* data, size_t size) {
        received.append(data, size);
        // Runs once, when the first event is complete. Get holds this thread until the stream
        // ends, so the change has to be sent from another one, and over another connection.
        if (first_end == std::string::npos && (first_end = received.find("\n\n")) != std::string::npos)
            change =
                std::thread([this] { client().Post("/pause", "{\"paused\":false}", "application/json"); });
        // Only what came after the first event counts. Its own "paused" is true, as the step left
        // it, so the false looked for here must be the change arriving on the open stream.
        const bool seen = first_end != std::string::npos &&
                          received.find("\"paused\":false", first_end) != std::string::npos;
        /* Keep-alive events come every few seconds, so a change that never comes ends this too. */
        return !seen && std::chrono::steady_clock::now() < deadline;
    });
    // The thread was started only if a first event came. It has to be joined before the checks
    // below, since an ASSERT may leave the test and a std::thread that is still joinable ends the
    // program when destroyed.
    if (change.joinable())
        change.join();
    ASSERT_NE(first_end, std::string::npos) << "no first event: " << received;
    EXPECT_NE(received.substr(0, first_end).find("\"paused\":true"), std::string::npos) << received;
    EXPECT_NE(received.find("\"paused\":false", first_end), std::string::npos)
        << "the change did not reach the open stream: " << received;
}

/* A connection of its own, for requests no client library sends: cut short, dribbled, malformed. */
class RawClient {
public:
    // A connection that fails is kept as connected_ false: send then returns false and
    // read_until_closed returns an empty text with `closed` false, so a test sees it at its first
    // send.
    explicit RawClient(int port) { connected_ = serve::net::connect_loopback(port, socket_); }
    ~RawClient()
    {
        if (connected_)
            serve::net::close_socket(socket_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const std::string& text)
    {
        // A socket may take only a part of what it is given, so the rest is offered again from
        // where it stopped. A negative result ends it with false, as when the server has closed
        // the connection.
        for (size_t done = 0; connected_ && done < text.size();) {
            const long sent = serve::net::send_some(socket_, text.data() + done, text.size() - done);
            if (sent < 0)
                return false;
            done += size_t(sent);
        }
        return connected_;
    }
    /* What the server sent until it closed the connection, or until `limit` passed (`closed` false). */
    std::string read_until_closed(std::chrono::milliseconds limit, bool& closed)
    {
        std::string got;
        closed = false;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (connected_ && std::chrono::steady_clock::now() < until) {
            // Waits at most 50 ms at a time so that the limit is looked at regularly. After a
            // receive, -1 means nothing to read just now and the loop goes on; 0 or any other
            // negative number is taken as the end of the connection.
            std::vector<serve::net::PollEntry> entry = { { .socket = socket_ } };
            serve::net::poll_sockets(entry, 50);
            if (!entry[0].ready)
                continue;
            char bytes[4096];
            const long read = serve::net::receive(socket_, bytes, sizeof bytes);
            if (read <= 0 && read != -1) {
                closed = true;
                break;
            }
            if (read > 0)
                got.append(bytes, size_t(read));
        }
        return got;
    }

private:
    serve::net::Socket socket_ = 0;
    bool connected_ = false;
};

/* A second server on the port is refused, not handed half of the requests; the first serves on. */
TEST_F(ServeServer, BusyPortIsRefused)
{
    // The second server is given the same live panel but is never run; only its bind is tested. -1
    // is the answer for a port it could not take, and the message names the address and a way out.
    serve::Server second(live_.live());
    std::string error;
    EXPECT_EQ(second.bind({ .listen = "127.0.0.1", .port = port_ }, error), -1);
    EXPECT_EQ(error, "cannot listen on 127.0.0.1 port " + std::to_string(port_) +
                         ": it is in use (--port 0 takes a free one)");
    const auto state = client().Get("/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
}

/*
 * More clients that send their request a byte at a time than the server has threads: a fresh
 * request is answered all the same, a request that does not come whole within the read limit is
 * dropped, and a request whose length cannot be is refused at once.
 */
TEST_F(ServeServer, SlowAndBrokenRequestsAreDroppedOrRefused)
{
    // The blank line that ends a request's head is left out, so none of the clients below ever
    // completes its request. They send from 1 to 20 bytes of it, by 1 + i % 20, so they stop at
    // different places: within the method, the path and the protocol.
    const std::string head = "GET /state HTTP/1.1\r\nHost: " + host() + "\r\n";
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 120; ++i) {
        slow.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(slow.back()->send(head.substr(0, 1 + i % 20)));
    }
    const auto fresh = client().Get("/state");
    ASSERT_TRUE(fresh) << "a fresh request waits behind the slow ones";
    EXPECT_EQ(fresh->status, 200);

    const struct {
        int line;
        std::string request;
        std::string answer;
    } rows[] = {
        { __LINE__, "Content-Length: -1\r\n", "HTTP/1.1 400 Bad Request\r\n" },
        { __LINE__, "Content-Length: 2\r\nContent-Length: 2\r\n", "HTTP/1.1 400 Bad Request\r\n" },
        { __LINE__, "Content-Length: 0x10\r\n", "HTTP/1.1 400 Bad Request\r\n" },
        { __LINE__, "Content-Length: 99999999999\r\n", "HTTP/1.1 413 Payload Too Large\r\n" },
        { __LINE__, "Transfer-Encoding: chunked\r\n", "HTTP/1.1 411 Length Required\r\n" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        RawClient broken(port_);
        // Each row's header line goes into an otherwise good request, and no body follows. The
        // answer has to come from the head alone: a server that waited for the announced bytes
        // would not reply within the 3 seconds.
        ASSERT_TRUE(broken.send("POST /set HTTP/1.1\r\nHost: " + host() +
                                "\r\nContent-Type: application/json\r\n" + row.request + "\r\n"));
        bool closed = false;
        const std::string answer = broken.read_until_closed(std::chrono::seconds(3), closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << answer;
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
    }

    /* A byte a second keeps no connection past the read limit. */
    bool closed = false;
    std::string answer;
    // The first slow client sends one byte more after each second without a close. The limit must
    // therefore run from the start of the request and not from the last byte, or this connection
    // would stay open through all 8 rounds. It is closed without an answer, so nothing may have
    // been read.
    for (int second = 0; second < 8 && !closed; ++second) {
        answer += slow[0]->read_until_closed(std::chrono::seconds(1), closed);
        if (!closed)
            slow[0]->send("X");
    }
    EXPECT_TRUE(closed) << "a dribbled request holds its connection";
    EXPECT_EQ(answer, "");
}

/*
 * Every open stream holds a thread of the pool, which grows to take them: with the most streams
 * open, each has its first event, a request beside them is answered, and one stream more is asked
 * to try again. Each stream is opened once the one before has its event, as pages open one by one;
 * a burst of connections larger than the system's queue of them waits for a second.
 */
TEST_F(ServeServer, EveryStreamAndARequestBesideThemAreAnswered)
{
    namespace net = serve::net;
    const std::string request = "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // Reads until the first state event has begun, the connection ends or the time is up, and
    // returns what came, the response's head included. With nothing ready within 100 ms, `got` is
    // -1 and the loop looks at the deadline again; 0 or another negative number ends it.
    const auto first_event = [&](net::Socket stream) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + stream_wait;
        while (received.find("event: state\ndata: {") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::vector<net::PollEntry> entry = { { .socket = stream } };
            net::poll_sockets(entry, 100);
            char bytes[4096];
            const long got = entry[0].ready ? net::receive(stream, bytes, sizeof bytes) : -1;
            if (got > 0)
                received.append(bytes, size_t(got));
            else if (got != -1)
                break;
        }
        return received;
    };
    std::vector<net::Socket> streams;
    for (int i = 0; i < serve::Server::max_streams; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        net::Socket stream = 0;
        ASSERT_TRUE(net::connect_loopback(port_, stream));
        streams.push_back(stream);
        net::send_some(stream, request.data(), request.size());
        const std::string received = first_event(stream);
        EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
        if (received.find("event: state\ndata: {") == std::string::npos) {
            ADD_FAILURE() << "no first event: " << received;
            break;
        }
    }
    const auto state = client().Get("/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    // The streams are still open at this point, so this one is over the number allowed. It gets a
    // 503 with a reason, an answer the page can show, and is not left waiting for a free thread.
    const auto one_more = client().Get("/events");
    ASSERT_TRUE(one_more);
    EXPECT_EQ(one_more->status, 503);
    EXPECT_NE(one_more->body.find("too many pages"), std::string::npos) << one_more->body;
    // Closed only after all the checks: a stream closed earlier would make room, and the one
    // beyond the limit could then be let in.
    for (net::Socket stream : streams)
        net::close_socket(stream);
}

TEST_F(ServeServer, StopEndsOpenStreams)
{
    httplib::Client http = client();
    std::promise<bool> opened; /* true once the first event is in, false if the stream ended first */
    std::promise<void> ended;
    std::string received;
    std::thread page([&] {
        // `first` sees to it that the promise is kept exactly once: with true at the first event,
        // or with false after Get returns if none came. Setting a promise twice throws, and one
        // never set would leave the test waiting its full time.
        bool first = true;
        http.Get("/events", [&](const char* data, size_t size) {
            received.append(data, size);
            if (first && received.find("\n\n") != std::string::npos) {
                first = false;
                opened.set_value(true);
            }
            return true;
        });
        if (first)
            opened.set_value(false);
        ended.set_value();
    });
    /* Whatever goes wrong, the page's connection is closed from this side, so the thread ends. */
    const auto finish = [&] {
        // Stopping the client closes its connection, so Get returns and the join cannot wait for
        // good. Every way out of the test calls this first, because FAIL leaves the function at
        // once and a thread that is not joined would end the program.
        http.stop();
        page.join();
    };
    std::future<bool> open = opened.get_future();
    if (open.wait_for(stream_wait) != std::future_status::ready) {
        finish();
        FAIL() << "no first event on the stream";
    }
    if (!open.get()) {
        finish();
        FAIL() << "the stream ended before its first event: " << received;
    }
    std::future<void> stream_end = ended.get_future();
    // A wait of 0 seconds only asks whether the stream has ended already. It must still be open
    // here, or its end would prove nothing about the stop that follows.
    if (stream_end.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        finish();
        FAIL() << "the stream ended before the stop: " << received;
    }
    server_->stop();
    /* At once, not at the stream's next keep-alive event (10 s): a stopped server's page says so. */
    const bool stopped = stream_end.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Joined before the checks: the page's thread appends to `received`, which may be read only
    // once that thread is done. Whether the stop ended the stream was decided above, before this
    // closes the connection itself.
    finish();
    EXPECT_TRUE(stopped) << "the stop left the stream open";
    EXPECT_EQ(received.rfind("event: state\ndata: {", 0), 0u) << received;
}

} // namespace

/*
 * The panel in its worker process, gaugehost itself beside the shipped modules: a click into a
 * mouse handler that faults, or one that never returns, ends the worker; the server's event stream
 * goes on with the report and a new worker's states, each counting higher than any before (a page
 * drops a state that counts lower than the one it shows), and the timer beside it runs on.
 */
TEST(ServeWorker, AFaultOrAHangEndsTheWorkerAndThePanelRunsOn)
{
#ifdef _WIN32
    const std::string program_file = "gaugehost.exe";
#else
    const std::string program_file = "gaugehost";
#endif
    const struct {
        int line;
        std::string gauge;
        std::string says; /* the report, after the gauge's name, up to its module offset */
    } rows[] = {
        { __LINE__, "velmora.faulty_click",
          ": fault in mouse handler of rectangle 1 (SIGSEGV at module offset 0x" },
        { __LINE__, "velmora.faulty_hang",
          ": hung in mouse handler of rectangle 1 (no return at module offset 0x" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line) + ": " + row.gauge);
        testing_support::Scratch scratch;
        // Gathers the files of the two gauges from two folders into one, as the workers take a
        // single modules folder. The dot at the end of each prefix keeps out gauges whose names
        // merely begin the same way, and files that belong to a module under the same name come
        // along with it.
        for (const auto& [folder, prefix] :
             { std::pair{ testing_support::module_dir(), std::string("velmora.timer.") },
               std::pair{ testing_support::test_module_dir(), row.gauge + "." } })
            for (const fs::directory_entry& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind(prefix, 0) == 0)
                    fs::copy_file(entry.path(), scratch.path() / entry.path().filename());
        std::ostringstream err;
        // The faulty gauge is loaded at 200, 0, so the click at 210, 8 falls on it and not on the
        // timer at 0, 0. Watching is off, so any new worker in this test comes from the fault or
        // the hang and not from a changed file.
        serve::Workers workers({ .program = (fs::path(testing_support::module_dir()) / program_file).string(),
                                 .scenario_name = "session.panel",
                                 .modules = scratch.path().string(),
                                 .tick_rate = 18.2,
                                 .lines = { "load velmora.timer at 0 0", "load " + row.gauge + " at 200 0" },
                                 .module_files = {},
                                 .watch = false,
                                 .name = "panel" },
                               err);
        std::string error;
        ASSERT_EQ(workers.begin(error), 0) << error;
        workers.start();

        serve::Request click;
        click.method = "POST";
        click.path = "/click";
        click.content_type = "application/json";
        click.body = R"({"x":210,"y":8})";
        // The worker that was handed the click ends before it can reply. The request must still
        // come back, with a 503, and not wait for the new worker; for the hang it comes once the
        // worker is given up.
        EXPECT_EQ(workers.answer(click).status, 503)
            << "the click that faults or hangs is not answered as made";

        /* The stream until the report and a tick of the new worker, within the hang limit and more. */
        uint64_t seen = 0, highest = 0;
        bool first = true, reported = false, ran_on = false;
        uint64_t ticks_at_report = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::shared_ptr<const std::string> last;
        while (!ran_on && std::chrono::steady_clock::now() < until) {
            const std::shared_ptr<const std::string> now = workers.event(seen);
            const std::string& event = *now;
            const size_t data = event.find("data: ");
            // The same event object may be returned again when a wait ends without news, so it is
            // told by its pointer and not counted twice. A text without "data: " carries no state
            // and is passed over. The JSON begins 6 characters on, after that word and its blank.
            if (now != last && data != std::string::npos) {
                last = now;
                const nlohmann::json state = nlohmann::json::parse(event.substr(data + 6));
                const uint64_t changes = state["changes"].get<uint64_t>();
                // Strictly higher than the last, across the change of workers too: a new worker
                // that began counting again from 0 would have its states dropped by the page,
                // which would then show the old panel for good.
                EXPECT_TRUE(first || changes > highest) << changes << " after " << highest;
                first = false;
                highest = std::max(highest, changes);
                if (!reported && !state["faults"].empty()) {
                    reported = true;
                    ticks_at_report = state["ticks"].get<uint64_t>();
                    EXPECT_EQ(state["faults"][0]["gauge"], row.gauge);
                    EXPECT_EQ(state["faults"][0]["report"].get<std::string>().rfind(row.gauge + row.says, 0),
                              0u)
                        << state["faults"][0]["report"];
                } else if (reported && state["ticks"].get<uint64_t>() > ticks_at_report) {
                    // Reached only by a state with more ticks than the one that carried the
                    // report, so the panel has ticked since. The faulty gauge must be gone and the
                    // timer left as the only gauge; until a state shows that, the loop reads on.
                    ran_on = state["gauges"].size() == 1 && state["gauges"][0]["name"] == "velmora.timer";
                }
            }
            workers.wait_change(seen, std::chrono::seconds(1));
        }
        EXPECT_TRUE(reported) << "no state named the fault";
        EXPECT_TRUE(ran_on) << "the timer did not run on in a new worker";
        // The workers write their reports to `err`, so they are stopped and finished before the
        // text is read.
        workers.stop();
        workers.finish();
        EXPECT_NE(err.str().find("gaugehost: " + row.gauge + row.says), std::string::npos) << err.str();
    }
}
