/*
 * The live panel's watch on its module files: when a build rewrites one, the watch waits until the
 * file is complete (no change to it for a moment, and its headers pass the check the host makes
 * before a load) and then says so, so that the panel reloads that gauge in place. It has a thread
 * of its own, which never calls into module code: the panel's own thread makes the reload.
 *
 * A file is watched through its folder, by name, so that a module written anew and renamed over
 * the old one (as a linker or a careful copy does) is seen as well as one rewritten in place.
 * Natively the face bitmap beside a module is watched with it, since a load reads the face there.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
struct Watch;
}

namespace serve {

/*
 * What a file looked like when last seen: there or not, its size, its time of change and a hash of
 * its bytes (a time of change may have whole seconds only, and a build takes less than one).
 */
struct FileStamp {
    bool present = false;
    uint64_t size = 0;
    int64_t time = 0;
    uint64_t hash = 0;
    bool operator==(const FileStamp&) const = default;
};

/* A module file's stamp, and natively its face bitmap's. */
struct ModuleStamp {
    FileStamp module, face;
    bool operator==(const ModuleStamp&) const = default;
};

/*
 * Why the file at `path` would not load as the module of `gauge`, read from its bytes as the host's
 * check before a load reads them, without loading it; empty when it would. Safe on any thread.
 */
std::string reload_problem(const std::string& path, const std::string& gauge);

class ModuleWatch {
public:
    struct File {
        size_t gauge;     /* the gauge's index on the panel */
        std::string name; /* the gauge's name */
        std::string path; /* its module file */
    };
    /* Called on the watch's thread for a gauge whose file was rewritten and is complete: `problem`
     * empty when the file passes the check before a load, else why it does not. */
    using Ready = std::function<void(size_t gauge, const std::string& problem)>;

    ModuleWatch(std::vector<File> files, Ready ready);
    ~ModuleWatch();
    ModuleWatch(const ModuleWatch&) = delete;
    ModuleWatch& operator=(const ModuleWatch&) = delete;

    /* Starts watching; false with the reason when the system will not watch the files. */
    bool start(std::string& error);
    /* Ends the watch's thread within a poll's time; never waits for it (the destructor does). */
    void stop();

private:
    void loop();
    /* Waits until `quiet_ms` pass without a change; false when stopping. */
    bool settle(int quiet_ms);
    std::vector<ModuleStamp> stamps_now() const;

    std::vector<File> files_;
    std::vector<ModuleStamp> stamps_; /* each file's stamp as last handed on, or at the start */
    Ready ready_;
    platform::Watch* watch_ = nullptr;
    std::atomic<bool> stopping_{ false };
    std::thread thread_;
};

} // namespace serve
