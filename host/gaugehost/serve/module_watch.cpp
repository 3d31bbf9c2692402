/*
 * The watch on the module files. A build writes a module in several steps (a linker writes, then
 * strips; a copy writes block by block), each a change: the watch hands a file on only once it has
 * been quiet for a moment, and when it then fails the check before a load, gives the build a while
 * longer to finish before it says why.
 */
#include "module_watch.h"

#include "files.h"
#include "module_check.h"
#include "module_walk.h"
#include "text.h"
#include "watch.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace serve {

namespace {

/* How often the thread looks whether it is to stop. */
constexpr int poll_ms = 100;
/* A file is complete once it has gone this long without a change. */
constexpr int quiet_ms = 25;
/* A file that fails the check is said to fail only once this passes without another change. */
constexpr int retry_ms = 400;

FileStamp stamp_of(const std::string& path)
{
    FileStamp stamp;
    std::error_code ec;
    const std::filesystem::path file = platform::file_path(path);
    stamp.size = uint64_t(std::filesystem::file_size(file, ec));
    if (ec)
        return {};
    const auto time = std::filesystem::last_write_time(file, ec);
    if (ec)
        return {};
    stamp.present = true;
    stamp.time = int64_t(time.time_since_epoch().count());
    if (stamp.size > panel::module_size_limit)
        return stamp;
    /* FNV-1a: a file a build rewrote within its time's resolution still differs in its bytes. */
    stamp.hash = 0xcbf29ce484222325u;
    std::ifstream in(file, std::ios::binary);
    char block[16384];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            stamp.hash = (stamp.hash ^ uint8_t(block[i])) * 0x100000001b3u;
    return stamp;
}

bool native_faces()
{
    return panel::native_module_kind() == panel::ModuleKind::elf64;
}

} // namespace

std::string reload_problem(const std::string& path, const std::string& gauge)
{
    using hosttext::quote;
    panel::ModuleBytes file;
    std::string why;
    if (!file.open(path, why))
        return quote(path) + " cannot be read: " + why;
    if (const std::string problem = panel::module_size_problem(file.size()); !problem.empty())
        return quote(path) + " is not a module: " + problem;
    /* The walk itself, not the run's kept walks: this is not the panel's thread. */
    panel::WalkedModule walked;
    panel::walk_module(file, quote(path), false, walked);
    if (!walked.checked)
        return walked.check_error;
    if (!walked.named)
        return quote(path) + ": " + walked.names_error;
    if (const std::string refusal = walked.refusal(); !refusal.empty())
        return quote(path) + ": " + refusal;
    if (walked.names.empty() || walked.names[0] != gauge)
        return quote(path) + " holds gauge " + quote(walked.names.empty() ? "" : walked.names[0]) + ", not " +
               quote(gauge);
    if (native_faces()) {
        const FileStamp face = stamp_of(panel::face_file(path));
        if (!face.present)
            return quote(panel::face_file(path)) + ", the face beside " + quote(path) + ", is not there";
    }
    return {};
}

ModuleWatch::ModuleWatch(std::vector<File> files, Ready ready)
    : files_(std::move(files)), ready_(std::move(ready))
{
}

ModuleWatch::~ModuleWatch()
{
    stop();
    if (thread_.joinable())
        thread_.join();
    if (watch_)
        platform::watch_stop(watch_);
}

std::vector<ModuleStamp> ModuleWatch::stamps_now() const
{
    std::vector<ModuleStamp> stamps;
    for (const File& file : files_)
        stamps.push_back({ .module = stamp_of(file.path),
                           .face = native_faces() ? stamp_of(panel::face_file(file.path)) : FileStamp() });
    return stamps;
}

bool ModuleWatch::start(std::string& error)
{
    std::vector<std::string> paths;
    for (const File& file : files_) {
        paths.push_back(file.path);
        if (native_faces())
            paths.push_back(panel::face_file(file.path));
    }
    watch_ = platform::watch_start(paths, {}, {}, error);
    if (!watch_)
        return false;
    stamps_ = stamps_now();
    thread_ = std::thread(&ModuleWatch::loop, this);
    return true;
}

void ModuleWatch::stop()
{
    stopping_ = true;
}

bool ModuleWatch::settle(int quiet)
{
    while (!stopping_) {
        const platform::WatchEvent event = platform::watch_next(watch_, quiet);
        if (event == platform::WatchEvent::quiet)
            return true;
        if (event == platform::WatchEvent::interrupted)
            std::this_thread::sleep_for(std::chrono::milliseconds(quiet));
    }
    return false;
}

void ModuleWatch::loop()
{
    while (!stopping_) {
        const platform::WatchEvent event = platform::watch_next(watch_, poll_ms);
        if (event == platform::WatchEvent::interrupted)
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        if (event != platform::WatchEvent::changed || !settle(quiet_ms))
            continue;
        /* Until a pass finds every changed file sound, or a failing one quiet for retry_ms. */
        for (;;) {
            const std::vector<ModuleStamp> now = stamps_now();
            std::vector<std::pair<size_t, std::string>> found;
            bool failed = false;
            for (size_t i = 0; i < files_.size(); ++i) {
                /* A file not there (yet) is a build's step: the file that comes is the change. */
                if (now[i] == stamps_[i] || !now[i].module.present)
                    continue;
                found.emplace_back(i, reload_problem(files_[i].path, files_[i].name));
                failed = failed || !found.back().second.empty();
            }
            if (failed) {
                const platform::WatchEvent more = platform::watch_next(watch_, retry_ms);
                if (stopping_)
                    return;
                if (more == platform::WatchEvent::changed) {
                    if (!settle(quiet_ms))
                        return;
                    continue;
                }
            }
            for (const auto& [index, problem] : found) {
                stamps_[index] = now[index];
                ready_(files_[index].gauge, problem);
            }
            break;
        }
    }
}

} // namespace serve
