/*
 * The native build's stand-ins for the Windows pieces: the loader's entry-point calls at load and
 * unload, and wsprintfA with the system's 1024-character limit. wsprintfA knows only the integer,
 * character and string conversions, which is all the gauges format.
 */
#include "../win32.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {

__attribute__((constructor)) static void module_process_attach(void)
{
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) static void module_process_detach(void)
{
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

int wsprintfA(char* buffer, const char* format, ...)
{
    enum { WSPRINTF_LIMIT = 1024 };
    char text[WSPRINTF_LIMIT];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0)
        length = 0;
    if (length > WSPRINTF_LIMIT - 1)
        length = WSPRINTF_LIMIT - 1;
    memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
}

} /* extern "C" */
