/*
 * gaugehost: runs scenario files against the real gauge modules, inspects a gauge's records and
 * renders the panel. The modules are found beside the executable unless --modules names a folder.
 */
#include "checked_output.h"
#include "cli.h"

#include "fault.h"
#include "interrupt.h"
#include "panel_host.h"
#include "platform.h"
#include "worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

/* In the fault handler: the host's words for the call that faulted, after the program's name. */
size_t report_fault(const platform::Fault& fault, char* out, size_t size)
{
    static const char program[] = "gaugehost: ";
    const size_t length = sizeof program - 1;
    if (size <= length)
        return 0;
    std::memcpy(out, program, length);
    const size_t described = panel::describe_fault(fault, out + length, size - length);
    return described ? length + described : 0;
}

/*
 * A write into a text buffer's guard bytes ends the run as a fault there would: what was printed
 * first, then the report, exit status 3.
 */
void report_overrun(const panel::Overrun& overrun)
{
    /* Called from module code: nothing thrown may leave, so a report that cannot be made is cut short. */
    try {
        std::cout.flush();
        std::fflush(stdout);
        const std::string report = "gaugehost: " + panel::describe_overrun(overrun) + "\n";
        std::fwrite(report.data(), 1, report.size(), stderr);
    } catch (...) {
        std::fputs("gaugehost: a gauge wrote past its text buffer\n", stderr);
    }
    std::fflush(stderr);
    std::_Exit(panel::fault_status);
}

/*
 * A module that calls exit inside a call of the host's would end the run with its status (0 for
 * success) and without the run's count: reported as a fault of that call instead.
 */
void exit_in_a_call()
{
    try {
        const std::string call = panel::describe_exit_in_call();
        if (call.empty())
            return;
        std::cout.flush();
        std::fflush(stdout);
        const std::string report = "gaugehost: " + call + "\n";
        std::fwrite(report.data(), 1, report.size(), stderr);
    } catch (...) {
        std::fputs("gaugehost: a gauge module ended the process\n", stderr);
    }
    std::fflush(stderr);
    std::_Exit(panel::fault_status);
}

} // namespace

int main(int argc, char** argv)
{
    /* Lines end in "\n" alone, so both builds print the same bytes. */
    platform::binary_stdio();
    /* What a scenario printed before a gauge faulted is out before the fault's report. */
    platform::line_buffered_stdout();
    platform::catch_faults(report_fault, panel::fault_status);
    panel::Host::instance().set_overrun_handler(report_overrun);
    std::atexit(exit_in_a_call);
    /* Ctrl-C is a failure, in both builds: a wrapper that reads the status must not read success. */
    platform::fail_on_interrupt();
    std::vector<std::string> args(argv + 1, argv + argc);
    /* The live panel's worker, which serve starts: its words come over its standard input. */
    if (args.size() == 1 && args[0] == serve::worker_word)
        return serve::run_worker();
    gaugehost::CheckedOutput checked(std::cout.rdbuf(), stdout);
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
