/*
 * gaugehost test: the parent's half. It starts its own executable once per scenario, as many at
 * once as -j asks, with the options it was given and --results naming a file in a scratch folder
 * of its own, and reads back what each run found, its output and its error lines. With --watch it then waits
 * for a scenario or a module to change and runs them all again, until Ctrl-C.
 */
#include "test_run.h"
#include "files.h"
#include "module_check.h"

#include "interrupt.h"
#include "platform.h"
#include "process.h"
#include "watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <streambuf>
#include <system_error>
#include <thread>

namespace gaugehost {

namespace {

/* A build writes a module in several steps; this long without a change ends the burst. */
constexpr int watch_quiet_ms = 300;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/* A folder of our own under the system's temporary folder, for the host processes' files. */
bool make_scratch(std::filesystem::path& folder, std::string& error)
{
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error = "no temporary folder: " + ec.message();
        return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        folder = base / ("gaugehost-test-" + std::to_string(random()) + std::to_string(random()));
        if (std::filesystem::create_directory(folder, ec))
            return true;
    }
    error = "cannot make a folder in " + base.string() + (ec ? ": " + ec.message() : "");
    return false;
}

/* Runs one scenario in a host process of its own. */
ScenarioResult run_one(const TestOptions& options, const std::string& program,
                       const std::filesystem::path& scratch, const std::string& file)
{
    ScenarioResult result;
    /* Named as the scenario's own messages name it. */
    result.file = file == "-" ? "<stdin>" : file;
    const std::filesystem::path results = scratch / "results", output = scratch / "out",
                                errors = scratch / "err";
    std::error_code ec;
    std::filesystem::remove(results, ec);
    std::vector<std::string> args{ "--modules", options.modules, "--scale", std::to_string(options.scale),
                                   "--results", results.string() };
    if (options.verbose)
        args.push_back("--verbose");
    if (!options.image_flags)
        args.push_back("--no-image-flags");
    if (options.update_pictures)
        args.push_back("--update-pictures");
    args.push_back(file);
    platform::ProcessEnd end;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    if (!platform::run_process(program, args, output.string(), errors.string(), options.timeout, end,
                               error)) {
        result.outcome = Outcome::refused;
        result.exited = true;
        result.status = 2;
        result.messages.push_back("gaugehost: " + error);
        return result;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.exited = end.exited && !end.timed_out;
    result.status = end.timed_out ? 0 : end.status;
    result.timed_out = end.timed_out ? options.timeout : 0;
    result.output = read_file(output);
    /*
     * The results file is the run's own account; without a whole one, or when the process ended
     * by a fault, its error stream tells what happened, since a fault handler writes there.
     */
    const Results read = read_results(read_file(results), result.tally, result.messages);
    const bool reported = read == Results::whole;
    const bool crashed =
        result.timed_out || !result.exited || result.status > 2 || (result.status < 2 && !reported);
    /* A crashed run keeps the expectations it counted before the crash. */
    if (!reported && !(crashed && read == Results::partial))
        result.tally = RunTally();
    if (crashed || !reported)
        result.messages = lines_of(read_file(errors));
    const RunTally& tally = result.tally;
    if (crashed)
        result.outcome = Outcome::crashed;
    else if (result.status == 2)
        result.outcome = Outcome::refused;
    else if (tally.failed)
        result.outcome = Outcome::failed;
    else if (!tally.passed)
        result.outcome = Outcome::no_expectations;
    else
        result.outcome = Outcome::passed;
    return result;
}

/* Passes what is written on to `target`, keeping a copy. */
class CopyingBuffer : public std::streambuf {
public:
    explicit CopyingBuffer(std::streambuf* target) : target_(target) {}
    const std::string& text() const { return text_; }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        text_ += char(c);
        return target_->sputc(char(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text_.append(s, size_t(n));
        return target_->sputn(s, n);
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
    std::string text_;
};

/* The folders a watch needs exist, said the same way in both builds. */
bool watchable(const TestOptions& options, std::string& error)
{
    std::vector<std::string> folders{ options.modules };
    for (const std::string& file : options.files) {
        const std::string folder = std::filesystem::path(file).parent_path().string();
        folders.push_back(folder.empty() ? "." : folder);
    }
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            error = "cannot watch " + quote(folder) + ": no such folder";
            return false;
        }
    }
    return true;
}

/*
 * Waits for a change, then until `quiet_ms` pass without another, so that a burst of writes (a
 * build writing a module in steps) is one change. False when Ctrl-C ended the wait.
 */
bool wait_for_change(platform::Watch* watch, int quiet_ms)
{
    if (platform::watch_next(watch, -1) != platform::WatchEvent::changed)
        return false;
    for (;;) {
        const platform::WatchEvent event = platform::watch_next(watch, quiet_ms);
        if (event != platform::WatchEvent::changed)
            return event == platform::WatchEvent::quiet;
    }
}

/* The report's folder is made as a snapshot's is, only once there is a report to write. */
bool write_report(const std::string& path, const std::string& text, std::ostream& err)
{
    const std::filesystem::path file = platform::file_path(path);
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    std::string why;
    if (platform::replace_file(file, { reinterpret_cast<const uint8_t*>(text.data()), text.size() }, why))
        return true;
    err << "gaugehost: cannot write " << quote(path) << ": " << why << "\n";
    return false;
}

/*
 * Every scenario run, `jobs` host processes at a time, each result in its scenario's place; each
 * runner has a scratch folder of its own for its process's files. None starts after an interrupt.
 */
std::vector<ScenarioResult> run_each(const TestOptions& options, const std::string& program,
                                     const std::filesystem::path& scratch)
{
    std::vector<ScenarioResult> results(options.files.size());
    std::atomic<size_t> next{ 0 };
    const auto runner = [&](const std::filesystem::path& folder) {
        std::error_code ec;
        std::filesystem::create_directory(folder, ec);
        for (size_t at = next++; at < results.size() && !platform::interrupted(); at = next++) {
            ScenarioResult& result = results[at] = run_one(options, program, folder, options.files[at]);
            /*
             * Ctrl-C reaches every process of the console, each on a thread of its own on Windows,
             * so a host process it ended (status 130) may be gone before this one's handler has run.
             */
            const auto ctrl_c_due = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (result.exited && result.status == 130 && !platform::interrupted() &&
                   std::chrono::steady_clock::now() < ctrl_c_due)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const size_t jobs = std::min(results.size(), size_t(std::clamp(options.jobs, 1, max_jobs)));
    std::vector<std::thread> others;
    for (size_t job = 1; job < jobs; ++job)
        others.emplace_back(runner, scratch / std::to_string(job));
    runner(scratch / "0");
    for (std::thread& other : others)
        other.join();
    return results;
}

/* One run of every scenario, its summary printed and its reports written; the exit status. */
int run_all(const TestOptions& options, const std::string& program, const std::filesystem::path& scratch,
            std::ostream& out, std::ostream& err)
{
    const std::vector<ScenarioResult> results = run_each(options, program, scratch);
    /* An interrupted run has no summary: its scenarios running were cut short by it. */
    if (platform::interrupted())
        return 130;
    out << summary_text(results);
    out.flush();
    int status = test_status(results);
    if (!options.junit.empty() && !write_report(options.junit, junit_report(results), err))
        status = std::max(status, 2);
    if (!options.json.empty() && !write_report(options.json, json_report(results), err))
        status = std::max(status, 2);
    return status;
}

} // namespace

/*
 * Each record is flushed as it is made, so that what a process that dies had found is in the file.
 * A record the system wrote only in part has no line feed yet, and the parent leaves it out.
 */
int run_recorded(const std::string& results, const RunOptions& options, std::ostream& err,
                 const std::function<int(const RunOptions& options, std::ostream& err)>& run)
{
    /* Made new (the parent removed any before), so that nothing is written through a link. */
    const std::filesystem::path path = platform::file_path(results);
    const std::string start = results_start();
    std::string why;
    if (!platform::write_new_file(path, { reinterpret_cast<const uint8_t*>(start.data()), start.size() },
                                  why)) {
        err << "gaugehost: cannot write " << quote(results) << ": " << why << "\n";
        return 2;
    }
    std::ofstream file(path, std::ios::binary | std::ios::app);
    RunTally tally;
    RunOptions recorded = options;
    recorded.counted = [&](int line, const FailedExpectation* failure) {
        ++(failure ? tally.failed : tally.passed);
        file << expectation_record(line, failure) << std::flush;
    };
    recorded.wrote = [&](const WrittenPicture& written) { file << written_record(written) << std::flush; };
    CopyingBuffer copying(err.rdbuf());
    std::ostream messages(&copying);
    const int status = run(recorded, messages);
    for (const std::string& line : lines_of(copying.text()))
        file << message_record(line);
    file << end_record(tally) << std::flush;
    if (!file) {
        err << "gaugehost: cannot write " << quote(results) << "\n";
        return 2;
    }
    return status;
}

std::vector<std::string> module_file_suffixes()
{
    std::vector<std::string> suffixes{ platform::module_suffix() };
    if (panel::native_module_kind() == panel::ModuleKind::elf64)
        suffixes.push_back(".bmp");
    return suffixes;
}

namespace {

std::string& scenario_program()
{
    static std::string program;
    return program;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/*
 * A report is written over its file after the run, so one named as an input would replace the
 * user's own file with the report, and two reports in one file would leave only the second.
 */
bool reports_clash(const TestOptions& options, std::string& error)
{
    const struct {
        const char* option;
        const std::string& path;
    } reports[] = { { "--junit", options.junit }, { "--json", options.json } };
    if (!options.junit.empty() && !options.json.empty() && platform::same_file(options.junit, options.json)) {
        error = "--junit " + quote(options.junit) + " and --json " + quote(options.json) +
                " name one file; each report needs a file of its own";
        return true;
    }
    for (const auto& report : reports) {
        if (report.path.empty())
            continue;
        for (const std::string& file : options.files)
            if (file != "-" && platform::same_file(report.path, file)) {
                error = std::string(report.option) + " " + quote(report.path) + " is the scenario " +
                        quote(file) + "; the report would replace it";
                return true;
            }
        const std::filesystem::path path(report.path);
        const std::string folder = path.parent_path().string();
        for (const std::string& suffix : module_file_suffixes())
            if (ends_with(path.filename().string(), suffix) &&
                platform::same_file(folder.empty() ? "." : folder, options.modules)) {
                error = std::string(report.option) + " " + quote(report.path) +
                        " is a module file of the modules folder; the report would replace it";
                return true;
            }
    }
    return false;
}

/* run_tests with the interrupts caught. */
int run_caught(const TestOptions& options, std::ostream& out, std::ostream& err)
{
    const std::string program = scenario_program().empty() ? platform::executable_path() : scenario_program();
    if (program.empty()) {
        err << "gaugehost: the system does not tell where gaugehost is, to start it for each scenario\n";
        return 2;
    }
    std::filesystem::path scratch;
    std::string error;
    if (!make_scratch(scratch, error)) {
        err << "gaugehost: " << error << "\n";
        return 2;
    }
    int status = 0;
    if (!options.watch) {
        status = run_all(options, program, scratch, out, err);
    } else if (!watchable(options, error)) {
        err << "gaugehost: " << error << "\n";
        status = 2;
    } else if (platform::Watch* watch =
                   platform::watch_start(options.files, { options.modules }, module_file_suffixes(), error)) {
        /* Watching starts before the first run, so a change made during it is not missed. */
        status = run_all(options, program, scratch, out, err);
        if (!platform::interrupted())
            out << "gaugehost: watching the scenarios and " << quote(options.modules) << "; Ctrl-C ends\n";
        out.flush();
        while (!platform::interrupted() && wait_for_change(watch, watch_quiet_ms)) {
            out << "\n";
            status = run_all(options, program, scratch, out, err);
            out.flush();
        }
        platform::watch_stop(watch);
    } else {
        err << "gaugehost: " << error << "\n";
        status = 2;
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return status;
}

} // namespace

std::vector<std::string> shard_files(const std::vector<std::string>& files, int shard, int shards)
{
    std::vector<std::string> taken;
    for (size_t at = size_t(shard - 1); shard >= 1 && shards >= 1 && at < files.size(); at += size_t(shards))
        taken.push_back(files[at]);
    return taken;
}

void set_scenario_program(const std::string& program)
{
    scenario_program() = program;
}

/*
 * An interrupt ends the host process running and the run (or the watch); the scratch folder is
 * removed and the program ends with a failing status, whatever the scenarios run before found.
 */
int run_tests(const TestOptions& given, std::ostream& out, std::ostream& err)
{
    TestOptions options = given;
    if (options.shards)
        options.files = shard_files(options.files, options.shard, options.shards);
    if (!options.jobs)
        options.jobs = int(std::min(std::max(std::thread::hardware_concurrency(), 1U), unsigned(max_jobs)));
    std::string clash;
    if (reports_clash(options, clash)) {
        err << "gaugehost: " << clash << "\n";
        return 2;
    }
    platform::catch_interrupts();
    const int status = run_caught(options, out, err);
    platform::release_interrupts();
    if (const int interrupt = platform::interrupted()) {
        out.flush();
        err << "gaugehost: interrupted\n";
        return interrupt;
    }
    return status;
}

} // namespace gaugehost
