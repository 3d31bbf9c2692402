/*
 * The platform layer on Windows: modules are loaded by the system loader, their two records found
 * by ordinal as the simulator finds them, their bitmap and version resources read with the
 * resource functions.
 */
#include "platform.h"
#include "system_message.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace platform {

namespace {

/* A resource of the module as stored, or null. */
const uint8_t* resource(void* library, LPCSTR name, LPCSTR type, DWORD& size)
{
    const auto module = static_cast<HMODULE>(library);
    HRSRC found = FindResourceA(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    // Size is 0 whenever a step before it failed, so it agrees with the null pointer. The bytes
    // lie in the loaded module itself and last only as long as it does, which is why both callers
    // copy them.
    size = bytes ? SizeofResource(module, found) : 0;
    return static_cast<const uint8_t*>(bytes);
}

} // namespace

void* open_library(const std::string& path, std::string& error)
{
    /* The loader's own dialog boxes would stop an unattended run. */
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(path.c_str());
    const DWORD code = library ? 0 : GetLastError();
    // The error mode belongs to the whole process, so the earlier one is put back. The load's
    // error code is taken first, since a later system call may overwrite it.
    SetErrorMode(mode);
    if (!library)
        error = "the system cannot load it: " + system_message(code);
    return library;
}

void close_library(void* library)
{
    // Gives back one load of the module; once the last is given back, pointers from find_record
    // are no longer valid.
    FreeLibrary(static_cast<HMODULE>(library));
}

void* find_record(void* library, int ordinal, const char*)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
}

bool read_bitmap(void* library, const std::string&, int32_t id, std::vector<uint8_t>& dib, std::string& error)
{
    DWORD size = 0;
    const uint8_t* bytes = resource(library, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */, size);
    if (!bytes) {
        error = "no bitmap resource " + std::to_string(id);
        return false;
    }
    // A bitmap resource has no 14-byte file header, so `dib` starts at the bitmap's info header.
    dib.assign(bytes, bytes + size);
    return true;
}

bool read_version(void* library, std::vector<uint8_t>& out, std::string& why)
{
    DWORD size = 0;
    const uint8_t* bytes =
        resource(library, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */, size);
    if (!bytes) {
        why = "none";
        return false;
    }
    out.assign(bytes, bytes + size);
    return true;
}

uintptr_t base_address(void* library, const void*)
{
    // A module handle is the address its image is mapped at, so no record is needed to find it.
    return reinterpret_cast<uintptr_t>(library);
}

bool call_entry(void* library, uint32_t reason, void* reserved, int& result)
{
    const auto* base = static_cast<const uint8_t*>(library);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    // The field is an offset from the image base, 0 when the module has no entry point; calling it
    // then would jump into the headers.
    if (!nt->OptionalHeader.AddressOfEntryPoint)
        return false;
    typedef BOOL(WINAPI * Entry)(HINSTANCE, DWORD, LPVOID);
    auto entry =
        reinterpret_cast<Entry>(reinterpret_cast<uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
    // `result` carries the entry point's own answer; the true returned below says only that it was
    // called.
    result = entry(static_cast<HINSTANCE>(library), reason, reserved);
    return true;
}

const char* module_suffix()
{
    return ".gau";
}

std::string join_path(const std::string& dir, const std::string& file)
{
    if (dir.empty())
        return file;
    return dir.back() == '\\' || dir.back() == '/' ? dir + file : dir + '\\' + file;
}

std::string executable_folder()
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path too long for the buffer is cut and the buffer's size returned, so a length equal to
    // it counts as failure.
    if (length == 0 || length >= sizeof path)
        return ".";
    const std::string text(path, length);
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

void binary_stdio()
{
    // In text mode the C library would write each "\n" as "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace platform
