/*
 * The worker and the server's side of it. Messages on the pipes are frames: their length, a kind
 * byte, a request's number and a list of byte strings, so that bodies and pictures pass as they are.
 */
#include "worker.h"

#include "child.h"
#include "inspect.h"
#include "platform.h"
#include "process.h"
#include "panel_window.h"
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <ostream>

namespace serve {

namespace {

using json = nlohmann::json;

/* What a frame carries. The server sends init, request, start and stop; the worker ready, answer,
 * state, recording and, twice a second, that it is alive. */
enum Kind : char {
    init = 'I',
    request_kind = 'Q',
    start_kind = 'S',
    stop_kind = 'X',
    ready = 'R',
    answer_kind = 'A',
    state_kind = 'E',
    recording_kind = 'L',
    // Carries no parts and has no case of its own in read_output: its arrival alone renews
    // `last_word`, which supervise checks.
    alive_kind = 'H',
};

// One frame, taken apart. `id` pairs an answer with its request; the other kinds are sent with 0.
// What a part means depends only on its place in `parts`, so writer and reader of a kind must
// change together.
struct Message {
    char kind = 0;
    uint32_t id = 0;
    std::vector<std::string> parts;
};

/* No frame the panel makes comes near this: a picture at its largest is 64 megapixels encoded. */
constexpr uint32_t max_frame = uint32_t(1) << 30;

// Lowest byte first, on any machine: 300 is 0x012C and becomes the bytes 2C 01 00 00.
void put_number(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

// The reverse of put_number; the caller makes sure that four bytes are there. Each goes through
// uint8_t because a plain char of 0x80 or more may be negative and would spread ones over the
// higher bytes.
uint32_t get_number(const char* bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(bytes[i])) << (8 * i);
    return value;
}

// The length written first does not count its own four bytes. A message with the single part "ok"
// has a body of 1 + 4 + 4 + 4 + 2 = 15 bytes, and 19 go down the pipe.
std::string frame(const Message& message)
{
    std::string body;
    body += message.kind;
    put_number(body, message.id);
    put_number(body, uint32_t(message.parts.size()));
    for (const std::string& part : message.parts) {
        put_number(body, uint32_t(part.size()));
        body += part;
    }
    std::string out;
    put_number(out, uint32_t(body.size()));
    return out + body;
}

/* Frames read off a pipe. */
struct FrameReader {
    PipeEnd end;
    // Bytes read but not yet used. One read may bring the end of one frame and the start of the
    // next, so what is left over must stay here between calls.
    std::string bytes;

    // Reads until at least `wanted` bytes are held, often more. It may move the storage of
    // `bytes`, so no pointer into it may be kept across a call.
    bool fill(size_t wanted)
    {
        char chunk[1 << 16];
        while (bytes.size() < wanted) {
            const size_t got = read_pipe(end, chunk, sizeof chunk);
            if (got == 0)
                return false;
            bytes.append(chunk, got);
        }
        return true;
    }

