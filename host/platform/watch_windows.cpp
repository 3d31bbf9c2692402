/*
 * Watching on Windows: one overlapped ReadDirectoryChangesW per folder and per folder's parent,
 * the names it reports compared with the names watched in it; a parent's reports of a watched
 * folder's name reopen that folder, so one removed and made again is watched again. An interrupt wakes the
 * wait through the event interrupt.h gives.
 */
#include "watch.h"
#include "interrupt.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace platform {

namespace {

/* Waited on in place of the interrupt's event when interrupts are not caught; never set. */
HANDLE never = nullptr;

std::string folder_of(const std::string& file)
{
    const std::string folder = std::filesystem::path(file).parent_path().string();
    return folder.empty() ? "." : folder;
}

/* File names compare as the file system compares them: without regard to case. */
std::wstring lower(std::wstring name)
{
    if (!name.empty())
        CharLowerBuffW(name.data(), DWORD(name.size()));
    return name;
}

std::wstring wide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), length);
    return out;
}

} // namespace

struct Watch {
    struct Folder {
        std::string path;
        std::wstring key;                     /* its path made absolute, in lower case, to compare */
        HANDLE handle = INVALID_HANDLE_VALUE; /* while the folder is not there, none */
        OVERLAPPED overlapped{};
        alignas(DWORD) char buffer[32768];
        bool whole = false;           /* every file in it with one of the suffixes counts */
        std::set<std::wstring> names; /* else only these, in lower case */
        /*
         * The folders this one is the parent of, by their names in lower case: when one is removed
         * and made again (a clean rebuild of the modules folder) it is opened and watched anew.
         */
        std::vector<std::pair<std::wstring, Folder*>> children;
    };
    std::vector<std::unique_ptr<Folder>> folders;
    std::vector<std::wstring> suffixes; /* in lower case */
};

namespace {

bool listen(Watch::Folder& folder)
{
    ResetEvent(folder.overlapped.hEvent);
    return ReadDirectoryChangesW(folder.handle, folder.buffer, sizeof folder.buffer, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                     FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                                     FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_ATTRIBUTES,
                                 nullptr, &folder.overlapped, nullptr);
}

/* Stops listening; the system writes into the buffer until the cancelled read has ended. */
void close_folder(Watch::Folder& folder)
{
    if (folder.handle == INVALID_HANDLE_VALUE)
        return;
    DWORD length = 0;
    if (CancelIo(folder.handle))
        GetOverlappedResult(folder.handle, &folder.overlapped, &length, TRUE);
    CloseHandle(folder.handle);
    folder.handle = INVALID_HANDLE_VALUE;
}

/* Opens the folder and listens; false with the system's error when it cannot. */
bool open_folder(Watch::Folder& folder)
{
    folder.handle = CreateFileA(folder.path.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder.handle != INVALID_HANDLE_VALUE && listen(folder))
        return true;
    const DWORD error = GetLastError();
    close_folder(folder);
    SetLastError(error);
    return false;
}

std::filesystem::path normal(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
    if (full.filename().empty() && full.has_parent_path() && full != full.root_path())
        full = full.parent_path();
    return full;
}

Watch::Folder* find(Watch* watch, const std::wstring& key)
{
    for (auto& folder : watch->folders)
        if (folder->key == key)
            return folder.get();
    return nullptr;
}

/* The folder at `path`, opened; `required` false for a parent, which may fail to open. */
Watch::Folder* add(Watch* watch, const std::string& path, bool required, std::string& error)
{
    const std::filesystem::path full = normal(path);
    const std::wstring key = lower(full.wstring());
    if (Watch::Folder* known = find(watch, key))
        return known;
    auto folder = std::make_unique<Watch::Folder>();
    folder->path = required ? path : full.string();
    folder->key = key;
    folder->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!folder->overlapped.hEvent || !open_folder(*folder)) {
        if (required)
            error = "cannot watch " + path + ": error " + std::to_string(GetLastError());
        if (folder->overlapped.hEvent)
            CloseHandle(folder->overlapped.hEvent);
        return nullptr;
    }
    Watch::Folder* added = folder.get();
    watch->folders.push_back(std::move(folder));
    if (required && full.has_parent_path() && full.parent_path() != full) {
        std::string ignored;
        if (Watch::Folder* parent = add(watch, full.parent_path().string(), false, ignored))
            parent->children.emplace_back(lower(full.filename().wstring()), added);
    }
    return added;
}

