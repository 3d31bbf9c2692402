/*
 * Files on Windows: the new file is created with CREATE_NEW, which fails on any name already
 * taken, a link among them, and opens a reparse point itself rather than its target; MoveFileEx
 * with MOVEFILE_REPLACE_EXISTING puts it in place. The system's reasons are given in the words
 * the native build prints for the same mistake.
 */
#include "files.h"
#include "files_bounded.h"
#include "system_message.h"

#include <windows.h>

#include <algorithm>
#include <random>

namespace platform {

namespace {

/* The C library's words for the errors a user meets, so both builds say the same. */
std::string system_error(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "the file is in use by another program";
    default: return system_message(error);
    }
}

/* A path given as gaugehost was given it: under Wine one starting with a slash is a Unix path. */
std::wstring wide_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') {
        using UnixToDos = WCHAR*(CDECL*)(const char*);
        if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
            const auto generic =
                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_dos_file_name"));
            if (generic != nullptr) {
                if (WCHAR* dos = reinterpret_cast<UnixToDos>(generic)(path.c_str())) {
                    std::wstring result(dos);
                    HeapFree(GetProcessHeap(), 0, dos);
                    return result;
                }
            }
        }
    }
    const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(size_t(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), wide.data(), length);
    return wide;
}

/* Writes all of `bytes`; false with GetLastError set. */
bool write_all(HANDLE file, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD part = DWORD(std::min<size_t>(bytes.size() - done, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, part, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

/* write_new_file's work; 0, or the error of the step that failed. */
DWORD create_and_write(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool flush)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    const bool written = write_all(file, bytes) && (!flush || FlushFileBuffers(file));
    const DWORD write_error = GetLastError();
    const bool closed = CloseHandle(file) != 0;
    const DWORD close_error = GetLastError();
    if (written && closed)
        return 0;
    DeleteFileW(path.c_str());
    return written ? close_error : write_error;
}

/* Why an existing target is not replaced; empty when it may be, or does not exist. */
std::string refusal(const std::filesystem::path& file)
{
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "" : system_error(error);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "it is a symbolic link, which is not written through or replaced";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "it is a folder";
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return "it is read-only";
    return "";
}

/* A name in the folder of `file` that no other writer picks: its name, a random tag, ".tmp". */
std::filesystem::path temporary_beside(const std::filesystem::path& file)
{
    /* Each thread draws from its own generator, seeded from the system's randomness. */
    thread_local std::mt19937 source(std::random_device{}());
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = L".";
    name += file.filename().native();
    name += L'.';
    for (int i = 0; i < 4; ++i) {
        const unsigned word = source();
        for (int k = 0; k < 4; ++k)
            name += digits[(word >> (4 * k)) & 0xF];
    }
    name += L".tmp";
    return file.parent_path() / name;
}

} // namespace

std::filesystem::path file_path(const std::string& path)
{
    return wide_path(path);
}

bool write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& why,
                    bool flush)
{
    const DWORD error = create_and_write(path, bytes, flush);
    if (error)
        why = system_error(error);
    return error == 0;
}

bool replace_file(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string& why,
                  bool flush)
{
    why = refusal(file);
    if (!why.empty())
        return false;
    std::filesystem::path temporary;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 8 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
         ++attempt) {
        temporary = temporary_beside(file);
        error = create_and_write(temporary, bytes, flush);
    }
    if (error) {
        why = system_error(error);
        return false;
    }
    const DWORD move = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExW(temporary.c_str(), file.c_str(), move)) {
        why = system_error(GetLastError());
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

std::string folder_refusal(const std::filesystem::path&)
{
    return "";
}

ReadResult read_bounded(const std::string& path, size_t limit, std::string& bytes, std::string& why)
{
    bytes.clear();
    const bool standard_input = path == "-";
    HANDLE file = INVALID_HANDLE_VALUE;
    if (standard_input) {
        file = GetStdHandle(STD_INPUT_HANDLE);
    } else {
        const std::wstring wide = wide_path(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            why = "it is a folder";
            return ReadResult::failed;
        }
        file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        why = system_error(file == nullptr ? ERROR_INVALID_HANDLE : GetLastError());
        return ReadResult::failed;
    }
    ReadResult result = ReadResult::read;
    LARGE_INTEGER size{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && uint64_t(size.QuadPart) > limit)
        result = ReadResult::too_long;
    DWORD error = 0;
    if (result == ReadResult::read)
        result = detail::read_stream(
            limit, size_t(size.QuadPart), bytes, [&](char* buffer, size_t room) -> long long {
                DWORD n = 0;
                if (ReadFile(file, buffer, DWORD(std::min<size_t>(room, 1u << 24)), &n, nullptr))
                    return n;
                error = GetLastError();
                /* The end of a pipe is the end of the input. */
                return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
            });
    if (result == ReadResult::failed)
        why = system_error(error);
    if (!standard_input)
        CloseHandle(file);
    if (result != ReadResult::read)
        bytes.clear();
    return result;
}

namespace {

/* The volume and index that name a file whatever path leads to it; false when it cannot be opened. */
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    /* No access asked for: a file another program holds open is still seen. */
    const HANDLE file =
        CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return known;
}

std::wstring folded(const std::string& path)
{
    std::error_code ec;
    std::wstring text = std::filesystem::absolute(wide_path(path), ec).lexically_normal().wstring();
    if (!text.empty())
        CharUpperBuffW(text.data(), DWORD(text.size()));
    return text;
}

} // namespace

bool same_file(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    if (file_identity(a, first) && file_identity(b, second))
        return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
               first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
    return folded(a) == folded(b);
}

/* Windows resolves `..` in a path by its spelling, as GetFullPathName does. */
std::string absolute_path(const std::string& path)
{
    /* Under Wine a path from a slash is a Unix path, and already whole. */
    if (path.empty() || path[0] == '/' || path[0] == '\\' ||
        (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')))
        return path;
    std::string full(MAX_PATH, '\0');
    DWORD length = GetFullPathNameA(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length > full.size()) {
        full.resize(length);
        length = GetFullPathNameA(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    return full;
}

} // namespace platform