    /* False at the end of the pipe or on a frame that is not one. */
    bool next(Message& message)
    {
        if (!fill(4))
            return false;
        const uint32_t size = get_number(bytes.data());
        // Nine bytes are the least a body can have: the kind, the id and the count of parts. The
        // upper limit is checked before the wait for the body, so a false length does not make the
        // reader collect gigabytes.
        if (size < 9 || size > max_frame || !fill(4 + size_t(size)))
            return false;
        const char* at = bytes.data() + 4;
        const char* end_of_frame = at + size;
        message.kind = at[0];
        message.id = get_number(at + 1);
        const uint32_t count = get_number(at + 5);
        at += 9;
        message.parts.clear();
        // `count` is not checked by itself: each part must fit in what is left of the frame, so
        // too large a count fails here once the bytes run out. The comparisons are made on the
        // remaining length, which cannot overflow as `at + length` could.
        for (uint32_t i = 0; i < count; ++i) {
            if (end_of_frame - at < 4)
                return false;
            const uint32_t length = get_number(at);
            at += 4;
            if (uint32_t(end_of_frame - at) < length)
                return false;
            message.parts.emplace_back(at, length);
            at += length;
        }
        // Only now, as `at` points into `bytes` until here. What follows is the start of the next
        // frame.
        bytes.erase(0, 4 + size_t(size));
        return true;
    }
};

// The order is the one read_request takes apart. The query travels as JSON, a=1&b=2 as
// [["a","1"],["b","2"]], which keeps repeated names and their order; bytes that are not UTF-8 are
// replaced there, as dump would otherwise throw. The body is a part of its own and passes
// unchanged.
std::vector<std::string> request_parts(const Request& request)
{
    return { request.method,
             request.path,
             request.host,
             request.origin,
             request.content_type,
             request.body,
             json(request.query).dump(-1, ' ', false, json::error_handler_t::replace) };
}

// Expects a fresh `request`, since the query's fields are appended. On false it may be half filled
// and is not to be used.
bool read_request(const Message& message, Request& request)
{
    if (message.parts.size() < 7)
        return false;
    // Parsed without exceptions: bad text gives a discarded value, which is not an array and so
    // fails the next test.
    const json query = json::parse(message.parts[6], nullptr, false);
    if (!query.is_array())
        return false;
    for (const json& field : query) {
        if (!field.is_array() || field.size() != 2 || !field[0].is_string() || !field[1].is_string())
            return false;
        request.query.push_back({ field[0].get<std::string>(), field[1].get<std::string>() });
    }
    request.method = message.parts[0];
    request.path = message.parts[1];
    request.host = message.parts[2];
    request.origin = message.parts[3];
    request.content_type = message.parts[4];
    request.body = message.parts[5];
    return true;
}

// Four fixed parts, then each header as two parts, its name and its value: a response with one
// header makes six.
std::vector<std::string> answer_parts(const Response& response)
{
    std::vector<std::string> parts = { std::to_string(response.status), response.content_type, response.body,
                                       response.events ? "1" : "0" };
    for (const auto& [name, value] : response.headers) {
        parts.push_back(name);
        parts.push_back(value);
    }
    return parts;
}

// Headers are read in pairs from the fifth part on; a last name without a value is dropped.
bool read_answer(const Message& message, Response& response)
{
    if (message.parts.size() < 4)
        return false;
    response.status = std::atoi(message.parts[0].c_str());
    response.content_type = message.parts[1];
    response.body = message.parts[2];
    response.events = message.parts[3] == "1";
    for (size_t i = 4; i + 1 < message.parts.size(); i += 2)
        response.headers.push_back({ message.parts[i], message.parts[i + 1] });
    return true;
}

// Every line gets its newline, the last one too, so that more lines can be appended to the text,
// as the session's are.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Undoes joined: "a\n\nb\n" gives "a", "" and "b", with no empty line after the last newline. A
// last line without a newline is kept as well.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

Response json_answer(int status, const std::string& message)
{
    Response response;
    response.status = status;
    response.content_type = "application/json";
    // The message may hold a gauge's name or other outside text, so dump replaces bytes that are
    // not UTF-8 instead of throwing.
    response.body = json{ { "error", message } }.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    response.headers.push_back({ "Cache-Control", "no-store" });
    return response;
}

/* ---- The worker ---- */

std::mutex& output_mutex()
{
    // Shared by the answering threads, the state thread, the watchdog and the recording's
    // callback: they write to one pipe, and a frame broken up by another could not be read.
    static std::mutex mutex;
    return mutex;
}

// The frame is built before the lock is taken, so that encoding a large answer does not keep the
// other threads from writing.
void send_out(const Message& message)
{
    const std::string bytes = frame(message);
    std::lock_guard<std::mutex> lock(output_mutex());
    /* The server gone, the worker has nobody to work for. */
    if (!write_pipe(own_output(), bytes.data(), bytes.size()))
        std::_Exit(0);
}

// Ends the process without unwinding or destructors, as another thread may still be inside a
// gauge's call. The "gaugehost: " put in front is what last_report looks for on the server's side.
[[noreturn]] void end_worker(const std::string& report)
{
    const std::string text = "gaugehost: " + report;
    std::fwrite(text.data(), 1, text.size(), stderr);
    // _Exit need not flush the streams, and the report is what names the fault.
    std::fflush(stderr);
    std::_Exit(3);
}

/* The requests, answered by a few threads, so that one waiting on a busy panel holds up no other. */
struct Answerers {
    Live& live;
    std::mutex mutex;
    std::condition_variable wanted;
    std::deque<Message> queue;
    std::vector<std::thread> threads;

    // Runs for as long as the process does. The lock covers only the queue, so the slow part,
    // route, runs in several threads at once; answers may therefore leave in another order than
    // the requests came, and the id pairs them again.
    void work()
    {
        while (true) {
            Message message;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wanted.wait(lock, [&] { return !queue.empty(); });
                message = std::move(queue.front());
                queue.pop_front();
            }
            Request request;
            // A request that cannot be read is answered too; without an answer the server's side
            // would wait out its whole limit.
            Response response = read_request(message, request)
                                    ? route(request, live)
                                    : json_answer(400, "the server sent a request the panel cannot read");
            send_out({ .kind = answer_kind, .id = message.id, .parts = answer_parts(response) });
        }
    }
};

} // namespace

