/*
 * gaugehost: runs scenario files against the real gauge modules, inspects a gauge's records and
 * renders the panel. The modules are found beside the executable unless --modules names a folder.
 */
#include "checked_output.h"
#include "cli.h"

#include "platform.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    /* Lines end in "\n" alone, so both builds print the same bytes. */
    platform::binary_stdio();
    std::vector<std::string> args(argv + 1, argv + argc);
    gaugehost::CheckedOutput checked(std::cout.rdbuf());
    std::cout.rdbuf(&checked);
    const int status = gaugehost::run_cli(args, platform::executable_folder(), std::cout, std::cerr);
    /* Output lost to a full disk or a closed pipe is a failure, whatever the command found. */
    std::cout.flush();
    std::string failure = checked.failure();
    std::cout.rdbuf(checked.target());
    if (failure.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        failure = std::strerror(errno);
    if (!failure.empty()) {
        std::cerr << "gaugehost: cannot write standard output: " << failure << "\n";
        return 2;
    }
    return status;
}
