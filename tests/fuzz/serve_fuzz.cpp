/*
 * The live panel's request handler fuzzed, without sockets: an input is a request as text (a
 * line "METHOD PATH", header lines, a blank line, the body), handed to `handle` with the live
 * panel of the four real modules. Whatever the request, the answer keeps the server's rules:
 *
 *   - a Host that is not the server's own is refused (403), before anything else is looked at;
 *   - a change is refused unless it is a POST of a JSON object of at most 64 KiB (413, 415, 400);
 *   - every refusal is a JSON object with an "error" text; every change answers with the state;
 *   - only the built-in assets and the handler's own answers are ever sent: the picture is a PNG,
 *     nothing else carries an asset's bytes, and no answer is a 500.
 *
 * The panel and its modules are set up once and stay (an unload would take the fuzzer's coverage
 * counters with it), so the state carries from one input to the next; the live panel is made anew
 * when its recording grows long, to keep each input's cost small.
 */
#include "fuzz_support.h"
#include "assets.h"
#include "handler.h"
#include "serve.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {
const char harness_name[] = "serve_fuzz";
}

namespace {

using fuzz::fail;
using fuzz::modules_dir;

constexpr int port = 8018;
constexpr size_t max_recorded_lines = 2000;

/* The host is made first, so that it outlives the panel, which kills its gauges through it at exit. */
panel::Panel& the_panel()
{
    panel::Host::instance();
    static panel::Panel panel;
    return panel;
}

std::vector<std::string>& setup_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

std::unique_ptr<serve::Live>& the_live()
{
    static std::unique_ptr<serve::Live> live;
    return live;
}

/* The request the text spells; a header line without a colon is left out. */
serve::Request read_request(const std::string& text)
{
    serve::Request request;
    size_t at = text.find('\n');
    const std::string first = text.substr(0, at);
    const size_t space = first.find(' ');
    request.method = first.substr(0, space);
    request.path = space == std::string::npos ? "" : first.substr(space + 1);
    while (at != std::string::npos) {
        const size_t next = text.find('\n', at + 1);
        const std::string line =
            text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
        if (line.empty())
            break;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "Host")
            request.host = value;
        else if (name == "Origin")
            request.origin = value;
        else if (name == "Content-Type")
            request.content_type = value;
    }
    if (at != std::string::npos)
        request.body = text.substr(at + 1);
    return request;
}

bool is_asset(const std::string& path)
{
    for (const serve::Asset& asset : serve::assets())
        if (path == asset.path)
            return true;
    return false;
}

void check(const serve::Request& request, const serve::Response& answer, const serve::Site& site)
{
    bool own_host = false;
    for (const std::string& host : site.hosts)
        own_host = own_host || hosttext::lower(host) == hosttext::lower(request.host);
    if (!own_host && answer.status != 403)
        fail("a foreign Host got an answer", request.host);
    if (answer.status == 500)
        fail("the handler failed", answer.body);
    if (answer.events != (answer.status == 200 && request.method == "GET" && request.path == "/events"))
        fail("an event stream opened for another request", request.method + " " + request.path);
    if (answer.status >= 400) {
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("error") || !body["error"].is_string())
            fail("a refusal without an error text", answer.body);
        return;
    }
    if (answer.status != 200)
        fail("an answer of status " + std::to_string(answer.status), answer.body);
    if (request.method == "POST") {
        if (request.body.size() > serve::max_body)
            fail("a body over the limit was taken", std::to_string(request.body.size()));
        const nlohmann::json state = nlohmann::json::parse(answer.body, nullptr, false);
        if (state.is_discarded() || !state.contains("gauges"))
            fail("a change did not answer with the state", answer.body);
    } else if (request.path == "/panel.png") {
        if (answer.body.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
            fail("the picture is no PNG", answer.body.substr(0, 16));
    } else if (!is_asset(request.path) && answer.content_type.rfind("text/html", 0) == 0) {
        fail("a page was sent for a path that has none", request.path);
    }
}

} // namespace

/* The renderer's fontconfig keeps what it allocates while reading its configuration to the end. */
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string error;
    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    if (!serve::every_gauge(modules_dir(), scenario, errors))
        fail("the gauges are not all there", errors.front());
    /*
     * The fuzzer keeps the coverage counters of every library it has seen loaded. set_up learns
     * what each gauge reads by loading its module and unloading it again, which would leave those
     * counters dangling; held loaded here for the whole process, the modules are never unloaded.
     */
    static auto* held = new std::vector<std::unique_ptr<panel::Module>>;
    for (const gaugehost::Command& command : scenario.commands) {
        std::unique_ptr<panel::Module> module = panel::Host::instance().load(command.module, error);
        if (!module)
            fail("a gauge does not load", error);
        held->push_back(std::move(module));
    }
    if (!serve::set_up(scenario, the_panel(), setup_lines(), error))
        fail("the gauges do not load", error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<serve::Live>& live = the_live();
    if (!live || live->state().recorded_lines > max_recorded_lines)
        live = std::make_unique<serve::Live>(the_panel(), setup_lines(), 18.2);
    static const serve::Site site = serve::site_for("127.0.0.1", port);
    const serve::Request request = read_request(std::string(reinterpret_cast<const char*>(data), size));
    check(request, serve::handle(request, *live, site), site);
    return 0;
}