// Sets the panel up from the init frame, says that it is ready or why not, then reads frames until
// told to stop or the pipe ends. It returns 2 only before any thread has been started here; after
// that it leaves through _Exit, because the detached threads use objects on this stack.
int run_worker()
{
    FrameReader in{ .end = own_input(), .bytes = {} };
    Message first;
    // The ninth part may be missing, and image flags are then on; the eight before it must be
    // there.
    if (!in.next(first) || first.kind != init || first.parts.size() < 8)
        return 2;
    const std::string& name = first.parts[0];
    const std::string& modules = first.parts[1];
    const double tick_rate = std::atof(first.parts[2].c_str());
    const std::string& text = first.parts[3];
    const std::vector<std::string> held = split_lines(first.parts[4]);
    const bool paused = first.parts[5] == "1";
    const int speed = std::atoi(first.parts[6].c_str());
    /* "first": watched, and the first worker says when it cannot watch; "again": watched quietly. */
    const std::string& watch = first.parts[7];
    /* "plain": --no-image-flags. */
    const bool image_flags = first.parts.size() < 9 || first.parts[8] != "plain";
    // The server takes a ready frame with a text in it as a refusal. The panel is then not
    // started, and the text becomes the reason given to the user.
    auto refuse = [](const std::string& error) {
        send_out({ .kind = ready, .id = 0, .parts = { error } });
        return 2;
    };

    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    if (!gaugehost::read_scenario(name, text, modules, scenario, errors))
        return refuse(joined(errors));
    /* What each gauge reads is learnt from its module before the panel loads it, as at the start. */
    auto left_off = [&](const std::string& gauge) {
        return std::find(held.begin(), held.end(), gauge) != held.end();
    };
    // A gauge held back is skipped here as well as in the replay, so its module is not opened for
    // it.
    auto learn = [&](const std::string& path, const std::string& gauge) {
        std::vector<uint32_t> tokens;
        std::string why;
        if (!path.empty() && !left_off(gauge) && gaugehost::variables_read(path, tokens, why))
            learn_reads(gauge, std::move(tokens));
    };
    for (const gaugehost::Command& command : scenario.commands) {
        if (command.kind == gaugehost::CommandKind::load)
            learn(command.module, command.gauge);
        else if (command.kind == gaugehost::CommandKind::panel)
            for (const gaugehost::ResolvedGauge& gauge : command.window->gauges)
                learn(gauge.path, gauge.gauge);
    }
    panel::Panel panel;
    panel.set_image_flags(image_flags);
    std::string error;
    if (!gaugehost::replay_scenario(scenario, panel, held, error))
        return refuse(error);
    // The live panel gets the same lines that were just replayed, including those recorded under
    // earlier workers.
    Live live(panel, split_lines(text), tick_rate);
    if (!live.drawable(error))
        return refuse("the panel cannot be drawn: " + error);
    std::string ignored;
    if (paused)
        live.pause(true, ignored);
    // -1 stands for no speed to carry over. Pause and speed are put back because they come from
    // the last state the page saw and not from the session's lines.
    if (speed >= 0 && reads_clock(panel))
        live.set_clock(-1, speed, ignored);
    // The first part is the count of ticks, the rest the new lines; read_output takes them apart
    // in that order.
    live.follow_recording([](std::vector<std::string> lines, uint64_t ticks) {
        lines.insert(lines.begin(), std::to_string(ticks));
        send_out({ .kind = recording_kind, .id = 0, .parts = std::move(lines) });
    });
    if (watch != "no" && !live.watch_modules(error) && watch == "first") {
        const std::string warning =
            "gaugehost serve: warning: a rebuilt module will not be reloaded: " + error + "\n";
        std::fwrite(warning.data(), 1, warning.size(), stderr);
        std::fflush(stderr);
    }
    live.limit_waits(live.budget());
    /* The first state before the word that the panel is up: the server knows the gauges before any
     * request can reach one, so a fault in the first names its gauge. */
    const State first_state = live.state();
    send_out({ .kind = state_kind, .id = 0, .parts = { state_json(first_state) } });
    send_out({ .kind = ready, .id = 0, .parts = { "" } });

    /* Each state the page is to see, as it is published. */
    std::thread states([&live, seen = first_state.changes]() mutable {
        while (true) {
            while (live.wait_change(seen, std::chrono::seconds(10)) == Live::Wait::quiet) {}
            const State state = live.state();
            seen = state.changes;
            send_out({ .kind = state_kind, .id = 0, .parts = { state_json(state) } });
        }
    });
    states.detach();
    /* A call that does not return, or a host operation that failed, ends the worker as a fault. */
    std::thread watchdog([&live] {
        // Ten rounds of 50 ms make the half second between signs of life. Because this thread is
        // apart from the panel's, a gauge stuck in a call is found by the hung_call test and
        // reported by name, while the server still hears from the worker.
        for (int round = 1;; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (round % 10 == 0)
                send_out({ .kind = alive_kind, .id = 0, .parts = {} });
            if (const std::string report = live.hung_call(worker_hang_limit); !report.empty())
                end_worker(report);
            if (const std::string failure = live.host_failure(); !failure.empty())
                end_worker(failure + "\n");
        }
    });
    watchdog.detach();
    // Lives on this stack while detached threads use it, so from here on the function must not
    // return.
    Answerers answerers{ .live = live, .mutex = {}, .wanted = {}, .queue = {}, .threads = {} };
    for (int i = 0; i < 8; ++i)
        answerers.threads.emplace_back(&Answerers::work, &answerers);
    for (std::thread& thread : answerers.threads)
        thread.detach();

    // Not `first` used again: `name`, `text` and `watch` are references into its parts.
    Message message;
    while (in.next(message)) {
        if (message.kind == request_kind) {
            std::lock_guard<std::mutex> lock(answerers.mutex);
            // Moving the message out is fine, as the next read sets every field anew.
            answerers.queue.push_back(std::move(message));
            answerers.wanted.notify_one();
        } else if (message.kind == start_kind) {
            live.tick_in_real_time();
        } else if (message.kind == stop_kind) {
            break;
        }
    }
    /* Nothing of module code runs at the end: a gauge in an endless call stays there. */
    std::fflush(stderr);
    // Requests still in the queue are left unanswered; the server's side answers them itself once
    // it sees the worker end.
    std::_Exit(0);
}

/* ---- The server's side ---- */

