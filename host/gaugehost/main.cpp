/*
 * gaugehost: runs scenario files against the real gauge modules, inspects a gauge's records and
 * renders the panel. The modules are found beside the executable unless --modules names a folder.
 */
#include "cli.h"

#include "platform.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    /* Lines end in "\n" alone, so both builds print the same bytes. */
    platform::binary_stdio();
    std::vector<std::string> args(argv + 1, argv + argc);
    const int status = gaugehost::run_cli(args, platform::executable_folder(), std::cout, std::cerr);
    std::cout.flush();
    return status;
}
