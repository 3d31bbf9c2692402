/*
 * The live panel's server: HTTP on one address of this machine, answered by `handle`, and the event
 * stream that tells pages of each change; it starts the panel's ticks in real time.
 */
#pragma once

#include "handler.h"
#include "live.h"
#include "source.h"

#include <memory>
#include <string>

namespace serve {

struct ServerOptions {
    std::string listen = "127.0.0.1"; /* an IP address of this machine */
    int port = 8018;                  /* 0: any free port */
    Editor* editor = nullptr;         /* the panel editor's routes, for a panel file served to edit */
};

class Server {
public:
    /* Streams open at once, beyond which a page is asked to try again later. */
    static constexpr int max_streams = 48;

    /* Serves the live panel of this process. */
    explicit Server(Live& live);
    /* Serves `source`, which outlives the server. */
    explicit Server(Source& source);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /* Binds the address; the port bound, or -1 with a message. */
    int bind(const ServerOptions& options, std::string& error);
    /* Ticks and serves until `stop`; false when serving failed. */
    bool run();
    /* Ends `run` from any thread: the ticks stop, the streams end, the server closes. It never
     * waits on the panel's thread, which may be stuck in a gauge's code. */
    void stop();

private:
    struct Impl;

    std::unique_ptr<Source> own_;
    Source& source_;
    Editor* editor_ = nullptr;
    std::unique_ptr<Impl> impl_;
    Site site_;
};

} // namespace serve
