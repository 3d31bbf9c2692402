/*
 * Where a thread is now: the instruction it runs, read from another thread, so that a call into
 * module code that does not return can be named as a fault is, at its place in the module. One
 * file per platform.
 */
#pragma once

#include <cstdint>

namespace platform {

/* A thread as the probe finds it again; made on the thread itself. */
struct ThreadProbe {
    uintptr_t handle = 0;
};

/* The calling thread, for `instruction_now` on another one; release it with `release_probe`. */
ThreadProbe probe_this_thread();

/* The address of the instruction the probed thread runs now, or 0 where the system says none. */
uintptr_t instruction_now(const ThreadProbe& probe);

void release_probe(ThreadProbe& probe);

} // namespace platform
