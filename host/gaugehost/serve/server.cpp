/*
 * The server over cpp-httplib: Debian's compiled library natively, the same version's single
 * header on Windows. Every request, of whatever method and path, goes to `handle` as a record;
 * only the event stream is carried on here, because it outlives the request.
 *
 * The library accepts and answers; the reading of a request up to its last byte is done here,
 * by one thread that polls every connection waiting for its request: a request's head and body
 * must come within five seconds, and only a request read whole goes to a thread of the pool, so
 * clients that dribble bytes are dropped in time and never hold a thread that another request
 * waits for. The queue of read requests and the connections held are bounded; beyond them a
 * request is told to try again. A connection kept alive goes back to the reading thread between
 * its requests.
 */
#include "server.h"

#include "editor.h"

#include "net.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <system_error>
#include <thread>

namespace serve {

namespace {

using clock = std::chrono::steady_clock;

/* A quiet stream sends a comment this often, so that a page that went away is noticed. */
constexpr std::chrono::seconds keep_alive_interval(10);

/* A request's head and body come within this from the first wait for it, or the connection ends. */
constexpr std::chrono::seconds read_limit(5);

/* A client refused before its body is read gets this long to stop sending it. */
constexpr std::chrono::seconds drain_limit(2);

/* A write that takes nothing for this long ends its connection. */
constexpr std::chrono::seconds write_limit(5);

/*
 * Threads answering read requests, at most: every open stream holds one. The pool starts with a
 * few and grows by one whenever a request finds none free, so it is as large as the most requests
 * and streams answered at once. Natively every thread that allocates takes a heap of its own from
 * the C library; a pool of all of them from the start took on the heaps of every one the requests
 * went round, and the server's memory grew with the time it ran.
 */
constexpr size_t answer_threads = Server::max_streams + 48;
constexpr size_t first_answer_threads = 4;

/* Requests read and waiting for a thread, and connections held at once, beyond which a client is
 * told to try again. */
constexpr size_t max_waiting = 256;
constexpr size_t max_connections = 768;

/* A request's head, and the longest body read before the handler refuses it as too large. */
constexpr size_t max_head = 16 * 1024;
constexpr size_t max_read_body = max_body + 1;

/* Requests on one connection before it is closed. */
constexpr int max_requests = 1000;

/* The event stream is the server's own: it carries on whatever panel answers. */
Response events_answer()
{
    Response response;
    response.content_type = "text/event-stream";
    response.headers.push_back({ "Cache-Control", "no-store" });
    response.events = true;
    return response;
}

Request request_record(const httplib::Request& request)
{
    Request record;
    record.method = request.method;
    record.path = request.path;
    for (const auto& [name, value] : request.params)
        record.query.push_back({ name, value });
    /* Two Host headers name no one host. */
    if (request.get_header_value_count("Host") == 1)
        record.host = request.get_header_value("Host");
    record.origin = request.get_header_value("Origin");
    record.content_type = request.get_header_value("Content-Type");
    record.body = request.body;
    return record;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

/* A connection between requests, or with one read. */
struct Connection {
    net::Socket socket = 0;
    std::string bytes; /* read and not yet answered */
    clock::time_point deadline;
    int requests = 0;
    /* Answered and half closed: what the client still sends is read and dropped until it closes,
     * so that the answer is not lost to a reset. */
    bool draining = false;
};

/* What a request's head says of its body. */
enum class Body { none, length, bad_length, too_long, chunked };

Body body_of(const std::string& head, size_t& length)
{
    length = 0;
    Body body = Body::none;
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t end = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        at = end;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        if (name == "transfer-encoding")
            return Body::chunked;
        if (name != "content-length")
            continue;
        if (body != Body::none || value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string::npos)
            return Body::bad_length;
        length = size_t(std::stoull(value));
        body = length > max_read_body ? Body::too_long : Body::length;
    }
    return body;
}

/* An answer the reading thread gives itself, ending the connection. */
std::string plain_answer(int status, const char* reason, const std::string& message)
{
    const std::string body = "{\"error\":\"" + message + "\"}\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" +
           body;
}

/* Writes all of `bytes`, waiting at most `write_limit` for each part; false when the client is gone. */
bool write_all(net::Socket socket, const char* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const long sent = net::send_some(socket, bytes + done, size - done);
        if (sent < 0)
            return false;
        if (sent > 0) {
            done += size_t(sent);
            continue;
        }
        std::vector<net::PollEntry> entry = { { .socket = socket, .write = true } };
        if (!net::poll_sockets(entry, int(std::chrono::milliseconds(write_limit).count())) || !entry[0].ready)
            return false;
    }
    return true;
}

/* A request read whole, handed to the library: its bytes first, then the socket's. */
class ReadStream : public httplib::Stream {
public:
    explicit ReadStream(Connection& connection) : connection_(connection) {}
    using httplib::Stream::write;

