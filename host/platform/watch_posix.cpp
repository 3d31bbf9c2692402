/*
 * Watching natively: one inotify watch per folder and one on its parent, the events filtered by
 * the names watched in the folder; the parent's say when the folder is made again. An interrupt
 * wakes the wait through the pipe interrupt.h gives.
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

/* A folder's path made absolute and normal, with no separator at its end, so spellings compare. */
std::filesystem::path normal(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec).lexically_normal();
    if (path.filename().empty() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path;
}

constexpr uint32_t watched_events = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                    IN_MOVED_TO | IN_MOVED_FROM | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

struct Watch {
    int fd = -1;
    struct Folder {
        std::filesystem::path path;
        int wd = -1;                 /* -1 while the folder is not there */
        bool whole = false;          /* every file in it with one of the suffixes counts */
        std::set<std::string> names; /* else only these */
    };
    std::vector<Folder> folders;
    /*
     * Each folder's parent too, so that a folder removed and made again (a clean rebuild of the
     * modules folder) is watched again when it comes back: by inotify watch, the parent's path.
     */
    std::map<int, std::filesystem::path> parents;
    std::vector<std::string> suffixes;
};

namespace {

Watch::Folder* add(Watch* watch, const std::string& folder, std::string& error)
{
    const std::filesystem::path path = normal(folder);
    for (Watch::Folder& known : watch->folders)
        if (known.path == path)
            return &known;
    const int wd = inotify_add_watch(watch->fd, path.c_str(), watched_events);
    if (wd < 0) {
        error = "cannot watch " + folder + ": " + std::strerror(errno);
        return nullptr;
    }
    /* A parent that cannot be watched only loses the folder's return. */
    const int parent = inotify_add_watch(watch->fd, path.parent_path().c_str(), watched_events);
    if (parent >= 0)
        watch->parents[parent] = path.parent_path();
    watch->folders.push_back({ .path = path, .wd = wd, .whole = false, .names = {} });
    return &watch->folders.back();
}

} // namespace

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
    /* Every folder first, so that the pointers add returns stay put. */
    watch->folders.reserve(folders.size() + files.size());
    for (const std::string& folder : folders) {
        Watch::Folder* watched = add(watch, folder, error);
        if (!watched) {
            watch_stop(watch);
            return nullptr;
        }
        watched->whole = true;
    }
    for (const std::string& file : files) {
        Watch::Folder* watched = add(watch, folder_of(file), error);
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

/* One event's meaning for the folders; true when it changes what a run would find. */
bool take(Watch* watch, const inotify_event& event)
{
    const std::string name = event.len ? event.name : "";
    bool changed = false;
    for (Watch::Folder& folder : watch->folders) {
        if (folder.wd >= 0 && folder.wd == event.wd) {
            /* Gone, or moved away with the watch following it: its files are no longer there. */
            if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
                if (!(event.mask & IN_IGNORED))
                    inotify_rm_watch(watch->fd, folder.wd);
                folder.wd = -1;
                changed = true;
            } else if ((folder.whole && has_suffix(watch, name)) || folder.names.count(name)) {
                changed = true;
            }
        }
        const auto parent = watch->parents.find(event.wd);
        if (parent == watch->parents.end() || parent->second != folder.path.parent_path() ||
            name != folder.path.filename().string() || !(event.mask & IN_ISDIR))
            continue;
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            /* Back: watched again, and what it now holds is a change of its own. */
            if (folder.wd >= 0)
                inotify_rm_watch(watch->fd, folder.wd);
            folder.wd = inotify_add_watch(watch->fd, folder.path.c_str(), watched_events);
            /* It may be another folder's parent as well. */
            if (folder.wd >= 0)
                watch->parents[folder.wd] = folder.path;
            changed = true;
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            changed = true;
        }
    }
    if ((event.mask & IN_IGNORED) && watch->parents.count(event.wd))
        watch->parents.erase(event.wd);
    return changed;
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
            if (event->mask & IN_Q_OVERFLOW)
                changed = true;
            else if (take(watch, *event))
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
