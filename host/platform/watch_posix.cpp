/*
 * Watching natively: one inotify watch per folder, the events filtered by the names watched in
 * it. An interrupt wakes the wait through the pipe interrupt.h gives.
 */
#include "watch.h"
#include "interrupt.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace platform {

namespace {

std::string folder_of(const std::string& file)
{
    const std::string folder = std::filesystem::path(file).parent_path().string();
    return folder.empty() ? "." : folder;
}

} // namespace

struct Watch {
    int fd = -1;
    struct Folder {
        bool whole = false;          /* every file in it with one of the suffixes counts */
        std::set<std::string> names; /* else only these */
    };
    std::map<int, Folder> folders; /* by inotify watch */
    std::vector<std::string> suffixes;
};

Watch* watch_start(const std::vector<std::string>& files, const std::vector<std::string>& folders,
                   const std::vector<std::string>& suffixes, std::string& error)
{
    auto watch = new Watch;
    watch->suffixes = suffixes;
    watch->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch->fd < 0) {
        error = std::string("cannot watch files: ") + std::strerror(errno);
        watch_stop(watch);
        return nullptr;
    }
    const uint32_t events =
        IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
    auto add = [&](const std::string& folder) -> Watch::Folder* {
        const int wd = inotify_add_watch(watch->fd, folder.c_str(), events | IN_ONLYDIR);
        if (wd < 0) {
            error = "cannot watch " + folder + ": " + std::strerror(errno);
            return nullptr;
        }
        return &watch->folders[wd];
    };
    for (const std::string& folder : folders) {
        Watch::Folder* watched = add(folder);
        if (!watched) {
            watch_stop(watch);
            return nullptr;
        }
        watched->whole = true;
    }
    for (const std::string& file : files) {
        Watch::Folder* watched = add(folder_of(file));
        if (!watched) {
            watch_stop(watch);
            return nullptr;
        }
        watched->names.insert(std::filesystem::path(file).filename().string());
    }
    return watch;
}

namespace {

bool has_suffix(const Watch* watch, const std::string& name)
{
    for (const std::string& suffix : watch->suffixes)
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

/* Reads what is queued; true when a watched file is among it. */
bool drain(Watch* watch)
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool changed = false;
    for (;;) {
        const ssize_t length = read(watch->fd, buffer, sizeof buffer);
        if (length <= 0)
            return changed;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
                continue;
            }
            const auto folder = watch->folders.find(event->wd);
            if (folder == watch->folders.end())
                continue;
            const std::string name = event->len ? event->name : "";
            if ((folder->second.whole && has_suffix(watch, name)) || folder->second.names.count(name))
                changed = true;
        }
    }
}

} // namespace

WatchEvent watch_next(Watch* watch, int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[] = { { .fd = watch->fd, .events = POLLIN, .revents = 0 },
                     { .fd = int(interrupt_wake()), .events = POLLIN, .revents = 0 } };
    for (;;) {
        int left = -1;
        if (timeout_ms >= 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
            left = int(std::max<long long>(0, rest.count()));
        }
        if (interrupted())
            return WatchEvent::interrupted;
        const int ready = poll(fds, 2, left);
        if (interrupted())
            return WatchEvent::interrupted;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return WatchEvent::quiet;
        if (drain(watch))
            return WatchEvent::changed;
    }
}

void watch_stop(Watch* watch)
{
    if (watch->fd >= 0)
        close(watch->fd);
    delete watch;
}

} // namespace platform