    bool is_readable() const override { return at_ < connection_.bytes.size(); }
    bool is_writable() const override
    {
        std::vector<net::PollEntry> entry = { { .socket = connection_.socket, .write = true } };
        return net::poll_sockets(entry, int(std::chrono::milliseconds(write_limit).count())) &&
               entry[0].ready;
    }
    ssize_t read(char* ptr, size_t size) override
    {
        /* The reading thread waited for the whole request: nothing past it is waited for here. */
        const size_t left = connection_.bytes.size() - at_;
        const size_t taken = std::min(left, size);
        std::memcpy(ptr, connection_.bytes.data() + at_, taken);
        at_ += taken;
        return ssize_t(taken);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        if (failed_ || !write_all(connection_.socket, ptr, size)) {
            failed_ = true;
            return -1;
        }
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return socket_t(connection_.socket); }

    /* What is left of the bytes read: the start of the next request. */
    void keep_rest() { connection_.bytes.erase(0, at_); }
    bool failed() const { return failed_; }

private:
    Connection& connection_;
    size_t at_ = 0;
    bool failed_ = false;
};

/* The library's accepting thread hands each connection on at once: the reading thread takes it. */
class HandOn : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

} // namespace

struct Server::Impl : httplib::Server {
    std::atomic<int> streams{ 0 };

    std::mutex mutex;
    std::condition_variable work_changed;
    std::deque<Connection> arriving; /* for the reading thread */
    std::deque<Connection> waiting;  /* read whole, for a thread of the pool */
    std::set<net::Socket> open;      /* every connection held, to end them at the stop */
    bool stopping = false;
    net::Socket waker = 0;
    bool has_waker = false;
    std::thread reader;
    std::vector<std::thread> answerers; /* grown by the reading thread alone, under the lock */
    size_t idle = 0;                    /* answerers waiting for a request */

