/*
 * The live panel's server: HTTP on one address of this machine, answered by `handle`, the event
 * stream that tells pages of each change, and the thread that ticks the panel in real time.
 */
#pragma once

#include "handler.h"
#include "live.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace serve {

struct ServerOptions {
    std::string listen = "127.0.0.1"; /* an IP address of this machine */
    int port = 8018;                  /* 0: any free port */
};

class Server {
public:
    /* Streams open at once, beyond which a page is asked to try again later. */
    static constexpr int max_streams = 48;

    explicit Server(Live& live);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /* Binds the address; the port bound, or -1 with a message. */
    int bind(const ServerOptions& options, std::string& error);
    /* Ticks and serves until `stop`; false when serving failed. */
    bool run();
    /* Ends `run` from any thread: the ticks stop, the streams end, the server closes. */
    void stop();

private:
    struct Impl;
    void tick_in_real_time();

    Live& live_;
    std::unique_ptr<Impl> impl_;
    Site site_;
    std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
};

} // namespace serve
