/*
 * Processes natively: posix_spawn with the child's output and error opened onto files.
 */
#include "process.h"
#include "interrupt.h"

#include <fcntl.h>
#include <spawn.h>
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

/*
 * Waits for the child, ending it at the limit. With a limit the wait polls, from 1 ms up to 50 ms
 * between looks, so a quick scenario is not held back and a long one costs next to nothing.
 */
pid_t wait_limited(pid_t pid, int& status, uint32_t limit_seconds, bool& timed_out)
{
    if (limit_seconds == 0)
        return wait_through(pid, status, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    long pause_ns = 1000000;
    for (;;) {
        const pid_t done = wait_through(pid, status, WNOHANG);
        if (done != 0)
            return done;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) {
            timed_out = true;
            kill(pid, SIGKILL);
            return wait_through(pid, status, 0);
        }
        const long pause =
            long(std::min<std::chrono::nanoseconds::rep>(pause_ns, std::chrono::nanoseconds(left).count()));
        const timespec nap{ .tv_sec = 0, .tv_nsec = pause };
        nanosleep(&nap, nullptr);
        pause_ns = std::min(pause_ns * 2, 50000000L);
    }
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
    interrupt_ends(0);
    if (done < 0) {
        error = "cannot wait for " + program + ": " + std::strerror(errno);
        return false;
    }
    end.exited = WIFEXITED(status);
    end.status = uint32_t(end.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
}

} // namespace platform
