/*
 * The server over cpp-httplib: Debian's compiled library natively, the same version's single
 * header on Windows. Every request, of whatever method and path, goes to `handle` as a record;
 * only the event stream is carried on here, because it outlives the request.
 *
 * Ticks follow a steady clock: tick k is due at start + k / rate, so a late tick never pushes the
 * ones after it back. After a stall of more than a second (a suspended machine) the schedule
 * starts again from now rather than running the missed ticks in a burst.
 */
#include "server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace serve {

namespace {

/* A quiet stream sends a comment this often, so that a page that went away is noticed. */
constexpr std::chrono::seconds keep_alive_interval(10);

/* Threads serving connections: every open stream holds one, and so does a page's idle connection. */
constexpr size_t server_threads = 96;

Request request_record(const httplib::Request& request)
{
    Request record;
    record.method = request.method;
    record.path = request.path;
    /* Two Host headers name no one host. */
    if (request.get_header_value_count("Host") == 1)
        record.host = request.get_header_value("Host");
    record.origin = request.get_header_value("Origin");
    record.content_type = request.get_header_value("Content-Type");
    record.body = request.body;
    return record;
}

} // namespace

struct Server::Impl {
    httplib::Server http;
    std::atomic<int> streams{ 0 };
};

Server::Server(Live& live) : live_(live), impl_(std::make_unique<Impl>()) {}

Server::~Server() = default;

int Server::bind(const ServerOptions& options, std::string& error)
{
    httplib::Server& http = impl_->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
    /* A body one byte past the limit reaches the handler, which says what the limit is. */
    http.set_payload_max_length(max_body + 1);
    http.set_keep_alive_max_count(1000);
    /* Answers are written in pieces (head, body); Nagle's wait for an acknowledgement would hold
     * the last one back. */
    http.set_tcp_nodelay(true);
    /* An idle connection ends soon: the server waits for each at its stop. */
    http.set_keep_alive_timeout(1);

    auto serve_request = [this](const httplib::Request& request, httplib::Response& response) {
        Response answer = handle(request_record(request), live_, site_);
        if (answer.events) {
            if (impl_->streams.fetch_add(1) >= max_streams) {
                impl_->streams.fetch_sub(1);
                answer.events = false;
                answer.status = 503;
                answer.content_type = "application/json";
                answer.body = "{\"error\":\"too many pages are open on this panel\"}\n";
                answer.headers.push_back({ "Retry-After", "5" });
            }
        }
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.set_header(name, value);
        if (!answer.events) {
            response.set_content(answer.body, answer.content_type);
            return;
        }
        auto seen = std::make_shared<uint64_t>(0);
        auto first = std::make_shared<bool>(true);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen, first](size_t, httplib::DataSink& sink) {
                std::string text;
                if (*first) {
                    *first = false;
                    const State state = live_.state();
                    *seen = state.changes;
                    text = event_text(&state);
                } else {
                    switch (live_.wait_change(*seen, keep_alive_interval)) {
                    case Live::Wait::changed: {
                        const State state = live_.state();
                        text = event_text(&state);
                        break;
                    }
                    case Live::Wait::quiet: text = event_text(nullptr); break;
                    case Live::Wait::stopped: sink.done(); return true;
                    }
                }
                /* A page that went away fails the write and ends the stream, nothing else. */
                return sink.is_writable() && sink.write(text.data(), text.size());
            },
            [this](bool) { impl_->streams.fetch_sub(1); });
    };
    /* What the library refuses itself (a body far past the limit, a request it cannot read) is
     * answered as the handler answers: a JSON object with an error text. */
    http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            const std::string message =
                response.status == 413
                    ? "the body is larger than " + std::to_string(max_body) + " bytes"
                    : "the request cannot be read (HTTP status " + std::to_string(response.status) + ")";
            response.set_content("{\"error\":\"" + message + "\"}\n", "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
    http.Get(".*", serve_request);
    http.Post(".*", serve_request);
    http.Put(".*", serve_request);
    http.Patch(".*", serve_request);
    http.Delete(".*", serve_request);
    http.Options(".*", serve_request);

    const int port = options.port == 0
                         ? http.bind_to_any_port(options.listen)
                         : (http.bind_to_port(options.listen, options.port) ? options.port : -1);
    if (port < 0) {
        error = "cannot listen on " + options.listen + " port " + std::to_string(options.port) +
                (options.port == 0 ? "" : " (is it in use? --port 0 takes a free one)");
        return -1;
    }
    site_ = site_for(options.listen, port);
    return port;
}

void Server::tick_in_real_time()
{
    using clock = std::chrono::steady_clock;
    const std::chrono::duration<double> period(1.0 / live_.tick_rate());
    clock::time_point start = clock::now();
    uint64_t k = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        ++k;
        const clock::time_point due = start + std::chrono::duration_cast<clock::duration>(period * double(k));
        if (stopping_changed_.wait_until(lock, due, [this] { return stopping_; }))
            break;
        lock.unlock();
        if (clock::now() - due > std::chrono::seconds(1)) {
            start = clock::now();
            k = 0;
        }
        live_.tick();
        lock.lock();
    }
}

bool Server::run()
{
    std::thread ticker(&Server::tick_in_real_time, this);
    const bool served = impl_->http.listen_after_bind();
    stop();
    ticker.join();
    return served;
}

void Server::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        stopping_changed_.notify_all();
    }
    live_.stop();
    impl_->http.stop();
}

} // namespace serve