struct Workers::Run {
    Child child;
    std::mutex write_mutex;
    std::thread output_reader, error_reader;
    // Set by a refusal too: the panel is up only when this is true and `ready_error` is empty.
    bool ready = false;
    // Set when the standard output pipe ends. The error pipe may still hold the last lines of a
    // report, so whoever reads `errors` waits for `errors_ended` as well.
    bool ended = false;
    bool errors_ended = false;
    bool silent = false; /* ended by the server: it had not said anything for the silence limit */
    std::chrono::steady_clock::time_point last_word = std::chrono::steady_clock::now();
    std::string ready_error;
    std::string errors; /* the last of what it wrote on its standard error */
    // A request's place to wait. It is held by both the map and the waiting thread, so an answer
    // can be filled in from the reader or from `ended`.
    struct Pending {
        bool done = false;
        Response response;
    };
    std::map<uint32_t, std::shared_ptr<Pending>> pending;

    // Callers do not look at the result: that a worker is gone is learnt from the end of its
    // output pipe. The mutex of Workers may be held on entry, so it comes before `write_mutex` and
    // must not be taken inside.
    bool send(const Message& message)
    {
        const std::string bytes = frame(message);
        std::lock_guard<std::mutex> lock(write_mutex);
        return child.input != no_pipe && write_pipe(child.input, bytes.data(), bytes.size());
    }
    /*
     * After both pipes have ended: the readers joined, the process waited for, its pipes closed.
     * Says how the process ended.
     */
    std::string reap()
    {
        if (output_reader.joinable())
            output_reader.join();
        if (error_reader.joinable())
            error_reader.join();
        std::string how;
        wait_child(child, how);
        close_pipe(child.input);
        close_pipe(child.output);
        close_pipe(child.errors);
        return how;
    }
};

namespace {

// Only compared for equality, to see that a module file was written anew. The error_code forms do
// not throw, and a file whose size cannot be read gives -1.
int64_t file_stamp(const std::string& path)
{
    std::error_code failed;
    const auto time = std::filesystem::last_write_time(path, failed);
    const auto size = std::filesystem::file_size(path, failed);
    if (failed)
        return -1;
    return int64_t(time.time_since_epoch().count()) ^ int64_t(size << 1);
}

/* The gauge a report names: "velmora.x: fault in ..." gives velmora.x. */
std::string reported_gauge(const std::string& report)
{
    const size_t colon = report.find(": ");
    return colon == std::string::npos ? std::string() : report.substr(0, colon);
}

/* The fault's report among what the worker wrote last: the lines from its last "gaugehost: " on. */
std::string last_report(const std::string& errors)
{
    // The colon right after the name matters: warnings that begin "gaugehost serve: " are not
    // taken for a fault's report.
    const std::string program = "gaugehost: ";
    size_t at = errors.rfind("\n" + program);
    // A report either follows a newline, which the + 1 steps over, or begins the kept text. From
    // "x\ngaugehost: velmora.x: fault\n" the result is "velmora.x: fault".
    at = at == std::string::npos ? (errors.rfind(program, 0) == 0 ? 0 : std::string::npos) : at + 1;
    if (at == std::string::npos)
        return {};
    std::string report = errors.substr(at + program.size());
    while (!report.empty() && (report.back() == '\n' || report.back() == '\r'))
        report.pop_back();
    return report;
}

// Covers the whole start of a worker, the replay of the session included.
constexpr std::chrono::seconds ready_limit(60);
constexpr std::chrono::seconds answer_limit(5);
// How long a request, or a retry, waits for a worker that is up before it goes on without one.
constexpr std::chrono::seconds restart_wait(5);
/* A worker says it is alive twice a second; one silent this long is stuck outside a gauge's calls
 * (those it reports itself after worker_hang_limit) and is ended. */
constexpr std::chrono::seconds silence_limit(5);
/* What the server keeps of a worker's standard error, to find the report in. */
constexpr size_t kept_errors = 16 * 1024;

} // namespace

// The session starts as the scenario's own lines and grows by what the workers record, so that a
// new worker can replay all of it.
Workers::Workers(WorkerSetup setup, std::ostream& err) : setup_(std::move(setup)), err_(err)
{
    session_ = joined(setup_.lines);
}

Workers::~Workers()
{
    // Stop first: it sets the flag that lets the supervisor leave its loop, and finish joins that
    // thread.
    stop();
    finish();
}

