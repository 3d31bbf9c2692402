/*
 * Watching on Windows: one overlapped ReadDirectoryChangesW per folder, the names it reports
 * compared with the names watched in it. An interrupt wakes the wait through the event
 * interrupt.h gives.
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
        HANDLE handle = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped{};
        alignas(DWORD) char buffer[32768];
        bool whole = false;           /* every file in it with one of the suffixes counts */
        std::set<std::wstring> names; /* else only these, in lower case */
    };
    std::vector<std::unique_ptr<Folder>> folders;
    std::vector<std::wstring> suffixes; /* in lower case */
};

namespace {

bool listen(Watch::Folder& folder)
{
    ResetEvent(folder.overlapped.hEvent);
    return ReadDirectoryChangesW(folder.handle, folder.buffer, sizeof folder.buffer, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                     FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION |
                                     FILE_NOTIFY_CHANGE_ATTRIBUTES,
                                 nullptr, &folder.overlapped, nullptr);
}

Watch::Folder* add(Watch* watch, const std::string& path, std::string& error)
{
    const std::wstring key = lower(wide(std::filesystem::absolute(path).string()));
    for (auto& folder : watch->folders)
        if (lower(wide(std::filesystem::absolute(folder->path).string())) == key)
            return folder.get();
    auto folder = std::make_unique<Watch::Folder>();
    folder->path = path;
    folder->handle =
        CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    folder->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (folder->handle == INVALID_HANDLE_VALUE || !folder->overlapped.hEvent || !listen(*folder)) {
        error = "cannot watch " + path + ": error " + std::to_string(GetLastError());
        if (folder->handle != INVALID_HANDLE_VALUE)
            CloseHandle(folder->handle);
        if (folder->overlapped.hEvent)
            CloseHandle(folder->overlapped.hEvent);
        return nullptr;
    }
    watch->folders.push_back(std::move(folder));
    return watch->folders.back().get();
}

bool has_suffix(const Watch* watch, const std::wstring& name)
{
    for (const std::wstring& suffix : watch->suffixes)
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

/* What the folder's finished read reports; true when a watched file is among it. Listens again. */
bool take(const Watch* watch, Watch::Folder& folder)
{
    DWORD length = 0;
    const BOOL done = GetOverlappedResult(folder.handle, &folder.overlapped, &length, FALSE);
    /* No record: more changed than the buffer holds, so anything may have. */
    bool changed = !done || length == 0;
    for (DWORD at = 0; done && at < length;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(folder.buffer + at);
        const std::wstring name(record->FileName, record->FileNameLength / sizeof(WCHAR));
        if ((folder.whole && has_suffix(watch, lower(name))) || folder.names.count(lower(name)))
            changed = true;
        if (!record->NextEntryOffset)
            break;
        at += record->NextEntryOffset;
    }
    listen(folder);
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
        Watch::Folder* folder = add(watch, path, error);
        if (!folder) {
            watch_stop(watch);
            return nullptr;
        }
        folder->whole = true;
    }
    for (const std::string& file : files) {
        Watch::Folder* folder = add(watch, folder_of(file), error);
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
    std::vector<HANDLE> events{ wake ? wake : never };
    for (auto& folder : watch->folders)
        events.push_back(folder->overlapped.hEvent);
    for (;;) {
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
        if (take(watch, *watch->folders[ready - WAIT_OBJECT_0 - 1]))
            return WatchEvent::changed;
    }
}

void watch_stop(Watch* watch)
{
    for (auto& folder : watch->folders) {
        /* The system writes into the buffer until the cancelled read has ended. */
        DWORD length = 0;
        if (CancelIo(folder->handle))
            GetOverlappedResult(folder->handle, &folder->overlapped, &length, TRUE);
        CloseHandle(folder->handle);
        CloseHandle(folder->overlapped.hEvent);
    }
    delete watch;
}

} // namespace platform
