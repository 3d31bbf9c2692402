/*
 * The answers. A GET reads (a page asset, the state, the picture, the recording, the event
 * stream); a POST changes one thing and answers with the state after it. Each route is a small
 * handler in one table; what it changes, it changes through the live panel.
 */
#include "handler.h"

#include "assets.h"
#include "editor.h"
#include "source.h"
#include "numbers.h"
#include "recording.h"
#include "serve.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace serve {

namespace {

using json = nlohmann::json;

/* Deeper than any body the page sends, far shallower than a stack. */
constexpr int max_depth = 16;

// Every non-asset answer is built here. It carries "no-store" because the state, picture and
// recording change between requests. Callers add further headers to what it returns.
Response answer(int status, const std::string& content_type, std::string body)
{
    Response response;
    response.status = status;
    response.content_type = content_type;
    response.body = std::move(body);
    response.headers.push_back({ "Cache-Control", "no-store" });
    return response;
}

// The message may repeat bytes the client sent, such as a path, that are not valid UTF-8. The
// replace handler substitutes them, where the default one would throw while the refusal is being
// written.
Response error(int status, const std::string& message)
{
    return answer(status, "application/json",
                  json{ { "error", message } }.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

// The state is read here, after the caller's change has returned, so a POST must make its change
// before calling this.
Response state_answer(Live& live)
{
    return answer(200, "application/json", state_json(live.state()) + "\n");
}

// Strips spaces and tabs only. Once a first non-blank is found, find_last_not_of must find one
// too, so the length cannot wrap.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Accepts a Host value in one of two ways: it equals a listed name, port included and case
// ignored, or, when listening on all addresses, it is a literal address followed by this port. Any
// other name is refused even if it resolves to this machine.
bool known_host(const Site& site, const std::string& host)
{
    const std::string asked = hosttext::lower(host);
    for (const std::string& name : site.hosts)
        if (asked == hosttext::lower(name))
            return true;
    if (!site.any_address)
        return false;
    const std::string suffix = ":" + std::to_string(site.port);
    // A host that is nothing but the port suffix is refused here, and the length test also keeps
    // the subtraction in compare from wrapping below zero.
    if (asked.size() <= suffix.size() ||
        asked.compare(asked.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string address = asked.substr(0, asked.size() - suffix.size());
    // The size must exceed 2, so a bare "[]" is not unwrapped into an empty address.
    const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    if (bracketed)
        address = address.substr(1, address.size() - 2);
    bool loopback = false;
    // Brackets must be present exactly when the address has colons. With port 8080, "[::1]:8080"
    // is unwrapped to "::1" and can pass, while "::1:8080" leaves "::1" without brackets and is
    // refused.
    return read_address(address, loopback) && bracketed == (address.find(':') != std::string::npos);
}

/* The deepest nesting of arrays and objects, outside strings; stops counting past `max_depth`. */
int depth(const std::string& body)
{
    // Works on the raw text, so a body nested too deeply is refused before a tree is built from
    // it. For {"a":[1,"]["]} the result is 2, as the brackets inside the string do not count.
    int now = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++now);
            // Returning at the first level past the limit gives 17, which is enough for
            // read_body's comparison and leaves the rest of the body unscanned.
            if (deepest > max_depth)
                return deepest;
        } else if ((c == ']' || c == '}') && now > 0) {
            // A closing bracket with nothing open is ignored. Letting the count go negative would
            // hide the same number of later openings; the malformed text itself is left for the
            // parser to reject.
            --now;
        }
    }
    return deepest;
}

/* The body as a JSON object, or the answer that says why it is not one. */
bool read_body(const Request& request, json& body, Response& refused)
{
    // Parameters after ';' are dropped before comparing, so "Application/JSON ; charset=utf-8"
    // becomes "application/json". Without a ';' find gives npos and the whole value is kept.
    const std::string type =
        hosttext::lower(trimmed(request.content_type.substr(0, request.content_type.find(';'))));
    if (type != "application/json") {
        refused = error(415, "a change is a JSON object sent with Content-Type application/json");
        return false;
    }
    // The size is checked before the depth scan and the parse, so neither runs over a body longer
    // than max_body.
    if (request.body.size() > max_body) {
        refused = error(413, "the body is larger than " + std::to_string(max_body) + " bytes");
        return false;
    }
    if (depth(request.body) > max_depth) {
        refused = error(400, "bad JSON: nested deeper than " + std::to_string(max_depth) + " levels");
        return false;
    }
    // The parser also throws on text that is not valid UTF-8 and on a number too large for a
    // double, so both end as a 400, and strings taken from the parsed body are valid UTF-8.
    try {
        body = json::parse(request.body);
    } catch (const json::exception& e) {
        refused = error(400, std::string("bad JSON: ") + e.what());
        return false;
    }
    // The handlers look fields up by name, and indexing an array or a plain value with a name
    // would throw.
    if (!body.is_object()) {
        refused = error(400, "bad JSON: the body must be an object");
        return false;
    }
    return true;
}

/* Every field of `body` is one of `known`, each a name of the route's own. */
bool only_fields(const json& body, std::initializer_list<const char*> known, Response& refused)
{
    // Refusing unknown names means a misspelt optional field, such as "tick" for "ticks", gives an
    // error and not a silent default.
    for (const auto& [key, value] : body.items()) {
        bool found = false;
        for (const char* name : known)
            found = found || key == name;
        if (!found) {
            refused = error(400, "unknown field \"" + key + "\"");
            return false;
        }
    }
    return true;
}

/* A number given as a JSON number, or as text the way a scenario writes it ("45.7", "1e+300", "-inf");
 * "nan" in any spelling is not a number, and a text begins with its number, not a blank. */
bool read_value(const json& value, double& out)
{
    // A JSON number is taken as it is. JSON has no literal for infinity, so "inf" and "-inf" can
    // only arrive through the text branch below.
    if (value.is_number()) {
        out = value.get<double>();
        return true;
    }
    if (!value.is_string())
        return false;
    const std::string text = value.get<std::string>();
    /* No value a person types is longer; a longer text is refused unread. */
    constexpr size_t longest = 64;
    // The tests run left to right: the text must be known non-empty before its first character is
    // read, and the NaN test looks at `out` only after the reader has succeeded.
    return text.size() <= longest && !text.empty() && text[0] != ' ' && text[0] != '\t' &&
           hosttext::read_value(text, out) == hosttext::Read::ok && !std::isnan(out);
}

Response get_state(const Request&, Live& live)
{
    return state_answer(live);
}

/* A change the panel's thread did not get done within the wait: the server is busy, not the request wrong. */
Response refusal(const std::string& message)
{
    // rfind from position 0 is a prefix test. A busy message from the live panel must therefore
    // keep starting with busy_text, or it is answered as a 400, as though the request were at
    // fault.
    return error(message.rfind(busy_text, 0) == 0 ? 503 : 400, message);
}

/* The value of a query field, or null where the query has none of that name. */
const std::string* query_field(const Request& request, const char* name)
{
    // The first match wins, so "scale=2&scale=3" gives 2. The pointer refers into the request and
    // is valid only as long as the request is.
    for (const auto& [key, value] : request.query)
        if (key == name)
            return &value;
    return nullptr;
}

Response get_picture(const Request& request, Live& live)
{
    int scale = default_zoom;
    // Without a "scale" field the default zoom stands. A field that is present but unreadable or
    // out of range is refused, not replaced by the default.
    if (const std::string* asked = query_field(request, "scale");
        asked && hosttext::read_whole(*asked, 1, max_zoom, scale) != hosttext::Read::ok)
        return error(400, "the zoom is a whole number from 1 to " + std::to_string(max_zoom));
    uint64_t version = 0;
    std::string message;
    const std::shared_ptr<const std::vector<uint8_t>> png = live.picture_at(scale, version, message);
    // The scale has already been checked, so a missing picture is reported as the server's
    // failure, with the panel's own message when there is one.
    if (!png)
        return error(500, "the panel cannot be drawn at " + std::to_string(scale) + "x" +
                              (message.empty() ? "" : ": " + message));
    Response response = answer(200, "image/png", std::string(png->begin(), png->end()));
    response.headers.push_back({ "X-Picture-Version", std::to_string(version) });
    return response;
}

// This only opens the stream: the body is empty, and `events` marks the connection for the updates
// to follow. HEAD reaches this handler too through route(), and leaves the flag off so that it
// gets headers without a stream.
Response get_events(const Request& request, Live&)
{
    Response response = answer(200, "text/event-stream", "");
    response.events = request.method == "GET";
    return response;
}

// A recording that cannot be had is a 503 whatever the message says, as this GET carries nothing
// from the client that could be wrong.
Response get_recording(const Request&, Live& live)
{
    std::string text, message;
    if (!live.recording(text, message))
        return error(503, message);
    Response response = answer(200, "text/plain; charset=utf-8", std::move(text));
    /* No name of its own: the page names the file after the panel and the time where it is. */
    response.headers.push_back({ "Content-Disposition", "attachment" });
    return response;
}

Response post_set(const Request& request, Live& live)
{
    json body;
    Response refused;
    // Both checks fill `refused` when they fail, and the || stops at the first failure, so
    // only_fields never sees a body that is not an object. The other POST handlers begin the same
    // way.
    if (!read_body(request, body, refused) || !only_fields(body, { "name", "value" }, refused))
        return refused;
    if (!body.contains("name") || !body["name"].is_string())
        return error(400, "set needs \"name\", a variable's name");
    double value = 0;
    if (!body.contains("value"))
        return error(400, "set needs \"value\", a number or a text such as \"45.7\", \"inf\", \"-inf\"");
    if (!read_value(body["value"], value))
        return error(400, "the value " + body["value"].dump(-1, ' ', false, json::error_handler_t::replace) +
                              " is not a number: type one such as 45.7, -30.5, 1e+300, inf or -inf");
    std::string message;
    if (!live.set_variable(body["name"].get<std::string>(), value, message))
        return refusal(message);
    return state_answer(live);
}

Response post_click(const Request& request, Live& live)
{
    json body;
    Response refused;
    if (!read_body(request, body, refused) || !only_fields(body, { "x", "y" }, refused))
        return refused;
    // Only the presence and type of the coordinates are checked here; whether the point is
    // acceptable is for live.click to decide.
    if (!body.contains("x") || !body.contains("y") || !body["x"].is_number() || !body["y"].is_number())
        return error(400, "click needs \"x\" and \"y\", a point of the panel in its design units");
    std::string message;
    if (!live.click(body["x"].get<double>(), body["y"].get<double>(), message))
        return refusal(message);
    return state_answer(live);
}

Response post_clock(const Request& request, Live& live)
{
    json body;
    Response refused;
    if (!read_body(request, body, refused) || !only_fields(body, { "time", "speed" }, refused))
        return refused;
    // -1 stands for a field that was not sent, and is passed on as such: {"speed": 10} calls
    // set_clock with -1 and 10.
    int seconds = -1, speed = -1;
    if (body.contains("time") &&
        (!body["time"].is_string() || !read_time_of_day(body["time"].get<std::string>(), seconds)))
        return error(400, "a time of day is written H:MM:SS, from 0:00:00 to 23:59:59");
    if (body.contains("speed")) {
        if (!body["speed"].is_number_integer())
            return error(400, "\"speed\" is 0 (standing still), 1, 10 or 60");
        const long long asked = body["speed"].get<long long>();
        // Values outside 0 to 1000 all become 1001. This keeps a huge number from wrapping in the
        // conversion to int, and keeps a sent -1 from looking like a missing speed. Which of the
        // remaining speeds are allowed is left to set_clock.
        speed = asked >= 0 && asked <= 1000 ? int(asked) : 1001;
    }
    // Reached with both still -1 when the body is an empty object, which would otherwise count as
    // a change that changes nothing.
    if (seconds < 0 && speed < 0)
        return error(400, "clock needs \"time\", \"speed\" or both");
    std::string message;
    if (!live.set_clock(seconds, speed, message))
        return refusal(message);
    return state_answer(live);
}

Response post_pause(const Request& request, Live& live)
{
    json body;
    Response refused;
    if (!read_body(request, body, refused) || !only_fields(body, { "paused" }, refused))
        return refused;
    // The request names the state it wants and does not toggle, so sending it twice asks for the
    // same thing.
    if (!body.contains("paused") || !body["paused"].is_boolean())
        return error(400, "pause needs \"paused\", true or false");
    std::string message;
    if (!live.pause(body["paused"].get<bool>(), message))
        return refusal(message);
    return state_answer(live);
}

/* How long one request runs ticks for: well within the time a request is waited for. */
constexpr std::chrono::milliseconds longest_run(2000);

/* The most ticks one step runs: over a day of the clock at 10 times real time. */
constexpr long long most_steps = 1000000;

/* One tick, {"ticks": N} of them, or {"until": "H:MM:SS"}, the ticks until the clock reads it. */
Response post_step(const Request& request, Live& live)
{
    json body;
    Response refused;
    if (!read_body(request, body, refused) || !only_fields(body, { "ticks", "until" }, refused))
        return refused;
    // An empty object means one tick. `until` stays at -1 unless a time is sent, and that is how
    // the code below tells the two kinds of run apart.
    long long count = 1;
    int until = -1;
    if (body.contains("ticks")) {
        // An unsigned number too large for long long converts to a negative one, which the lower
        // bound refuses.
        if (!body["ticks"].is_number_integer() || body["ticks"].get<long long>() < 1 ||
            body["ticks"].get<long long>() > most_steps)
            return error(400, "the count of ticks is a whole number from 1 to " + std::to_string(most_steps));
        count = body["ticks"].get<long long>();
    }
    if (body.contains("until")) {
        if (body.contains("ticks"))
            return error(400, "step takes a count of ticks or a time of day to run to, not both");
        if (!body["until"].is_string() || !read_time_of_day(body["until"].get<std::string>(), until))
            return error(400, "a time of day is written H:MM:SS, from 0:00:00 to 23:59:59");
        // With a time to run to, the count is 0, which also keeps the request off the single-tick
        // path below.
        count = 0;
    }
    std::string message;
    // One tick, asked for by default or as {"ticks": 1}, goes through live.step and is answered
    // with the plain state, so a client finds no "run" member in that answer.
    if (count == 1 && until < 0) {
        if (!live.step(message))
            return refusal(message);
        return state_answer(live);
    }
    Live::TickRun run;
    // longest_run bounds the call, so a long run may come back partly done. The answer is still
    // 200, and "done" is what tells the client whether ticks remain.
    if (!live.run_ticks(uint64_t(count), until, longest_run, run, message))
        return refusal(message);
    /* The state, and how far this part of the run went: the page asks for the rest. */
    std::string text = state_json(live.state());
    // Splices the member in before the closing brace: {"a":1} becomes
    // {"a":1,"run":{"ticks":5,"done":false}}. This relies on state_json ending in '}' with no
    // newline after it, and on its object not being empty, since the text added starts with a
    // comma.
    text.insert(text.size() - 1, ",\"run\":" + json{ { "ticks", run.ran }, { "done", run.done } }.dump());
    return answer(200, "application/json", text + "\n");
}

/* Longer notes are cut: a mark is a line of the file, not a document. */
constexpr size_t longest_note = 200;

/* {"action": "start" | "stop" | "clear" | "mark"}, a mark with an optional "note". */
Response post_recording(const Request& request, Live& live)
{
    json body;
    Response refused;
    if (!read_body(request, body, refused) || !only_fields(body, { "action", "note" }, refused))
        return refused;
    const struct {
        const char* name;
        Live::Record action;
    } actions[] = {
        { .name = "start", .action = Live::Record::start },
        { .name = "stop", .action = Live::Record::stop },
        { .name = "clear", .action = Live::Record::clear },
        { .name = "mark", .action = Live::Record::mark },
    };
    // A missing action, one that is not a string and an unknown name all leave `found` at the end,
    // so one message covers the three.
    const auto found = std::find_if(std::begin(actions), std::end(actions), [&](const auto& known) {
        return body.contains("action") && body["action"].is_string() && body["action"] == known.name;
    });
    if (found == std::end(actions))
        return error(400, "the recording can start, stop, clear or mark");
    // A note sent with another action is refused even when it is empty, as the test is on the
    // field being there.
    if (body.contains("note") && (!body["note"].is_string() || found->action != Live::Record::mark))
        return error(400, "a note is a text, and only a mark has one");
    std::string note = body.contains("note") ? body["note"].get<std::string>() : "";
    if (note.size() > longest_note) {
        size_t cut = longest_note;
        // note[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
        // moves back, so no character is split: a two-byte character at bytes 199 and 200 moves
        // the cut from 200 to 199 and is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(note[cut]) & 0xc0) == 0x80)
            --cut;
        note.resize(cut);
    }
    std::string message;
    if (!live.record(found->action, note, message))
        return refusal(message);
    return state_answer(live);
}

/*
 * The gauges' boxes and whether each is on the panel, as the panel editor (in the server's process)
 * asks for them: [{"name", "x", "y", "width", "height", "shown"}]. The server answers /edit/ paths
 * itself, so this reaches the panel only from the editor.
 */
Response post_arrange(const Request& request, Live& live)
{
    json body;
    Response refused;
    if (!read_body(request, body, refused) || !only_fields(body, { "gauges" }, refused))
        return refused;
    if (!body.contains("gauges") || !body["gauges"].is_array())
        return error(400, "arrange needs \"gauges\", a list of the gauges' boxes");
    // The whole list is read and checked before live.arrange is called, so one bad entry refuses
    // the request without moving the gauges listed before it.
    std::vector<Arranged> gauges;
    for (const json& gauge : body["gauges"]) {
        Arranged arranged;
        if (!gauge.is_object() || !gauge.contains("name") || !gauge["name"].is_string() ||
            !gauge.contains("shown") || !gauge["shown"].is_boolean())
            return error(400, "a gauge is arranged by its \"name\", its box and \"shown\"");
        arranged.name = gauge["name"].get<std::string>();
        arranged.shown = gauge["shown"].get<bool>();
        // `sides` and `names` are matched by index, so their order must change together. The
        // pointers refer into this turn's `arranged`, which is moved into the list only after the
        // four values are written.
        double* sides[] = { &arranged.box.x, &arranged.box.y, &arranged.box.width, &arranged.box.height };
        const char* names[] = { "x", "y", "width", "height" };
        for (size_t i = 0; i < 4; ++i) {
            if (!gauge.contains(names[i]) || !gauge[names[i]].is_number() ||
                !std::isfinite(gauge[names[i]].get<double>()))
                return error(400, std::string("a gauge's box needs \"") + names[i] + "\", a number");
            *sides[i] = gauge[names[i]].get<double>();
        }
        gauges.push_back(std::move(arranged));
    }
    std::string message;
    if (!live.arrange(std::move(gauges), message))
        return refusal(message);
    return state_answer(live);
}

// One row of the table: a path, the single method it takes, and its handler. HEAD needs no row,
// since route() sends it to the GET handler.
struct Route {
    const char* method;
    const char* path;
    Response (*handler)(const Request&, Live&);
};

// route() decides on the first row whose path matches, so each path may appear once. A second row
// giving the same path another method would never be reached, and its requests would get a 405.
const Route routes[] = {
    { .method = "GET", .path = "/state", .handler = get_state },
    { .method = "GET", .path = "/panel.png", .handler = get_picture },
    { .method = "GET", .path = "/events", .handler = get_events },
    { .method = "GET", .path = "/recording.panel", .handler = get_recording },
    { .method = "POST", .path = "/set", .handler = post_set },
    { .method = "POST", .path = "/click", .handler = post_click },
    { .method = "POST", .path = "/clock", .handler = post_clock },
    { .method = "POST", .path = "/pause", .handler = post_pause },
    { .method = "POST", .path = "/step", .handler = post_step },
    { .method = "POST", .path = "/recording", .handler = post_recording },
    { .method = "POST", .path = "/edit/arrange", .handler = post_arrange },
};

// Assets skip answer() because their caching differs: "no-cache" lets the browser keep a copy but
// makes it check with the server before using it again.
Response asset_answer(const Asset& asset)
{
    Response response;
    response.content_type = asset.type;
    response.body.assign(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
    response.headers.push_back({ "Cache-Control", "no-cache" });
    // Under this policy inline scripts and inline styles do not run or apply, so the page's code
    // and styling must come from files of this server. Only images may also come from data: URLs.
    response.headers.push_back({ "Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data:; connect-src 'self'; "
                                 "frame-ancestors 'none'; form-action 'none'" });
    return response;
}

} // namespace

// Assets are looked up before the routes, so an asset with the same path as a route would hide it.
// A known path asked for with the wrong method gives 405, and an unknown path 404.
Response route(const Request& request, Live& live)
{
    const bool read = request.method == "GET" || request.method == "HEAD";
    for (const Asset& asset : assets())
        if (request.path == asset.path)
            return read ? asset_answer(asset) : error(405, "only GET reads " + request.path);
    for (const Route& route : routes) {
        if (request.path != route.path)
            continue;
        if (request.method == route.method || (read && std::string(route.method) == "GET"))
            return route.handler(request, live);
        Response refused = error(405, request.path + " takes " + route.method + " only");
        // A 405 from the table names the method that would work in Allow, as HTTP asks.
        refused.headers.push_back({ "Allow", route.method });
        return refused;
    }
    return error(404, "nothing here: the page is at /");
}

Site site_for(const std::string& listen, int port)
{
    const std::string suffix = ":" + std::to_string(port);
    Site site;
    site.port = port;
    site.any_address = listen == "0.0.0.0" || listen == "::" || listen == "0:0:0:0:0:0:0:0";
    // A wildcard address is not a name a client would ask for, so it is left out and known_host()
    // checks literal addresses instead. An address with colons is bracketed, as it is in a Host
    // header.
    if (!site.any_address)
        site.hosts.push_back((listen.find(':') != std::string::npos ? "[" + listen + "]" : listen) + suffix);
    // The search keeps a loopback name that is already there as the listening address from being
    // listed twice.
    for (const char* loopback : { "127.0.0.1", "localhost", "[::1]" })
        if (std::find(site.hosts.begin(), site.hosts.end(), loopback + suffix) == site.hosts.end())
            site.hosts.push_back(loopback + suffix);
    return site;
}

// Must pass before the request is acted on. The Host is checked first; then the Origin, if there
// is one, must name this server as well, so another site's page cannot make changes through a
// visitor's browser.
bool admitted(const Request& request, const Site& site, Response& refused)
{
    if (!known_host(site, request.host)) {
        refused =
            error(403, "this server answers only to " + site.hosts.front() +
                           (site.any_address ? ", its other names on this machine and IP addresses with :" +
                                                   std::to_string(site.port)
                                             : " and its other names on this machine") +
                           ", not to " + panel::quote(request.host));
        return false;
    }
    if (!request.origin.empty() &&
        !known_host(site, request.origin.substr(0, 7) == "http://" ? request.origin.substr(7) : "")) {
        refused = error(403, "requests from pages of other sites are refused");
        return false;
    }
    return true;
}

// handle() applies these to refusals as well as answers. plain_answer and error_answer do not add
// them, so code that builds a response with those has to call this itself.
void add_common_headers(Response& response)
{
    response.headers.push_back({ "X-Content-Type-Options", "nosniff" });
    response.headers.push_back({ "Referrer-Policy", "no-referrer" });
}

// When admitted() refuses, `response` already holds the 403 and neither the routes nor the editor
// are reached. The /edit/ prefix is tested first, so those paths go to edit_answer and not to the
// table, and `editor` is passed on even when it is null.
Response handle(const Request& request, Live& live, const Site& site, Editor* editor)
{
    Response response;
    if (admitted(request, site, response)) {
        LocalSource source(live);
        response = request.path.rfind("/edit/", 0) == 0 ? edit_answer(request, editor, source)
                                                        : route(request, live);
    }
    add_common_headers(response);
    return response;
}

// Made on the first call and kept for the life of the process; the static's initialization is safe
// when several threads arrive together. Start time and a random number together make it differ
// between runs, so a changed "server" in the state means another process is answering.
const std::string& server_identity()
{
    static const std::string identity = [] {
        std::random_device random;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        char text[64];
        std::snprintf(text, sizeof text, "%llx-%08x",
                      static_cast<unsigned long long>(
                          std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                      unsigned(random()));
        return std::string(text);
    }();
    return identity;
}

// Gives code outside this file the same answer, "no-store" included, that the handlers here use.
Response plain_answer(int status, const std::string& content_type, std::string body)
{
    return answer(status, content_type, std::move(body));
}

Response error_answer(int status, const std::string& message)
{
    return error(status, message);
}

// Runs the checks a POST handler here would make on the body and drops the parsed result; only the
// verdict and the refusal go back to the caller.
bool change_body(const Request& request, Response& refused)
{
    json body;
    return read_body(request, body, refused);
}

// The text is one line ending in '}'. event_text needs it to fit a single "data:" line, and
// post_step inserts before the last brace, so indenting it or adding a newline here would break
// both.
std::string state_json(const State& state)
{
    const auto box_json = [](const panel::Box& box) {
        return json{ { "x", box.x }, { "y", box.y }, { "width", box.width }, { "height", box.height } };
    };
    json gauges = json::array();
    for (const GaugeState& gauge : state.gauges) {
        // Made an array explicitly, so a gauge without text boxes gives [] and not null. The other
        // lists below start the same way.
        json text_boxes = json::array();
        for (const panel::Box& box : gauge.text_boxes)
            text_boxes.push_back(box_json(box));
        gauges.push_back({ { "name", gauge.name },
                           { "texts", gauge.texts },
                           { "box", box_json(gauge.box) },
                           { "face", { { "width", gauge.face_width }, { "height", gauge.face_height } } },
                           { "text_boxes", text_boxes } });
    }
    json controls = json::array();
    // values[i] belongs to controls[i]: the two lists must have the same length and order, or a
    // control would show another one's value.
    for (size_t i = 0; i < state.controls.size(); ++i) {
        const panel::Variable& control = *state.controls[i];
        json entry = { { "name", control.name },       { "label", control.label },
                       { "unit", control.unit },       { "kind", panel::control_name(control.control) },
                       { "min", control.min },         { "max", control.max },
                       { "default", control.initial }, { "value", scenario_value(state.values[i]) } };
        // Only sliders carry "step", so a reader of the state must not expect it on other kinds of
        // control.
        if (control.control == panel::ControlKind::slider)
            entry["step"] = control.step;
        controls.push_back(std::move(entry));
    }
    json cursors = json::array();
    for (const panel::CursorBox& cursor : state.cursors)
        cursors.push_back({ { "x", cursor.box.x },
                            { "y", cursor.box.y },
                            { "width", cursor.box.width },
                            { "height", cursor.box.height },
                            { "cursor", cursor.cursor == CURSOR_HAND ? "hand" : "other" } });
    json reloads = json::array();
    for (const ReloadNote& note : state.reloads)
        reloads.push_back({ { "gauge", note.gauge }, { "at", note.at }, { "error", note.error } });
    const json out = {
        { "server", server_identity() },
        { "changes", state.changes },
        { "picture", state.picture },
        { "ticks", state.ticks },
        { "tick_rate", state.tick_rate },
        { "paused", state.paused },
        { "clock",
          { { "shown", state.clock_shown },
            { "time", time_of_day(state.clock_seconds) },
            { "speed", state.clock_speed },
            { "speeds", clock_speeds } } },
        { "gauges", gauges },
        { "controls", controls },
        { "cursors", cursors },
        { "map",
          { { "origin_x", state.map.origin_x },
            { "origin_y", state.map.origin_y },
            { "pixels_per_unit", state.map.pixels_per_unit },
            { "width", state.map.width },
            { "height", state.map.height } } },
        { "recording",
          { { "lines", state.recorded_lines },
            { "full", state.recording_full },
            { "checks", state.recording_checks },
            { "marks", state.recording_marks } } },
        { "name", state.name },
        { "reloads", reloads },
    };
    // Names, texts and error messages may hold bytes that are not valid UTF-8; they are replaced
    // so that one odd string cannot make the whole state fail.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Null gives a line starting with a colon, which event-stream clients ignore, so it keeps the
// connection busy without raising an event. The blank line at the end is what completes a message;
// without it the browser would go on waiting.
std::string event_text(const State* state)
{
    if (!state)
        return ": quiet\n\n";
    return "event: state\ndata: " + state_json(*state) + "\n\n";
}

} // namespace serve
