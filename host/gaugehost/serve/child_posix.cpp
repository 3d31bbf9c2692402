/*
 * The worker process natively: posix_spawn with three pipes, the child in a process group of its
 * own.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Runs the worker as a POSIX process: start_child fills a Child with the pid and the server's
// three pipe ends, the pipe functions work on those ends, and wait_child collects the exit status.
// A kill_child has to come before wait_child, which forgets the pid. The environment declared here
// is handed on to the child unchanged.
extern char** environ;

namespace serve {

namespace {

/* A pipe whose ends are not inherited by any other child started meanwhile. */
bool make_pipe(int ends[2])
{
    return pipe2(ends, O_CLOEXEC) == 0;
}

} // namespace

bool start_child(const std::string& program, const std::string& word, Child& child, std::string& error)
{
    int in[2], out[2], err[2];
    if (!make_pipe(in)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    // From here on each failure closes the pipes already made, so that a failed start leaves no
    // descriptor open.
    if (!make_pipe(out)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    if (!make_pipe(err)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int end : { in[0], in[1], out[0], out[1] })
            close(end);
        return false;
    }
    /* A worker gone ends a write to it with EPIPE, not the server with SIGPIPE (its sockets ask
     * for the same with each send). */
    signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies that dup2 makes do not have the close-on-exec flag, so the child keeps just these
    // three, while the pipe ends themselves close when the program starts.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for a new group whose number is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // argv wants writable strings, so the constant arguments are copied first.
    std::string program_word = program, argument = word;
    char* argv[] = { program_word.data(), argument.data(), nullptr };
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends must be closed here: while the server held out[1] or err[1] itself, reading
    // the other end would never come to an end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // posix_spawn returns the error number instead of setting errno, so strerror gets that result.
    if (failed) {
        error = "cannot start " + program + ": " + std::strerror(failed);
        for (int end : { in[1], out[0], err[0] })
            close(end);
        return false;
    }
    child.process = pid;
    child.input = in[1];
    child.output = out[0];
    child.errors = err[0];
    return true;
}

size_t read_pipe(PipeEnd end, char* into, size_t size)
{
    // A read broken off by a signal is tried again, since returning 0 would look like the end of
    // the pipe.
    while (true) {
        const ssize_t got = read(int(end), into, size);
        if (got >= 0)
            return size_t(got);
        if (errno != EINTR)
            return 0;
    }
}

bool write_pipe(PipeEnd end, const char* bytes, size_t size)
{
    while (size > 0) {
        // A write may take only part of the bytes; the loop goes on with the rest.
        const ssize_t put = write(int(end), bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= size_t(put);
    }
    return true;
}

void close_pipe(PipeEnd& end)
{
    if (end != no_pipe)
        close(int(end));
    end = no_pipe;
}

void kill_child(const Child& child)
{
    // The test matters: kill with a pid of -1 or 0 would signal many processes instead of one.
    if (child.process > 0)
        kill(pid_t(child.process), SIGKILL);
}

int wait_child(Child& child, std::string& how)
{
    if (child.process <= 0) {
        how = "not started";
        return -1;
    }
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid_t(child.process), &status, 0)) < 0 && errno == EINTR) {}
    // Once waited for, the pid may be given to another process, so it is dropped before anything
    // else can use it.
    child.process = -1;
    if (done < 0) {
        how = std::string("cannot be waited for: ") + std::strerror(errno);
        return -1;
    }
    if (WIFEXITED(status)) {
        how = "status " + std::to_string(WEXITSTATUS(status));
        return WEXITSTATUS(status);
    }
    how = "signal " + std::to_string(WTERMSIG(status));
    // Follows the shell's custom: signal 11 gives 139.
    return 128 + WTERMSIG(status);
}

PipeEnd own_input()
{
    return STDIN_FILENO;
}

PipeEnd own_output()
{
    return STDOUT_FILENO;
}

} // namespace serve
