/*
 * Stopping on the user's word: Ctrl-C, and SIGTERM on POSIX systems or the console closing on
 * Windows, call a function once, on a thread of their own, while a StopSignal lives. One file per
 * platform.
 */
#pragma once

#include <functional>

namespace serve {

class StopSignal {
public:
    explicit StopSignal(std::function<void()> stop);
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
};

} // namespace serve