// Called with the lock held, which is given up while it waits for the worker. Null means the
// process could not be started; otherwise the run may be up, refused or already ended, and the
// caller tells them apart by `ready`, `ready_error` and `ended`.
std::shared_ptr<Workers::Run> Workers::launch(std::unique_lock<std::mutex>& lock, std::string& error)
{
    auto run = std::make_shared<Run>();
    if (!start_child(setup_.program, worker_word, run->child, error))
        return nullptr;
    /* Its first state, sent as soon as it is up, is the page's. */
    run_ = run;
    // Each reader holds its own share of the run. Their first messages wait for the lock, which
    // this function gives up only once the init frame is sent.
    run->output_reader = std::thread(&Workers::read_output, this, run);
    run->error_reader = std::thread(&Workers::read_errors, this, run);
    // A fault that names no gauge holds nothing back; the new worker then runs with the same
    // gauges as before.
    std::vector<std::string> held;
    for (const Fault& fault : faults_)
        if (!fault.gauge.empty())
            held.push_back(fault.gauge);
    /* The ticks since the last change are the replay's last line, and the new worker's recording
     * goes on from there. */
    if (ticks_ > 0) {
        // With 120 ticks since the last change the session gets the line "tick 120". The count is
        // cleared so that another start does not replay them twice.
        session_ += "tick " + std::to_string(ticks_) + "\n";
        ticks_ = 0;
    }
    const std::string text = session_;
    bool paused = false;
    int speed = -1;
    if (!last_state_.empty()) {
        const json state = json::parse(last_state_, nullptr, false);
        if (state.is_object()) {
            paused = state.value("paused", false);
            if (state.contains("clock") && state["clock"].is_object())
                speed = state["clock"].value("speed", -1);
        }
    }
    char rate[32];
    // Seventeen significant digits bring back exactly the same double when the worker reads the
    // text.
    std::snprintf(rate, sizeof rate, "%.17g", setup_.tick_rate);
    // The places are fixed by run_worker. "first" is sent only while no state has been seen, so a
    // worker started later does not repeat the warning that modules cannot be watched.
    run->send({ .kind = init,
                .id = 0,
                .parts = { setup_.scenario_name, setup_.modules, rate, text, joined(held), paused ? "1" : "0",
                           std::to_string(speed),
                           !setup_.watch         ? "no"
                           : last_state_.empty() ? "first"
                                                 : "again",
                           setup_.image_flags ? "flags" : "plain" } });
    changed_.wait_for(lock, ready_limit, [&] { return run->ready || run->ended || stopping_; });
    // Reached when the time is up or the server is stopping. After the kill the pipe ends and the
    // reader sets `ended`, so the second wait needs no limit.
    if (!run->ready && !run->ended) {
        kill_child(run->child);
        changed_.wait(lock, [&] { return run->ended; });
    }
    return run;
}

// 0 when the panel is up, 2 when no worker could be started or it refused the panel, 3 when it
// ended without a word. A failed run stays in `run_`, and finish joins its threads and closes its
// pipes.
int Workers::begin(std::string& error)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<Run> run = launch(lock, error);
    if (!run)
        return 2;
    run_ = run;
    // A refusal and an early death both end the process, so it is enough to wait for both pipes;
    // only then is the standard error complete.
    if (!run->ready || !run->ready_error.empty()) {
        /* A worker that cannot set the panel up that this process set up: what it said is the reason. */
        changed_.wait(lock, [&] { return run->ended && run->errors_ended; });
        error = run->ready_error.empty() ? last_report(run->errors) : run->ready_error;
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        if (error.empty())
            error = "the panel's worker ended as it started";
        return run->ready ? 2 : 3;
    }
    // Started last, so that no other thread restarts workers while this first one is judged.
    supervisor_ = std::thread(&Workers::supervise, this);
    return 0;
}

