/*
 * Interrupts natively: a handler that notes the signal, writes a byte to a pipe for a waiting
 * watch and kills the child, all of which a signal handler may do.
 */
#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace platform {

namespace {

const int caught[] = { SIGINT, SIGTERM, SIGHUP };
struct sigaction previous[3];
bool catching = false;
volatile sig_atomic_t noted = 0;
/* Slots the handler reads, each written whole; threads take and free them under the lock. */
volatile sig_atomic_t children[max_interrupted_children] = {};
std::mutex children_lock;
int wake_pipe[2] = { -1, -1 };

void on_signal(int signal)
{
    noted = signal;
    for (const volatile sig_atomic_t& child : children)
        if (child > 0)
            kill(pid_t(child), SIGKILL);
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(wake_pipe[1], &byte, 1);
}

} // namespace

void catch_interrupts()
{
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    /* A byte an earlier interrupt left would wake the next wait at once. */
    char byte = 0;
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], &byte, 1) > 0) {}
    noted = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i)
        sigaction(caught[i], &action, &previous[i]);
    catching = true;
}

void release_interrupts()
{
    if (!catching)
        return;
    for (size_t i = 0; i < 3; ++i)
        sigaction(caught[i], &previous[i], nullptr);
    catching = false;
}

int interrupted()
{
    return noted ? 128 + noted : 0;
}

/* The handler kills the children it sees; one named after the handler ran is killed here. */
void interrupt_ends(intptr_t process)
{
    if (process <= 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(children_lock);
        for (volatile sig_atomic_t& child : children)
            if (child == 0) {
                child = sig_atomic_t(process);
                break;
            }
    }
    if (noted)
        kill(pid_t(process), SIGKILL);
}

void interrupt_spares(intptr_t process)
{
    const std::lock_guard<std::mutex> lock(children_lock);
    for (volatile sig_atomic_t& child : children)
        if (child == sig_atomic_t(process))
            child = 0;
}

intptr_t interrupt_wake()
{
    return catching ? wake_pipe[0] : -1;
}

void fail_on_interrupt() {}

} // namespace platform
