/*
 * The worker process on Windows: CreateProcess with three anonymous pipes as its standard
 * handles, inherited by it alone, in a process group of its own so that Ctrl-C reaches the server
 * only.
 */
#include "child.h"

#include "system_message.h"

#include <windows.h>

#include <cstdio>

namespace serve {

namespace {

// Runs the worker as a Windows process: start_child fills a Child with the process handle and the
// server's three pipe ends, the pipe functions work on those ends, and wait_child reads the exit
// code and closes the process handle. A PipeEnd is the HANDLE's own value, turned back and forth
// by handle_of and end_of. A kill_child has to come before wait_child, which sets the process to
// -1.
HANDLE handle_of(PipeEnd end)
{
    return reinterpret_cast<HANDLE>(end);
}

PipeEnd end_of(HANDLE handle)
{
    return reinterpret_cast<PipeEnd>(handle);
}

/* A pipe whose `inherited` end (0 read, 1 write) the child gets. */
bool make_pipe(HANDLE ends[2], int inherited)
{
    SECURITY_ATTRIBUTES security{ .nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE };
    if (!CreatePipe(&ends[0], &ends[1], &security, 1 << 16))
        return false;
    // CreatePipe makes both ends inheritable; the server's end is taken back, as a copy of it in
    // the child would keep the pipe from ending when the server closes its own.
    SetHandleInformation(ends[1 - inherited], HANDLE_FLAG_INHERIT, 0);
    return true;
}

} // namespace

bool start_child(const std::string& program, const std::string& word, Child& child, std::string& error)
{
    HANDLE in[2], out[2], err[2];
    if (!make_pipe(in, 0) || !make_pipe(out, 1) || !make_pipe(err, 1)) {
        error = "cannot make a pipe: " + platform::system_message(GetLastError());
        return false;
    }
    /* A Windows path holds no double quote, so quotes around it keep its blanks. */
    std::string line = "\"" + program + "\" " + word;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in[0];
    startup.hStdOutput = out[1];
    startup.hStdError = err[1];
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
    // Taken at once, because the CloseHandle calls below may change the last error.
    const DWORD why = GetLastError();
    // The child has its own copies by now. If the server kept out[1] or err[1] open, its reads
    // would never see the pipe end.
    CloseHandle(in[0]);
    CloseHandle(out[1]);
    CloseHandle(err[1]);
    if (!started) {
        error = "cannot start " + program + ": " + platform::system_message(why);
        CloseHandle(in[1]);
        CloseHandle(out[0]);
        CloseHandle(err[0]);
        return false;
    }
    // Only the process handle is needed later, to end the child and to wait for it.
    CloseHandle(process.hThread);
    child.process = reinterpret_cast<intptr_t>(process.hProcess);
    child.input = end_of(in[1]);
    child.output = end_of(out[0]);
    child.errors = end_of(err[0]);
    return true;
}

size_t read_pipe(PipeEnd end, char* into, size_t size)
{
    DWORD got = 0;
    // ReadFile also fails when the writer has closed its end, so the normal end of the pipe comes
    // out as 0 here too.
    if (!ReadFile(handle_of(end), into, DWORD(size), &got, nullptr))
        return 0;
    return got;
}

bool write_pipe(PipeEnd end, const char* bytes, size_t size)
{
    while (size > 0) {
        DWORD put = 0;
        // WriteFile counts in 32 bits, so a large block goes out in pieces of at most 1 GiB.
        const DWORD asked = DWORD(size > (1u << 30) ? (1u << 30) : size);
        if (!WriteFile(handle_of(end), bytes, asked, &put, nullptr) || put == 0)
            return false;
        bytes += put;
        size -= put;
    }
    return true;
}

void close_pipe(PipeEnd& end)
{
    if (end != no_pipe)
        CloseHandle(handle_of(end));
    end = no_pipe;
}

void kill_child(const Child& child)
{
    // The 3 becomes the exit code, so wait_child reports a child ended here as "status 3".
    if (child.process != -1)
        TerminateProcess(reinterpret_cast<HANDLE>(child.process), 3);
}

int wait_child(Child& child, std::string& how)
{
    if (child.process == -1) {
        how = "not started";
        return -1;
    }
    const HANDLE process = reinterpret_cast<HANDLE>(child.process);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    child.process = -1;
    char text[32];
    // Larger codes are taken for exceptions: an access violation reads "exception 0xC0000005", and
    // the number returned for it is 255.
    if (code <= 255)
        snprintf(text, sizeof text, "status %lu", static_cast<unsigned long>(code));
    else
        snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    how = text;
    return int(code <= 255 ? code : 255);
}

PipeEnd own_input()
{
    return end_of(GetStdHandle(STD_INPUT_HANDLE));
}

PipeEnd own_output()
{
    return end_of(GetStdHandle(STD_OUTPUT_HANDLE));
}

} // namespace serve
