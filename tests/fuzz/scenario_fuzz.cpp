/*
 * The scenario reader fuzzed: any text, read as a scenario, gives either a checked scenario or one
 * message per bad line, "FILE:LINE: what is wrong" on a line of its own, which gaugehost prints
 * before it exits with status 2 (the first 20 of them, then "FILE: and N more errors"); never a
 * crash or a hang. A checked scenario, written back by the host's writer, reads as the same
 * commands.
 *
 * Every input is read against a folder of empty files named as the modules (made by the build), so
 * that `load` finds its module by the naming rule without reading a real one: the sanitized reader
 * reads a module file byte by byte, and four of them would cost a hundred times the rest. One input
 * in sixteen, chosen by a hash of its bytes, is read again against this build's real modules and,
 * if accepted, run (without its snapshots and expected pictures, which would write wherever the text says,
 * and only while its ticks stay few): the reader promised that every line can be carried out, so the run ends
 * with the closing "N passed, M failed" line and status 0 or 1, or with status 2 and a message.
 *
 * The real modules are loaded once more at start-up and stay loaded: a scenario loads and unloads
 * them, and an unload would take the coverage counters the fuzzer reads with it. Their state
 * therefore carries from one run to the next, which changes what a run shows but none of the rules
 * checked here.
 */
#include "fuzz_support.h"
#include "gauge_registry.h"
#include "scenario.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz {
const char harness_name[] = "scenario_fuzz";
}

