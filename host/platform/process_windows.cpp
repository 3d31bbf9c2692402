/*
 * Processes on Windows: CreateProcess with the child's output and error handed to it as inherited
 * file handles. The command line is quoted so that the C run-time's parser gives the child back
 * exactly the words given here.
 */
#include "process.h"
#include "interrupt.h"
#include "system_message.h"

#include <windows.h>

#include <mutex>

namespace platform {

namespace {

/* One word as the run-time splits a command line: quotes around it, backslashes before a quote doubled. */
std::string quote_word(const std::string& word)
{
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos)
        return word;
    std::string out = "\"";
    size_t backslashes = 0;
    auto put_backslashes = [&](size_t count) {
        for (size_t i = 0; i < count; ++i)
            out += '\\';
    };
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        put_backslashes(c == '"' ? backslashes * 2 + 1 : backslashes);
        backslashes = 0;
        out += c;
    }
    put_backslashes(backslashes * 2);
    return out + "\"";
}

std::mutex start_lock;

HANDLE open_output(const std::string& file)
{
    SECURITY_ATTRIBUTES inherit{ .nLength = sizeof(SECURITY_ATTRIBUTES),
                                 .lpSecurityDescriptor = nullptr,
                                 .bInheritHandle = TRUE };
    return CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::string executable_path()
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return {};
    return std::string(path, length);
}

bool run_process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& out_file, const std::string& err_file, uint32_t limit_seconds,
                 ProcessEnd& end, std::string& error)
{
    std::string line = quote_word(program);
    for (const std::string& arg : args) {
        line += ' ';
        line += quote_word(arg);
    }
    /*
     * A child inherits every inheritable handle open at its start: one started by another thread
     * meanwhile would hold this child's files open, so handles are opened and handed on one
     * process at a time.
     */
    std::unique_lock<std::mutex> starting(start_lock);
    HANDLE out = open_output(out_file);
    HANDLE err = open_output(err_file);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        error = "cannot write " + (out == INVALID_HANDLE_VALUE ? out_file : err_file) + ": " +
                system_message(GetLastError());
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        if (err != INVALID_HANDLE_VALUE)
            CloseHandle(err);
        return false;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    const DWORD why = GetLastError();
    CloseHandle(out);
    CloseHandle(err);
    starting.unlock();
    if (!started) {
        error = "cannot start " + program + ": " + system_message(why);
        return false;
    }
    /* An interrupt while it runs ends it. */
    interrupt_ends(reinterpret_cast<intptr_t>(process.hProcess));
    const DWORD limit = limit_seconds ? DWORD(limit_seconds) * 1000 : INFINITE;
    end.timed_out = WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT;
    if (end.timed_out) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    interrupt_spares(reinterpret_cast<intptr_t>(process.hProcess));
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    /* A process ended by an exception has the exception's code, far above any exit status. */
    end.exited = code <= 255;
    end.status = code;
    return true;
}

} // namespace platform
