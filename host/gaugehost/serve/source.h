/*
 * What the server serves: a panel that answers the requests that passed the site's rules and tells
 * of each change through its state's event. The panel runs in this process (the tests, and the
 * worker itself) or in a worker process the server starts (serve), so that a gauge's fault ends
 * the worker and not the server.
 */
#pragma once

#include "handler.h"
#include "live.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace serve {

class Source {
public:
    virtual ~Source() = default;
    /* The panel ticks in real time from now, and a request waits for it at most a tick's budget. */
    virtual void start() = 0;
    /* The answer to a request the site's rules let through. */
    virtual Response answer(const Request& request) = 0;
    /* The event of the newest state, made once and shared; `seen` is brought up to date. */
    virtual std::shared_ptr<const std::string> event(uint64_t& seen) = 0;
    /* Waits for an event past `seen` for at most `timeout`; at once `stopped` once stopping. */
    virtual Live::Wait wait_change(uint64_t& seen, std::chrono::milliseconds timeout) = 0;
    /* Ends the waits and the ticks; never waits on module code. */
    virtual void stop() = 0;
};

/* The live panel of this process. */
class LocalSource : public Source {
public:
    explicit LocalSource(Live& live) : live_(live) {}
    void start() override
    {
        live_.limit_waits(live_.budget());
        live_.tick_in_real_time();
    }
    Response answer(const Request& request) override { return route(request, live_); }
    std::shared_ptr<const std::string> event(uint64_t& seen) override
    {
        const State state = live_.state();
        seen = state.changes;
        std::lock_guard<std::mutex> lock(mutex_);
        if (state.changes != event_changes_) {
            event_ = std::make_shared<const std::string>(event_text(&state));
            event_changes_ = state.changes;
        }
        return event_;
    }
    Live::Wait wait_change(uint64_t& seen, std::chrono::milliseconds timeout) override
    {
        return live_.wait_change(seen, timeout);
    }
    void stop() override { live_.stop(); }

private:
    Live& live_;
    std::mutex mutex_;
    std::shared_ptr<const std::string> event_;
    uint64_t event_changes_ = ~uint64_t(0);
};

} // namespace serve