void Workers::read_output(std::shared_ptr<Run> run)
{
    FrameReader in{ .end = run->child.output, .bytes = {} };
    Message message;
    while (in.next(message)) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Any frame counts as a sign of life, not only the half-second one.
        run->last_word = std::chrono::steady_clock::now();
        switch (message.kind) {
        case ready:
            run->ready = true;
            run->ready_error = message.parts.empty() ? std::string("no reason") : message.parts[0];
            break;
        case answer_kind:
            // The entry is gone when the request has already given up waiting; the late answer is
            // then dropped.
            if (const auto found = run->pending.find(message.id); found != run->pending.end()) {
                read_answer(message, found->second->response);
                found->second->done = true;
            }
            break;
        case state_kind:
            // Words of a worker that has been replaced are left out: its counts would be moved by
            // the new worker's bases.
            if (run == run_ && !message.parts.empty()) {
                // A new string each time, so a stream still sending the older event keeps its own.
                // The state is one line of JSON, and the empty line after it ends the event.
                event_ = std::make_shared<const std::string>(
                    "event: state\ndata: " + restate(message.parts[0]) + "\n\n");
                ++events_;
            }
            break;
        case recording_kind:
            if (run == run_ && !message.parts.empty()) {
                // The new count replaces the old one, as it is the ticks since the last change and
                // not an amount to add.
                ticks_ = std::strtoull(message.parts[0].c_str(), nullptr, 10);
                for (auto line = message.parts.begin() + 1; line != message.parts.end(); ++line)
                    session_.append(*line).push_back('\n');
            }
            break;
        default: break;
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    run->ended = true;
    changed_.notify_all();
}

void Workers::read_errors(std::shared_ptr<Run> run)
{
    char chunk[4096];
    std::string line;
    while (true) {
        const size_t got = read_pipe(run->child.errors, chunk, sizeof chunk);
        if (got > 0) {
            /* In the terminal as the worker wrote it: a fault's report as gaugehost prints it. */
            {
                std::lock_guard<std::mutex> lock(err_mutex_);
                err_.write(chunk, std::streamsize(got));
                err_.flush();
            }
            // Taken only after `err_mutex_` has been released. `ended` takes `err_mutex_` while it
            // holds this one, so nesting them the other way round here could lock both threads up.
            std::lock_guard<std::mutex> lock(mutex_);
            run->errors.append(chunk, got);
            // Cut at the front, because the report of a fault is the last thing a worker writes.
            if (run->errors.size() > kept_errors)
                run->errors.erase(0, run->errors.size() - kept_errors);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        run->errors_ended = true;
        changed_.notify_all();
        return;
    }
}

// Turns a worker's state into the session's. Each worker counts from its own start, so bases are
// added: after 41 changes the base is 42, and the new worker's change 1 becomes 43. JSON that is
// not a state is returned as it came. The caller holds `mutex_`, and a state also becomes
// `last_state_`.
std::string Workers::restate(const std::string& text)
{
    json state = json::parse(text, nullptr, false);
    if (!state.is_object() || !state.contains("changes") || !state["changes"].is_number_unsigned())
        return text;
    const uint64_t changes = state["changes"].get<uint64_t>() + changes_base_;
    state["changes"] = changes;
    most_changes_ = std::max(most_changes_, changes);
    /* The ticks run before a worker's start are the session's too: its replay ran them again. */
    if (state.contains("ticks") && state["ticks"].is_number_unsigned()) {
        const uint64_t ticks = state["ticks"].get<uint64_t>() + ticks_base_;
        state["ticks"] = ticks;
        most_ticks_ = std::max(most_ticks_, ticks);
    }
    if (state.contains("picture") && state["picture"].is_number_unsigned()) {
        const uint64_t picture = state["picture"].get<uint64_t>() + picture_base_;
        state["picture"] = picture;
        most_picture_ = std::max(most_picture_, picture);
    }
    // Whatever the worker says of faults is replaced, since it knows nothing of those that ended
    // earlier workers. A box is kept as JSON text, "null" when it is unknown.
    json faults = json::array();
    for (const Fault& fault : faults_)
        faults.push_back({ { "gauge", fault.gauge },
                           { "report", fault.report },
                           { "box", json::parse(fault.box, nullptr, false) } });
    state["faults"] = std::move(faults);
    /* The server's, not the worker's: a new worker goes on with the same session. */
    state["server"] = server_identity();
    state["name"] = setup_.name;
    last_state_ = state.dump(-1, ' ', false, json::error_handler_t::replace);
    return last_state_;
}

/* The page told of the faults at once, before any worker says more. */
void Workers::publish_faults()
{
    if (last_state_.empty())
        return;
    json state = json::parse(last_state_, nullptr, false);
    if (!state.is_object())
        return;
    // restate will add the bases again, so they are taken off first. With 50 as the highest change
    // and a base of 42, 9 goes in and 51 comes out, newer than anything the page has seen. Where a
    // base is above the value, the unsigned subtraction wraps and the addition wraps it back.
    state["changes"] = most_changes_ + 1 - changes_base_;
    state["picture"] = state.value("picture", uint64_t(0)) - picture_base_;
    state["ticks"] = state.value("ticks", uint64_t(0)) - ticks_base_;
    event_ = std::make_shared<const std::string>(
        "event: state\ndata: " + restate(state.dump(-1, ' ', false, json::error_handler_t::replace)) +
        "\n\n");
    ++events_;
    changed_.notify_all();
}

void Workers::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered, because a worker started later must be told to tick as well.
    ticking_ = true;
    if (run_)
        run_->send({ .kind = start_kind, .id = 0, .parts = {} });
}

void Workers::restart(std::unique_lock<std::mutex>& lock)
{
    /* A new worker replays the session; one whose replay faults another gauge is followed by
     * another, at most once for each gauge on the panel and a few more. */
    for (int attempt = 0; attempt < 64 && !stopping_; ++attempt) {
        // One past the highest count, so that even a new worker's count of 0 is new to the page.
        // The ticks get no such step: they are a total, and 600 before plus 5 now must read 605.
        changes_base_ = most_changes_ + 1;
        picture_base_ = most_picture_ + 1;
        ticks_base_ = most_ticks_;
        std::string error;
        std::shared_ptr<Run> run = launch(lock, error);
        if (!run) {
            std::lock_guard<std::mutex> err_lock(err_mutex_);
            err_ << "gaugehost serve: " << error << "\n" << std::flush;
            run_ = nullptr;
            return;
        }
        run_ = run;
        changed_.notify_all();
        if (run->ready && run->ready_error.empty()) {
            if (ticking_)
                run->send({ .kind = start_kind, .id = 0, .parts = {} });
            return;
        }
        // The replay itself failed. `ended` notes the fault, so the next round holds that gauge
        // back, or it clears `run_` when there is no point in going on.
        ended(lock, false);
        if (!run_ || run_ != run)
            return;
    }
}

// Clears up after the current worker and, unless the end was `asked` for, decides what follows:
// the fault is added to `faults_` and `run_` is left set, which tells the caller to start another,
// or `run_` becomes null and nothing runs until a retry.
void Workers::ended(std::unique_lock<std::mutex>& lock, bool asked)
{
    std::shared_ptr<Run> run = run_;
    if (!run)
        return;
    // The output pipe may have ended while the process still runs; without the kill the wait for
    // the second pipe could last.
    kill_child(run->child);
    changed_.wait(lock, [&] { return run->ended && run->errors_ended; });
    // Waiting for the process may take time, and requests and streams need the mutex meanwhile.
    lock.unlock();
    const std::string how = run->reap();
    lock.lock();
    // Requests waiting on this worker get their answer now instead of waiting out `answer_limit`.
    for (auto& [id, pending] : run->pending) {
        pending->response =
            json_answer(503, std::string(busy_text) + "a gauge faulted, and the panel starts again");
        pending->done = true;
    }
    changed_.notify_all();
    if (asked || stopping_)
        return;
    if (run->ready && !run->ready_error.empty()) {
        /* Not a fault: the panel cannot run without the gauges held back (none is left to draw). */
        std::string why = run->ready_error;
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        std::lock_guard<std::mutex> err_lock(err_mutex_);
        err_ << "gaugehost serve: the panel cannot run without the gauges that faulted (" << why
             << "); \"Try again\" on the page runs them again\n"
             << std::flush;
        run_ = nullptr;
        return;
    }
    Fault fault;
    // A silent worker was killed by supervise and is described by that; otherwise its own last
    // report counts, and failing that the way the process ended.
    fault.report = run->silent ? "the panel's worker stopped answering: no word from it for " +
                                     std::to_string(silence_limit.count()) + " s"
                               : last_report(run->errors);
    if (fault.report.empty())
        fault.report = "the panel's worker ended (" + how + ")";
    /* The gauge the report names, when it is one of the panel's. */
    const std::string named = reported_gauge(fault.report);
    fault.box = "null";
    // The newest state gives the place of the gauge on the panel, so that the page can mark it
    // even though the gauge no longer runs.
    const json state = json::parse(last_state_.empty() ? "{}" : last_state_, nullptr, false);
    if (state.is_object() && state.contains("gauges") && state["gauges"].is_array())
        for (const json& gauge : state["gauges"])
            if (gauge.is_object() && gauge.value("name", "") == named && gauge.contains("box")) {
                fault.gauge = named;
                fault.box = gauge["box"].dump();
            }
    // The name also counts when the state does not list it, for example when the fault came before
    // any state was sent.
    if (setup_.module_files.contains(named))
        fault.gauge = named;
    if (const auto found = setup_.module_files.find(fault.gauge); found != setup_.module_files.end()) {
        // The stamp is taken at the fault, and supervise compares the file with it later.
        fault.module = found->second;
        fault.stamp = file_stamp(fault.module);
    }
    bool known = false;
    // A gauge already in the list was held back when this worker started, so leaving it out once
    // more would change nothing.
    for (const Fault& kept : faults_)
        known = known || (!kept.gauge.empty() && kept.gauge == fault.gauge);
    // The second case is a worker that ended before it was ready and named no gauge: there is
    // nothing to leave out, and the same replay would follow.
    if (known || (fault.gauge.empty() && !run->ready)) {
        /* A fault no worker gets past: nothing more is started. */
        std::lock_guard<std::mutex> err_lock(err_mutex_);
        err_ << "gaugehost serve: the panel cannot be started again: " << fault.report << "\n" << std::flush;
        run_ = nullptr;
        return;
    }
    faults_.push_back(fault);
    {
        std::lock_guard<std::mutex> err_lock(err_mutex_);
        err_ << "gaugehost serve: the panel runs on without "
             << (fault.gauge.empty() ? std::string("the gauge that faulted") : fault.gauge)
             << "; \"Try again\" on the page, or a new module file, runs it again\n"
             << std::flush;
    }
    publish_faults();
}

// The thread that replaces workers once begin has succeeded. It sleeps until something is asked or
// ends, and wakes at least every 250 ms for what nobody signals: a silent worker and a changed
// module file.
void Workers::supervise()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        changed_.wait_for(lock, std::chrono::milliseconds(250),
                          [&] { return stopping_ || retry_asked_ || (run_ && run_->ended); });
        if (stopping_)
            break;
        // Only a worker that is up is timed; one still replaying has `ready_limit`. `silent` is
        // set before the kill so that `ended` gives the right reason, and it keeps the kill from
        // being repeated.
        if (run_ && run_->ready && !run_->ended && !run_->silent &&
            std::chrono::steady_clock::now() - run_->last_word > silence_limit) {
            run_->silent = true;
            kill_child(run_->child);
        }
        /* A faulted gauge's module file written anew runs it again. */
        for (auto fault = faults_.begin(); fault != faults_.end();) {
            if (setup_.watch && !fault->module.empty() && file_stamp(fault->module) != fault->stamp) {
                // erase returns the next element, so the loop steps forward only when nothing was
                // removed.
                fault = faults_.erase(fault);
                retry_asked_ = true;
            } else {
                ++fault;
            }
        }
        // Looked at before the test for an ended worker, so a worker that ended at the same time
        // is cleared away without a new fault being noted.
        if (retry_asked_) {
            retry_asked_ = false;
            // The list is shorter already, and the page learns it before the restart, which may
            // take long.
            publish_faults();
            if (run_)
                ended(lock, true);
            restart(lock);
            continue;
        }
        if (run_ && run_->ended) {
            ended(lock, false);
            // Null when `ended` gave up. The loop goes on all the same, as a retry or a new module
            // file can still start a worker.
            if (run_)
                restart(lock);
        }
    }
}

