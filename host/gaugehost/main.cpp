/*
 * gaugehost: runs scenario files against the real gauge modules, inspects a gauge's records and
 * renders the panel. The modules are found beside the executable unless --modules names a folder.
 */
#include "cli.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

/* The folder this executable is in: the build puts it beside the modules. */
std::string executable_folder()
{
#if defined(_WIN32)
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return ".";
    std::string text(path, length);
#else
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || size_t(length) >= sizeof path)
        return ".";
    std::string text(path, size_t(length));
#endif
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

} // namespace

int main(int argc, char** argv)
{
#if defined(_WIN32)
    /* Lines end in "\n" alone, so both builds print the same bytes. */
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    const int status = gaugehost::run_cli(args, executable_folder(), std::cout, std::cerr);
    std::cout.flush();
    return status;
}
