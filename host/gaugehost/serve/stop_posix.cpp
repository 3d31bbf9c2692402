/*
 * Stopping on POSIX systems: the signal handler only writes a byte to a pipe, which is all a
 * handler may safely do; a thread reading the pipe makes the call.
 */
#include "stop.h"

#include <csignal>
#include <thread>
#include <unistd.h>

namespace serve {

namespace {

int pipe_ends[2] = { -1, -1 };
std::function<void()> on_stop;
std::thread watcher;
struct sigaction old_int, old_term;

void note_signal(int)
{
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = write(pipe_ends[1], &byte, 1);
}

void watch()
{
    char byte = 0;
    while (read(pipe_ends[0], &byte, 1) < 0) {}
    if (byte == 's')
        on_stop();
}

} // namespace

StopSignal::StopSignal(std::function<void()> stop)
{
    on_stop = std::move(stop);
    if (pipe(pipe_ends) != 0)
        return;
    watcher = std::thread(watch);
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
}

StopSignal::~StopSignal()
{
    if (pipe_ends[0] < 0)
        return;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    const char byte = 'q';
    [[maybe_unused]] const ssize_t written = write(pipe_ends[1], &byte, 1);
    watcher.join();
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    pipe_ends[0] = pipe_ends[1] = -1;
}

} // namespace serve
