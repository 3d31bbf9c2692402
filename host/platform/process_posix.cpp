/*
 * Processes natively: posix_spawn with the child's output and error opened onto files.
 */
#include "process.h"
#include "interrupt.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

bool run_process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& out_file, const std::string& err_file, ProcessEnd& end,
                 std::string& error)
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
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            interrupt_ends(0);
            error = "cannot wait for " + program + ": " + std::strerror(errno);
            return false;
        }
    interrupt_ends(0);
    end.exited = WIFEXITED(status);
    end.status = uint32_t(end.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
}

} // namespace platform
