/*
 * Watching files for changes, for gaugehost test --watch: inotify natively, directory change
 * notifications (ReadDirectoryChangesW) on Windows. A watched file is watched through its folder,
 * by name, so that one an editor replaces (a new file renamed over the old) is still seen. While a
 * watch is open, Ctrl-C ends the wait instead of the program.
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

/*
 * Waits for a change to a watched file, then until `quiet_ms` pass without another, so that a
 * burst of writes (a build writing a module in steps) is one change. False when Ctrl-C ended it.
 */
bool watch_wait(Watch* watch, int quiet_ms);

/* Ctrl-C was pressed while the watch was open. */
bool watch_interrupted();

void watch_stop(Watch* watch);

} // namespace platform
