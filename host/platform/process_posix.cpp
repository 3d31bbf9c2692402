/*
 * Processes natively: posix_spawn with the child's output and error opened onto files.
 */
#include "process.h"
#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace platform {

std::string executable_path()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || size_t(length) >= sizeof path)
        return {};
    return std::string(path, size_t(length));
}

namespace {

/* waitpid through interrupted calls: the pid, 0 while it runs (with WNOHANG), or -1 with errno. */
pid_t wait_through(pid_t pid, int& status, int options)
{
    pid_t done;
    while ((done = waitpid(pid, &status, options)) < 0 && errno == EINTR) {}
    return done;
}

/* Readable once the child has ended (Linux 5.3 on); -1 where the system gives none. */
int open_process_fd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

/*
 * Waits for the child, ending it at the limit. The wait sleeps on the child's process descriptor
 * until it ends or the time is up; without one it looks from 1 ms up to 50 ms apart, so a quick
 * scenario is hardly held back and a long one costs next to nothing.
 */
pid_t wait_limited(pid_t pid, int& status, uint32_t limit_seconds, bool& timed_out)
{
    if (limit_seconds == 0)
        return wait_through(pid, status, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    const int ended = open_process_fd(pid);
    long pause_ns = 1000000;
    pid_t done = 0;
    while ((done = wait_through(pid, status, WNOHANG)) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            done = wait_through(pid, status, 0);
            break;
        }
        if (ended >= 0) {
            pollfd watch{ .fd = ended, .events = POLLIN, .revents = 0 };
            poll(&watch, 1, int((left.count() + 999999) / 1000000));
            continue;
        }
        const timespec nap{ .tv_sec = 0, .tv_nsec = long(std::min<long long>(pause_ns, left.count())) };
        nanosleep(&nap, nullptr);
        pause_ns = std::min(pause_ns * 2, 50000000L);
    }
    if (ended >= 0)
        close(ended);
    return done;
}

} // namespace

bool run_process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& out_file, const std::string& err_file, uint32_t limit_seconds,
                 ProcessEnd& end, std::string& error)
{
    std::vector<std::string> words{ program };
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), flags, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), flags, 0644);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        error = "cannot start " + program + ": " + std::strerror(failed);
        return false;
    }
    /* An interrupt while it runs ends it. */
    interrupt_ends(pid);
    int status = 0;
    end.timed_out = false;
    const pid_t done = wait_limited(pid, status, limit_seconds, end.timed_out);
    interrupt_spares(pid);
    if (done < 0) {
        error = "cannot wait for " + program + ": " + std::strerror(errno);
        return false;
    }
    end.exited = WIFEXITED(status);
    end.status = uint32_t(end.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
}

} // namespace platform