Response Workers::retry(const Request& request)
{
    const json body = json::parse(request.body, nullptr, false);
    std::string gauge;
    if (body.is_object() && body.contains("gauge") && body["gauge"].is_string())
        gauge = body["gauge"].get<std::string>();
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t before = faults_.size();
    // Without a name every fault is dropped, which is also the only way here to clear one that
    // names no gauge.
    std::erase_if(faults_, [&](const Fault& fault) { return gauge.empty() || fault.gauge == gauge; });
    if (faults_.size() == before)
        return json_answer(400, gauge.empty() ? "no gauge has faulted"
                                              : "the gauge " + gauge + " has not faulted");
    retry_asked_ = true;
    changed_.notify_all();
    // The old worker may still be up at this moment, so the wait is for another run than this one.
    const std::shared_ptr<Run> before_run = run_;
    changed_.wait_for(lock, restart_wait, [&] {
        return stopping_ || (run_ != before_run && run_ && run_->ready && !run_->ended);
    });
    lock.unlock();
    // The answer is the state after the retry, or what forward says while no worker is up yet.
    return forward({ .method = "GET",
                     .path = "/state",
                     .host = request.host,
                     .origin = {},
                     .content_type = {},
                     .body = {} });
}

Response Workers::answer(const Request& request)
{
    // Answered here and not passed on, because it has to work when no worker runs.
    if (request.path == "/retry") {
        if (request.method != "POST") {
            Response refused = json_answer(405, "/retry takes POST only");
            refused.headers.push_back({ "Allow", "POST" });
            return refused;
        }
        return retry(request);
    }
    return forward(request);
}

