/*
 * Files natively: the new file is opened with O_CREAT | O_EXCL | O_NOFOLLOW, so that a name taken
 * by anything, a link to elsewhere among them, is never written through, and rename() puts it in
 * place in one step.
 */
#include "files.h"
#include "files_bounded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace platform {

namespace {

std::string system_error(int error)
{
    return std::strerror(error);
}

/* Writes all of `bytes`, across short writes and interrupted calls; errno set on failure. */
bool write_all(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

/* Why an existing target is not replaced; empty when it may be, or does not exist. */
std::string refusal(const std::filesystem::path& file, struct stat& info, bool& exists)
{
    exists = false;
    if (::lstat(file.c_str(), &info) != 0)
        return errno == ENOENT ? "" : system_error(errno);
    exists = true;
    if (S_ISLNK(info.st_mode))
        return "it is a symbolic link, which is not written through or replaced";
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    /* Read-only as a file manager shows it: the owner's write bit for the owner, else no write bit
     * or no access; access() alone would let root past every file's mode. */
    const bool writable = info.st_uid == ::geteuid()
                              ? (info.st_mode & S_IWUSR) != 0
                              : (info.st_mode & 0222) != 0 && ::access(file.c_str(), W_OK) == 0;
    if (!writable)
        return "it is read-only";
    return "";
}

/* A name in the folder of `file` that no other writer picks: its name, a random tag, ".tmp". */
std::filesystem::path temporary_beside(const std::filesystem::path& file)
{
    /* Each thread draws from its own generator, seeded from the system's randomness. */
    thread_local std::mt19937 source(std::random_device{}());
    static const char digits[] = "0123456789abcdef";
    std::string name = ".";
    name += file.filename().native();
    name += '.';
    for (int i = 0; i < 4; ++i) {
        const unsigned word = source();
        for (int k = 0; k < 4; ++k)
            name += digits[(word >> (4 * k)) & 0xF];
    }
    name += ".tmp";
    return file.parent_path() / name;
}

/* write_new_file's work; 0, or the errno of the step that failed. */
int create_and_write(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool flush)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    const bool written = write_all(fd, bytes) && (!flush || ::fsync(fd) == 0);
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    if (written && closed)
        return 0;
    ::unlink(path.c_str());
    return written ? close_error : write_error;
}

} // namespace

std::filesystem::path file_path(const std::string& path)
{
    return path;
}

/* A rename or a new name is on the disk once its folder is. */
void flush_folder(const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& why,
                    bool flush)
{
    const int error = create_and_write(path, bytes, flush);
    if (error)
        why = system_error(error);
    return error == 0;
}

bool replace_file(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string& why,
                  bool flush)
{
    struct stat old {};
    bool exists = false;
    why = refusal(file, old, exists);
    if (!why.empty())
        return false;
    /* A name some other file took meanwhile is passed over for another. */
    std::filesystem::path temporary;
    int error = EEXIST;
    for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
        temporary = temporary_beside(file);
        error = create_and_write(temporary, bytes, flush);
    }
    if (error) {
        why = system_error(error);
        return false;
    }
    /* The replaced file's permissions carry over to the new one. */
    if (exists)
        ::chmod(temporary.c_str(), old.st_mode & 07777);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        why = system_error(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (flush)
        flush_folder(file);
    return true;
}

std::string folder_refusal(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return system_error(errno);
    const bool writable =
        info.st_uid == ::geteuid() ? (info.st_mode & S_IWUSR) != 0 : (info.st_mode & 0222) != 0;
    return writable ? "" : "the folder is read-only";
}

ReadResult read_bounded(const std::string& path, size_t limit, std::string& bytes, std::string& why)
{
    bytes.clear();
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = system_error(errno);
        return ReadResult::failed;
    }
    struct stat info {};
    ReadResult result = ReadResult::read;
    if (::fstat(fd, &info) != 0) {
        why = system_error(errno);
        result = ReadResult::failed;
    } else if (S_ISDIR(info.st_mode)) {
        why = "it is a folder";
        result = ReadResult::failed;
    } else if (S_ISREG(info.st_mode) && uintmax_t(info.st_size) > limit) {
        result = ReadResult::too_long;
    } else {
        /* A regular file's size is a hint only: it may grow while it is read. */
        result = detail::read_stream(limit, S_ISREG(info.st_mode) ? size_t(info.st_size) : 0, bytes,
                                     [&](char* buffer, size_t size) -> long long {
                                         for (;;) {
                                             const ssize_t n = ::read(fd, buffer, size);
                                             if (n >= 0 || errno != EINTR)
                                                 return n;
                                         }
                                     });
        if (result == ReadResult::failed)
            why = system_error(errno);
    }
    if (!standard_input)
        ::close(fd);
    if (result != ReadResult::read)
        bytes.clear();
    return result;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {
    }, second{};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    std::error_code ec;
    return std::filesystem::absolute(a, ec).lexically_normal() ==
           std::filesystem::absolute(b, ec).lexically_normal();
}

std::string absolute_path(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec || path.empty())
        return path;
    /* Only `.` is left out: `link/..` is not the folder `link` is in. */
    std::filesystem::path kept;
    for (const std::filesystem::path& part : full)
        if (part != ".")
            kept /= part;
    return kept.string();
}

} // namespace platform
