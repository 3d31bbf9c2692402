/*
 * Starting a program and waiting for it, for gaugehost test, which runs every scenario in a fresh
 * host process of its own. One file per platform: posix_spawn natively, CreateProcess on Windows.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/* How a process ended. */
struct ProcessEnd {
    bool exited = false; /* it returned or called exit: `status` is its exit status */
    uint32_t status =
        0; /* exit status; else the signal (natively) or exception code (Windows) that ended it */
    bool timed_out = false; /* still running at its time limit, and ended then */
};

/* The running program's own file, for starting it again; empty when the system does not tell. */
std::string executable_path();

/*
 * Runs `program` with `args` (without the program's name) in the current folder, its standard
 * output and error written to the files named (made anew), its standard input the caller's, and
 * waits for it; an interrupt caught meanwhile (interrupt.h) ends it, and so does the time limit of
 * `limit_seconds` (0: none). False with the reason when it could not be started.
 */
bool run_process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& out_file, const std::string& err_file, uint32_t limit_seconds,
                 ProcessEnd& end, std::string& error);

} // namespace platform
