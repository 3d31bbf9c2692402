/*
 * The system's sentence for an error code, through FormatMessage, shared by every Windows platform
 * file that reports a system error.
 */
#include "system_message.h"

namespace platform {

std::string system_message(DWORD code)
{
    char* text = nullptr;
    DWORD length = 0;
    /* In English where the system has it, so both builds' messages read alike; else in its own language. */
    for (const DWORD language : { DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0) })
        if (!length)
            length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, language, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : std::string();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' '))
        message.pop_back();
    return (message.empty() ? "system error" : message) + " (error " + std::to_string(code) + ")";
}

} // namespace platform
