/*
 * The live panel in a worker process. The server starts gaugehost again as the panel's worker and
 * talks to it over its standard input and output: each request that passed the site's rules goes
 * to it whole (method, path, headers the panel reads, body) and comes back as an answer (status,
 * type, headers, bytes), so whatever the panel answers passes through unchanged; the worker also
 * sends each new state for the event stream and each line it records. A gauge that faults (or a
 * call into it that does not return within the hang limit) ends the worker, not the server: the
 * server keeps the fault's report, starts a new worker that replays the session up to the last
 * command before the fault without the faulted gauge, and shows that gauge as faulted until the
 * user tries it again or its module file changes.
 */
#pragma once

#include "source.h"

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serve {

/* The word on gaugehost's command line that makes it the panel's worker. */
constexpr const char* worker_word = "--serve-worker";

/* A call into module code that runs this long is hung: the worker reports it and ends. */
constexpr std::chrono::seconds worker_hang_limit(2);

/* The worker's whole run, from its first message to its end; its exit status. */
int run_worker();

struct WorkerSetup {
    std::string program;       /* gaugehost itself */
    std::string scenario_name; /* the scenario's name, as its messages name it */
    std::string modules;       /* the modules folder */
    double tick_rate = 18.2;
    std::vector<std::string> lines; /* the session's set-up, as a scenario writes it */
    /* Each gauge's module file, watched while the gauge is faulted. */
    std::map<std::string, std::string> module_files;
    /* A rebuilt module file is reloaded, and a faulted gauge's runs it again (--no-watch: not). */
    bool watch = true;
    std::string name = "panel"; /* the panel's, for the files the page saves */
    bool image_flags = true;    /* false: --no-image-flags, the plain picture */
};

class Workers : public Source {
public:
    Workers(WorkerSetup setup, std::ostream& err);
    ~Workers() override;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    /* Starts the first worker and waits until its panel is up: 0, or with what went wrong 2 when
     * it refused the panel and 3 when a gauge faulted as it set it up. */
    int begin(std::string& error);
    /* After `stop`: the worker ended (killed when it does not end within a second). */
    void finish();

    void start() override;
    Response answer(const Request& request) override;
    std::shared_ptr<const std::string> event(uint64_t& seen) override;
    Live::Wait wait_change(uint64_t& seen, std::chrono::milliseconds timeout) override;
    void stop() override;

    struct Run;

private:
    struct Fault {
        std::string gauge;  /* empty when the report names none */
        std::string report; /* as gaugehost prints it, without "gaugehost: " */
        std::string box;    /* the gauge's box on the panel, as JSON; "null" when unknown */
        std::string module; /* its module file, and when it was last written */
        int64_t stamp = 0;
    };

    std::shared_ptr<Run> launch(std::unique_lock<std::mutex>& lock, std::string& error);
    void read_output(std::shared_ptr<Run> run);
    void read_errors(std::shared_ptr<Run> run);
    void supervise();
    /* A worker that ended: its report kept, its requests answered, a new worker started. */
    void ended(std::unique_lock<std::mutex>& lock, bool asked);
    void restart(std::unique_lock<std::mutex>& lock);
    std::string restate(const std::string& text);
    void publish_faults();
    Response retry(const Request& request);
    Response forward(const Request& request);

    const WorkerSetup setup_;
    std::ostream& err_;
    std::mutex err_mutex_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Run> run_;
    bool stopping_ = false;
    bool ticking_ = false;
    bool retry_asked_ = false;
    uint32_t next_id_ = 0;
    std::string session_; /* the session as recorded so far, a line feed after each line: one
                             block, where a string a line would cost more than the line itself */
    uint64_t ticks_ = 0;  /* ticks since its last line */
    std::vector<Fault> faults_;
    std::string last_state_; /* as the page last got it */
    uint64_t changes_base_ = 0, picture_base_ = 0;
    uint64_t most_changes_ = 0, most_picture_ = 0;
    uint64_t ticks_base_ = 0, most_ticks_ = 0;
    std::shared_ptr<const std::string> event_;
    uint64_t events_ = 0;
    std::thread supervisor_;
};

} // namespace serve