namespace {

using fuzz::fail;
using fuzz::modules_dir;

const char file_name[] = "fuzz.panel";

/* Updates a run may make, over all its gauges: enough for every rule, few enough to stay fast. */
constexpr uint64_t max_gauge_updates = 4096;

const char* placeholder_dir()
{
    return VELMORA_FUZZ_PLACEHOLDER_DIR;
}

/* FNV-1a: which inputs are also run. */
uint32_t hash(const uint8_t* data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

/* The lines std::getline gives: one per newline, and one more for text after the last. */
size_t line_count(const std::string& text)
{
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

/* "FILE:LINE: what", LINE one of the text's lines, what not empty, all on one line. */
void check_message(const std::string& message, size_t lines)
{
    const std::string prefix = std::string(file_name) + ":";
    if (message.compare(0, prefix.size(), prefix) != 0)
        fail("a message does not start with the file name", message);
    size_t at = prefix.size();
    uint64_t line = 0;
    size_t digits = 0;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && digits < 12) {
        line = line * 10 + uint64_t(message[at++] - '0');
        ++digits;
    }
    if (digits == 0 || line < 1 || line > lines)
        fail("a message names no line of the text", message);
    if (message.compare(at, 2, ": ") != 0 || message.size() <= at + 2)
        fail("a message says nothing after its line", message);
    if (message.find('\n') != std::string::npos)
        fail("a message runs over more than one line", message);
}

void check_run(gaugehost::Scenario scenario)
{
    uint64_t updates = 0, gauges = 0, expects = 0;
    gaugehost::CommandList kept;
    for (const gaugehost::Command& command : scenario.commands) {
        switch (command.kind) {
        case gaugehost::CommandKind::snapshot:
        case gaugehost::CommandKind::expect_picture: continue;
        case gaugehost::CommandKind::load: ++gauges; break;
        case gaugehost::CommandKind::tick:
            updates += uint64_t(command.count) * command.repeat * gauges;
            break;
        case gaugehost::CommandKind::cycle: updates += uint64_t(command.repeat) * gauges; break;
        case gaugehost::CommandKind::expect: ++expects; break;
        default: break;
        }
        kept.push_back(command);
    }
    if (updates > max_gauge_updates)
        return;
    scenario.commands = std::move(kept);

    std::ostringstream out, err;
    const int status = gaugehost::run_scenario(scenario, {}, out, err);
    if (status == 2) {
        if (err.str().empty())
            fail("a run ended with status 2 and no message", out.str());
        return;
    }
    if (status != 0 && status != 1)
        fail("a run ended with status " + std::to_string(status), err.str());
    const std::string printed = out.str();
    const size_t last = printed.rfind('\n', printed.size() >= 2 ? printed.size() - 2 : 0);
    const std::string closing = printed.substr(last == std::string::npos ? 0 : last + 1);
    unsigned long long passed = 0, failed = 0;
    char end = 0;
    const int read = std::sscanf(closing.c_str(), "%llu passed, %llu failed%c", &passed, &failed, &end);
    if (read != 3 || end != '\n' || passed + failed != expects || (failed > 0) != (status == 1))
        fail("a run did not close with its count of expectations", closing);
}

/* Reads `text` against the modules in `dir`; the scenario when the reader accepts it. */
bool check_read(const std::string& text, const char* dir, gaugehost::Scenario& scenario)
{
    std::vector<std::string> messages;
    const bool read = gaugehost::read_scenario(file_name, text, dir, scenario, messages);
    const size_t lines = line_count(text);
    if (read != messages.empty())
        fail("the reader's answer and its messages disagree", read ? messages.front() : "no message");
    /* A panel file's own messages follow the line that counts them, each on a line of its own. */
    std::vector<std::string> errors;
    const std::string own = std::string(file_name) + ":";
    for (const std::string& message : messages) {
        const bool counted = !errors.empty() && errors.back().find("\" has ") != std::string::npos &&
                             (errors.back().ends_with(" error") || errors.back().ends_with(" errors"));
        if (message.rfind(own, 0) != 0 && counted) {
            if (message.empty() || message.find('\n') != std::string::npos)
                fail("a panel file's message is not one line", message);
            continue;
        }
        errors.push_back(message);
    }
    if (errors.size() > gaugehost::max_reported_errors + 1)
        fail("more messages than the reader reports", std::to_string(errors.size()));
    /* Past the messages it reports, the reader counts the other bad lines in one more. */
    if (errors.size() == gaugehost::max_reported_errors + 1) {
        const std::string count = errors.back();
        errors.pop_back();
        unsigned long long more = 0;
        const std::string format = std::string(file_name) + ": and %llu more";
        const int matched = std::sscanf(count.c_str(), format.c_str(), &more);
        const std::string expected =
            std::string(file_name) + ": and " + std::to_string(more) + " more error" + (more == 1 ? "" : "s");
        if (matched < 1 || more < 1 || more + gaugehost::max_reported_errors > lines || count != expected)
            fail("the count of the other bad lines is not one", count);
    }
    for (const std::string& message : errors)
        check_message(message, lines);
    if (!read)
        return false;
    int previous = 0;
    for (const gaugehost::Command& command : scenario.commands) {
        if (command.line <= previous || size_t(command.line) > lines)
            fail("a command carries a line out of order", std::to_string(command.line));
        previous = command.line;
    }
    return true;
}

/* The scenario as the host writes one: every command by the one writer, a run as its lines. */
std::string written(const gaugehost::Scenario& scenario)
{
    std::string text;
    for (const gaugehost::Command& command : scenario.commands)
        for (uint32_t i = 0; i < command.repeat; ++i)
            text += gaugehost::scenario_line(command) + "\n";
    return text;
}

/* What the reader took, written, reads back as the same commands, which write the same lines. */
void check_written(const gaugehost::Scenario& scenario, const char* dir)
{
    const std::string text = written(scenario);
    gaugehost::Scenario again;
    std::vector<std::string> errors;
    if (!gaugehost::read_scenario(file_name, text, dir, again, errors))
        fail("a scenario the host wrote is refused", errors.front() + "\n" + text);
    if (again.commands.size() != scenario.commands.size() || written(again) != text)
        fail("a scenario the host wrote reads back as other commands", text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const gauges::Registered& registered : gauges::registry) {
        if (!registered.shipped)
            continue;
        const std::string path = std::string(modules_dir()) + "/" + registered.module + ".so";
        if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            std::fprintf(stderr, "scenario_fuzz: %s not loaded, its scenarios fail to load: %s\n",
                         path.c_str(), dlerror());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    gaugehost::Scenario scenario;
    if (check_read(text, placeholder_dir(), scenario))
        check_written(scenario, placeholder_dir());
    if (hash(data, size) % 16 == 0 && check_read(text, modules_dir(), scenario))
        check_run(std::move(scenario));
    return 0;
}
