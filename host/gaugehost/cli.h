/*
 * The gaugehost command line, as a function of its arguments so that tests run it in-process.
 */
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

/*
 * Runs gaugehost with `args` (without the program name); `default_modules` is the folder used
 * without --modules. Returns the exit status: 0 passed, 1 an expectation failed, 2 anything else.
 */
int run_cli(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
            std::ostream& err);

} // namespace gaugehost