    bool process_and_close_socket(socket_t sock) override
    {
        const auto socket = net::Socket(sock);
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || open.size() >= max_connections || !net::set_nonblocking(socket)) {
            const std::string busy =
                plain_answer(503, "Service Unavailable", "too many connections: try again");
            net::send_some(socket, busy.data(), busy.size());
            net::close_socket(socket);
            return false;
        }
        open.insert(socket);
        arriving.push_back(
            { .socket = socket, .bytes = {}, .deadline = clock::now() + read_limit, .requests = 0 });
        net::wake(waker);
        return true;
    }

    void end(const Connection& connection)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open.erase(connection.socket);
        }
        net::close_socket(connection.socket);
    }

    void refuse(const Connection& connection, int status, const char* reason, const std::string& message)
    {
        const std::string text = plain_answer(status, reason, message);
        write_all(connection.socket, text.data(), text.size());
        end(connection);
    }

    /* Whether the bytes hold a whole request; refuses one that can never be read. */
    enum class Read { more, whole, refused };
    Read judge(Connection& connection)
    {
        const size_t head_end = connection.bytes.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            if (connection.bytes.size() <= max_head)
                return Read::more;
            refuse(connection, 431, "Request Header Fields Too Large",
                   "the request's head is longer than " + std::to_string(max_head) + " bytes");
            return Read::refused;
        }
        size_t length = 0;
        switch (body_of(connection.bytes.substr(0, head_end + 2), length)) {
        case Body::none: return Read::whole;
        case Body::length: return connection.bytes.size() >= head_end + 4 + length ? Read::whole : Read::more;
        case Body::bad_length:
            refuse(connection, 400, "Bad Request", "Content-Length is not one whole number of bytes");
            return Read::refused;
        case Body::too_long: {
            const std::string text = plain_answer(
                413, "Payload Too Large", "the body is larger than " + std::to_string(max_body) + " bytes");
            if (!write_all(connection.socket, text.data(), text.size())) {
                end(connection);
                return Read::refused;
            }
            net::shut_write(connection.socket);
            connection.draining = true;
            connection.bytes.clear();
            connection.deadline = clock::now() + drain_limit;
            return Read::more;
        }
        case Body::chunked:
            refuse(connection, 411, "Length Required", "a body is sent with its Content-Length");
            return Read::refused;
        }
        return Read::refused;
    }

    void read_requests()
    {
        std::vector<Connection> reading;
        while (true) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    break;
                while (!arriving.empty()) {
                    reading.push_back(std::move(arriving.front()));
                    arriving.pop_front();
                }
            }
            /* A kept-alive connection may bring its next request with it. */
            const clock::time_point now = clock::now();
            std::vector<net::PollEntry> entries = { { .socket = waker } };
            clock::time_point soonest = now + std::chrono::seconds(1);
            for (const Connection& connection : reading) {
                entries.push_back({ .socket = connection.socket });
                soonest = std::min(soonest, connection.deadline);
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count() + 1;
            net::poll_sockets(entries, int(std::max<int64_t>(wait, 0)));
            if (entries[0].ready)
                net::drain(waker);
            std::vector<Connection> still;
            for (size_t i = 0; i < reading.size(); ++i) {
                Connection& connection = reading[i];
                bool closed = false;
                if (entries[i + 1].ready) {
                    char bytes[4096];
                    while (true) {
                        const long got = net::receive(connection.socket, bytes, sizeof bytes);
                        if (got > 0 && connection.draining)
                            continue;
                        if (got > 0) {
                            connection.bytes.append(bytes, size_t(got));
                            if (connection.bytes.size() > max_head + max_read_body)
                                break;
                            continue;
                        }
                        closed = got != -1;
                        break;
                    }
                }
                const Read read =
                    connection.bytes.empty() || connection.draining ? Read::more : judge(connection);
                if (read == Read::refused)
                    continue;
                if (read == Read::whole) {
                    dispatch(std::move(connection));
                    continue;
                }
                if (closed || clock::now() >= connection.deadline) {
                    end(connection);
                    continue;
                }
                still.push_back(std::move(connection));
            }
            reading = std::move(still);
        }
        for (const Connection& connection : reading)
            end(connection);
    }

    void dispatch(Connection connection)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (waiting.size() >= max_waiting) {
            lock.unlock();
            refuse(connection, 503, "Service Unavailable", "the server is busy: try again");
            return;
        }
        waiting.push_back(std::move(connection));
        /* A thread the system will not start leaves the request to the threads there are. */
        if (idle < waiting.size() && answerers.size() < answer_threads)
            try {
                answerers.emplace_back(&Impl::answer_requests, this);
            } catch (const std::system_error&) {
            }
        work_changed.notify_one();
    }

    void answer_requests()
    {
        while (true) {
            Connection connection;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++idle;
                work_changed.wait(lock, [&] { return stopping || !waiting.empty(); });
                --idle;
                if (stopping)
                    return;
                connection = std::move(waiting.front());
                waiting.pop_front();
            }
            ++connection.requests;
            ReadStream stream(connection);
            bool closed = false;
            const bool answered =
                process_request(stream, connection.requests >= max_requests, closed, nullptr);
            if (!answered || closed || stream.failed() || connection.requests >= max_requests) {
                end(connection);
                continue;
            }
            stream.keep_rest();
            connection.deadline = clock::now() + read_limit;
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                open.erase(connection.socket);
                net::close_socket(connection.socket);
                return;
            }
            arriving.push_back(std::move(connection));
            net::wake(waker);
        }
    }

    /* The reading thread and the pool, before the library listens. */
    bool start(std::string& error)
    {
        if (!net::make_waker(waker)) {
            error = "cannot make the socket that wakes the server's reading thread";
            return false;
        }
        has_waker = true;
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < first_answer_threads; ++i)
            answerers.emplace_back(&Impl::answer_requests, this);
        reader = std::thread(&Impl::read_requests, this);
        return true;
    }

    /* Every connection ends: the reading thread's, those waiting, and those being answered, whose
     * writes then fail at once. */
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            for (net::Socket socket : open)
                net::shut(socket);
            work_changed.notify_all();
            if (has_waker)
                net::wake(waker);
        }
        if (reader.joinable())
            reader.join();
        for (std::thread& answerer : answerers)
            answerer.join();
        answerers.clear();
        std::lock_guard<std::mutex> lock(mutex);
        for (net::Socket socket : open)
            net::close_socket(socket);
        open.clear();
        for (const Connection& connection : arriving)
            net::close_socket(connection.socket);
        arriving.clear();
        waiting.clear();
    }
};

