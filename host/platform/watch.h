/*
 * Watching files for changes, for gaugehost test --watch: inotify natively, directory change
 * notifications (ReadDirectoryChangesW) on Windows. A watched file is watched through its folder,
 * by name, so that one an editor replaces (a new file renamed over the old) is still seen. An
 * interrupt caught (interrupt.h) ends the wait.
 */
#pragma once

#include <string>
#include <vector>

namespace platform {

struct Watch;

/*
 * Starts watching each of `files`, and every file in each of `folders` whose name ends in one of
 * `suffixes` (so that files a run writes there itself do not start another); null with the reason.
 */
Watch* watch_start(const std::vector<std::string>& files, const std::vector<std::string>& folders,
                   const std::vector<std::string>& suffixes, std::string& error);

enum class WatchEvent {
    changed,     /* a watched file changed */
    quiet,       /* the time passed without a change */
    interrupted, /* an interrupt was caught */
};

/* Waits up to `timeout_ms` (-1: for as long as it takes) for a change to a watched file. */
WatchEvent watch_next(Watch* watch, int timeout_ms);

void watch_stop(Watch* watch);

} // namespace platform
