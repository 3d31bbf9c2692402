/*
 * Files as gaugehost reads and writes them: a file is replaced whole or not at all, through a new
 * file of a random name created beside it that no link can redirect, and an input is read with a
 * bound, whatever kind of file it turns out to be. One file per platform implements it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

/* The file a path given to gaugehost names; under Wine a path starting with a slash is a Unix path. */
std::filesystem::path file_path(const std::string& path);

/*
 * Creates `path`, which must not exist, and writes `bytes` into it. A name already taken (by a
 * file, a folder or a symbolic link, dangling or not) is refused: nothing is written through a
 * link. False with the reason; a file half written is removed. With `flush`, the bytes are on the
 * disk before it returns, for a file whose loss would cost its author work; its name is once its
 * folder is flushed, as replace_file's flush does after it.
 */
bool write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& why,
                    bool flush = false);

/*
 * Replaces `file` with `bytes`: written to a new file of a random name in the same folder
 * (write_new_file), then renamed over `file`, so that a reader sees the old file or the new one,
 * never part of one. An existing `file` that is a folder, a symbolic link, another kind of file
 * or read-only is refused and left as it is. False with the reason; nothing is left behind. With
 * `flush`, the new file's bytes reach the disk before the rename, and the rename after it.
 */
bool replace_file(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string& why,
                  bool flush = false);

/*
 * Why a new file cannot be made in `folder` although the system would let this process make one
 * (a folder without its write bit, for a process that may write anywhere); empty when it can, or
 * when only the system can say. A Windows folder's read-only attribute keeps no file out, so there
 * only the system refuses.
 */
std::string folder_refusal(const std::filesystem::path& folder);

/* What read_bounded found. */
enum class ReadResult {
    read,     /* `bytes` holds the whole input */
    too_long, /* the input holds more than the bound; `bytes` is empty */
    failed,   /* `why` says why: no such file, a folder, the system's reason */
};

/*
 * Reads the file at `path` ("-" for standard input) whole if it holds at most `limit` bytes. A
 * regular file larger than that is refused from its size without reading; anything else that can
 * be read (a pipe, a device, standard input) is read as a stream, and at most `limit` + 1 bytes
 * are taken from it. A folder is refused.
 */
ReadResult read_bounded(const std::string& path, size_t limit, std::string& bytes, std::string& why);

/*
 * Whether two paths given to gaugehost name one file: by the file's identity (device and inode,
 * or volume and file index) when both exist, so that a link or another spelling is seen through;
 * else by the spelling made absolute and normal (on Windows, in any letter case).
 */
bool same_file(const std::string& a, const std::string& b);

/*
 * `path` made absolute against the current folder, in the form gaugehost is given paths, for a
 * file named where the current folder may differ (a recording replayed elsewhere); an absolute path,
 * and one the system cannot complete, as it is. A `..` is kept natively, where it goes through links.
 */
std::string absolute_path(const std::string& path);

} // namespace platform
