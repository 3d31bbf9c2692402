/*
 * The platform layer natively: modules are shared objects found with dlopen and dlsym, and a
 * module's face is the bitmap file beside it, the one its resource script embeds in the .gau.
 */
#include "platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

void* open_library(const std::string& path, std::string& error)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        /* dlerror starts its text with the path as given, which the caller names quoted. */
        const char* why = dlerror();
        error = why ? why : "the system cannot load it";
        if (error.compare(0, path.size() + 2, path + ": ") == 0)
            error.erase(0, path.size() + 2);
    }
    return library;
}

void close_library(void* library)
{
    dlclose(library);
}

void* find_record(void* library, int, const char* name)
{
    return dlsym(library, name);
}

bool read_bitmap(void*, const std::string& path, int32_t id, std::vector<uint8_t>& dib, std::string& error)
{
    if (id != 4096) {
        error = "no bitmap resource " + std::to_string(id);
        return false;
    }
    std::string file = path;
    const std::string suffix = module_suffix();
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
        file.resize(file.size() - suffix.size());
    file += ".bmp";
    /* The reasons in the words a file reader gives for the same file, so the host and a check agree. */
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(file), ec)) {
        error = "it does not exist";
        return false;
    }
    if (std::filesystem::is_directory(std::filesystem::path(file), ec)) {
        error = "it is a folder";
        return false;
    }
    /* One read of the whole file: every install reads the face again. */
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes;
    if (const std::streamoff size = in ? std::streamoff(in.tellg()) : -1; size > 0) {
        bytes.resize(size_t(size));
        if (!in.seekg(0).read(reinterpret_cast<char*>(bytes.data()), size))
            bytes.clear();
    }
    /* The resource holds what follows the file's 14-byte header. */
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') {
        error = in ? "not a BMP file (no \"BM\" file header)" : "it cannot be opened";
        return false;
    }
    dib.assign(bytes.begin() + 14, bytes.end());
    return true;
}

bool read_version(void*, std::vector<uint8_t>&, std::string& why)
{
    why = "none, a native module carries no version resource (its .gau does)";
    return false;
}

uintptr_t base_address(void*, const void* inside)
{
    Dl_info info{};
    if (dladdr(inside, &info) && info.dli_fbase)
        return reinterpret_cast<uintptr_t>(info.dli_fbase);
    return 0;
}

bool call_entry(void*, uint32_t, void*, int&)
{
    /* A shared object's constructors stand in for the entry point; there is nothing to call. */
    return false;
}

const char* module_suffix()
{
    return ".so";
}

std::string join_path(const std::string& dir, const std::string& file)
{
    if (dir.empty())
        return file;
    return dir.back() == '/' ? dir + file : dir + '/' + file;
}

std::string executable_folder()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || size_t(length) >= sizeof path)
        return ".";
    const std::string text(path, size_t(length));
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

void binary_stdio() {}

} // namespace platform