Server::Server(Live& live)
    : own_(std::make_unique<LocalSource>(live)), source_(*own_), impl_(std::make_unique<Impl>())
{
}

Server::Server(Source& source) : source_(source), impl_(std::make_unique<Impl>()) {}

/* The live panel is the caller's: a server that never ran (its port was taken) leaves it running. */
Server::~Server()
{
    impl_->stop();
    impl_->finish();
    if (impl_->has_waker)
        net::close_socket(impl_->waker);
}

int Server::bind(const ServerOptions& options, std::string& error)
{
    httplib::Server& http = *impl_;
    http.new_task_queue = [] { return new HandOn(); };
    /* A body one byte past the limit reaches the handler, which says what the limit is. */
    http.set_payload_max_length(max_read_body);
    http.set_keep_alive_max_count(max_requests);
    /* Answers are written in pieces (head, body); Nagle's wait for an acknowledgement would hold
     * the last one back. */
    http.set_tcp_nodelay(true);
    /* No two servers share a port: a second one on it is refused, not handed half the requests. */
    http.set_socket_options([](socket_t socket) { net::exclusive_listener(net::Socket(socket)); });

    editor_ = options.editor;

    auto serve_request = [this](const httplib::Request& request, httplib::Response& response) {
        const Request record = request_record(request);
        Response answer;
        if (admitted(record, site_, answer))
            answer = record.method == "GET" && record.path == "/events" ? events_answer()
                     : record.path.rfind("/edit/", 0) == 0 ? edit_answer(record, editor_, source_)
                                                           : source_.answer(record);
        add_common_headers(answer);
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
                std::shared_ptr<const std::string> text;
                if (*first) {
                    *first = false;
                    text = source_.event(*seen);
                } else {
                    switch (source_.wait_change(*seen, keep_alive_interval)) {
                    case Live::Wait::changed: text = source_.event(*seen); break;
                    case Live::Wait::quiet:
                        text = std::make_shared<const std::string>(event_text(nullptr));
                        break;
                    case Live::Wait::stopped: sink.done(); return true;
                    }
                }
                /* A page that went away fails the write and ends the stream, nothing else. */
                return sink.is_writable() && sink.write(text->data(), text->size());
            },
            [this](bool) { impl_->streams.fetch_sub(1); });
    };
    /* What the library refuses itself (a request it cannot read) is answered as the handler
     * answers: a JSON object with an error text. */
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
        error = "cannot listen on " + options.listen + " port " + std::to_string(options.port);
        if (options.port != 0 && net::address_in_use(options.listen, options.port))
            error += ": it is in use (--port 0 takes a free one)";
        return -1;
    }
    if (!impl_->start(error))
        return -1;
    site_ = site_for(options.listen, port);
    return port;
}

bool Server::run()
{
    source_.start();
    const bool served = impl_->listen_after_bind();
    stop();
    impl_->finish();
    return served;
}

void Server::stop()
{
    source_.stop();
    impl_->stop();
}

} // namespace serve