bool has_suffix(const Watch* watch, const std::wstring& name)
{
    for (const std::wstring& suffix : watch->suffixes)
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

/*
 * A child folder's name came and went in its parent: whatever happened, the folder is closed and
 * opened again if it is there, so the watch is on the folder that now has that name.
 */
void reopen(Watch::Folder& folder)
{
    close_folder(folder);
    open_folder(folder);
}

/* What the folder's finished read reports; true when a watched file is among it. Listens again. */
bool take(const Watch* watch, Watch::Folder& folder)
{
    DWORD length = 0;
    const BOOL done = GetOverlappedResult(folder.handle, &folder.overlapped, &length, FALSE);
    /* A folder removed or being removed: closed, so that the system can remove it. */
    if (!done && GetLastError() != ERROR_NOTIFY_ENUM_DIR && GetLastError() != ERROR_MORE_DATA) {
        close_folder(folder);
        return true;
    }
    /* No record: more changed than the buffer holds, so anything may have. */
    bool changed = !done || length == 0;
    std::vector<Watch::Folder*> returned;
    for (DWORD at = 0; done && at < length;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(folder.buffer + at);
        const std::wstring name =
            lower(std::wstring(record->FileName, record->FileNameLength / sizeof(WCHAR)));
        if ((folder.whole && has_suffix(watch, name)) || folder.names.count(name))
            changed = true;
        /* A folder's time changes with every file written in it: only its name coming or going counts. */
        for (const auto& [child_name, child] : folder.children)
            if (record->Action != FILE_ACTION_MODIFIED && child_name == name &&
                std::find(returned.begin(), returned.end(), child) == returned.end())
                returned.push_back(child);
        if (!record->NextEntryOffset)
            break;
        at += record->NextEntryOffset;
    }
    listen(folder);
    for (Watch::Folder* child : returned) {
        reopen(*child);
        changed = true;
    }
    return changed;
}

} // namespace

Watch* watch_start(const std::vector<std::string>& files, const std::vector<std::string>& folders,
                   const std::vector<std::string>& suffixes, std::string& error)
{
    auto watch = new Watch;
    for (const std::string& suffix : suffixes)
        watch->suffixes.push_back(lower(wide(suffix)));
    if (!never)
        never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (const std::string& path : folders) {
        Watch::Folder* folder = add(watch, path, true, error);
        if (!folder) {
            watch_stop(watch);
            return nullptr;
        }
        folder->whole = true;
    }
    for (const std::string& file : files) {
        Watch::Folder* folder = add(watch, folder_of(file), true, error);
        if (!folder) {
            watch_stop(watch);
            return nullptr;
        }
        folder->names.insert(lower(wide(std::filesystem::path(file).filename().string())));
    }
    return watch;
}

WatchEvent watch_next(Watch* watch, int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms);
    const HANDLE wake = reinterpret_cast<HANDLE>(interrupt_wake());
    for (;;) {
        /* Made anew each time: a folder removed is not listened to until it is back. */
        std::vector<HANDLE> events{ wake ? wake : never };
        std::vector<Watch::Folder*> listening;
        for (auto& folder : watch->folders)
            if (folder->handle != INVALID_HANDLE_VALUE) {
                events.push_back(folder->overlapped.hEvent);
                listening.push_back(folder.get());
            }
        DWORD left = INFINITE;
        if (timeout_ms >= 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
            left = DWORD(std::max<long long>(0, rest.count()));
        }
        if (interrupted())
            return WatchEvent::interrupted;
        const DWORD ready = WaitForMultipleObjects(DWORD(events.size()), events.data(), FALSE, left);
        if (interrupted())
            return WatchEvent::interrupted;
        if (ready == WAIT_TIMEOUT || ready < WAIT_OBJECT_0 + 1 || ready >= WAIT_OBJECT_0 + events.size())
            return WatchEvent::quiet;
        if (take(watch, *listening[ready - WAIT_OBJECT_0 - 1]))
            return WatchEvent::changed;
    }
}

void watch_stop(Watch* watch)
{
    for (auto& folder : watch->folders) {
        close_folder(*folder);
        CloseHandle(folder->overlapped.hEvent);
    }
    delete watch;
}

} // namespace platform