Response Workers::forward(const Request& request)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, restart_wait, [&] { return stopping_ || (run_ && run_->ready && !run_->ended); });
    if (stopping_)
        return json_answer(503, "the server is stopping");
    if (!run_ || !run_->ready || run_->ended) {
        /* The page still learns what happened while no panel runs. */
        if (request.method == "GET" && request.path == "/state" && !last_state_.empty()) {
            // Taken for its headers only; the body is then replaced by the last state, which
            // already has the session's counts and the faults.
            Response kept = json_answer(200, "");
            kept.body = last_state_ + "\n";
            return kept;
        }
        return json_answer(503,
                           run_ ? std::string(busy_text) + "the panel is starting again after a gauge's fault"
                                : std::string("no panel runs since a gauge faulted: \"Try again\" on "
                                              "the page starts it again"));
    }
    // A share of its own, as `run_` may be another worker by the time the lock is taken again.
    std::shared_ptr<Run> run = run_;
    const uint32_t id = ++next_id_;
    auto pending = std::make_shared<Run::Pending>();
    // Entered before the request is sent, so the answer cannot come first, and under the same lock
    // that showed the run had not ended, so `ended` will find it.
    run->pending[id] = pending;
    // Writing to a full pipe blocks, and read_output needs the mutex to take in what the worker
    // sends meanwhile.
    lock.unlock();
    run->send({ .kind = request_kind, .id = id, .parts = request_parts(request) });
    lock.lock();
    changed_.wait_for(lock, answer_limit, [&] { return pending->done; });
    // Removed after a timeout as well, so that requests without an answer do not pile up.
    run->pending.erase(id);
    if (!pending->done)
        return json_answer(503, std::string(busy_text) + "the panel did not answer within " +
                                    std::to_string(answer_limit.count()) + " s");
    Response response = std::move(pending->response);
    // Answers that are states must have the same counts as the events, or the page would see two
    // series. The newlines come off first so that exactly one is put back whether or not restate
    // rewrote the text.
    if (response.content_type.rfind("application/json", 0) == 0 && response.status == 200) {
        std::string body = response.body;
        while (!body.empty() && body.back() == '\n')
            body.pop_back();
        response.body = restate(body) + "\n";
    }
    return response;
}

std::shared_ptr<const std::string> Workers::event(uint64_t& seen)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Streams count events and not the panel's changes: a new notice of faults counts too, and the
    // number goes on across workers.
    seen = events_;
    // Before the first state, a line that begins with a colon: a comment in an event stream, which
    // the page's reader skips.
    return event_ ? event_ : std::make_shared<const std::string>(": starting\n\n");
}

Live::Wait Workers::wait_change(uint64_t& seen, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A stream that has fallen several events behind is woken once and then takes only the newest.
    changed_.wait_for(lock, timeout, [&] { return stopping_ || events_ != seen; });
    if (stopping_)
        return Live::Wait::stopped;
    if (events_ == seen)
        return Live::Wait::quiet;
    seen = events_;
    return Live::Wait::changed;
}

void Workers::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that a thread just about to wait cannot miss it. Nothing is joined
    // or waited for here; finish does that.
    stopping_ = true;
    if (run_)
        run_->send({ .kind = stop_kind, .id = 0, .parts = {} });
    changed_.notify_all();
}

void Workers::finish()
{
    // Joined without holding the mutex, which the supervisor needs to leave its loop. After this
    // no new worker can be started.
    if (supervisor_.joinable())
        supervisor_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<Run> run = run_;
    run_ = nullptr;
    if (!run)
        return;
    /* A worker started while the server was stopping did not hear of it yet. */
    run->send({ .kind = stop_kind, .id = 0, .parts = {} });
    // One second to end by itself; a worker that does not is killed, which ends both pipes and so
    // the wait after it.
    if (!changed_.wait_for(lock, std::chrono::seconds(1), [&] { return run->ended && run->errors_ended; })) {
        kill_child(run->child);
        changed_.wait(lock, [&] { return run->ended && run->errors_ended; });
    }
    lock.unlock();
    run->reap();
}

} // namespace serve
