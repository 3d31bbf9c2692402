/*
 * gaugehost's command line run inside the test program, with what it printed kept, and the file
 * readers the command-line tests check its output with.
 */
#pragma once

#include "cli.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

/* One run of the command line, `modules` standing for the folder beside the program. */
inline Outcome run_gaugehost(const std::vector<std::string>& args, const std::string& modules)
{
    std::ostringstream out, err;
    Outcome run;
    run.status = gaugehost::run_cli(args, modules, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

/* A whole file, or nothing when it cannot be read. */
inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

} // namespace testing_support
