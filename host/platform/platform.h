/*
 * The host's platform layer: what loading a module and running the host need of the system. One
 * file per platform implements it (POSIX natively, Windows for the .gau files); nothing else in
 * the host or its front ends asks which platform it is on.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/* Loads a module library; null with the system's reason, in words that do not repeat the path. */
void* open_library(const std::string& path, std::string& error);
void close_library(void* library);

/*
 * A record the module exports: by ordinal where the simulator finds it so (ImportTable 1,
 * Linkage 2 on Windows), else by name. Null when there is none.
 */
void* find_record(void* library, int ordinal, const char* name);

/*
 * Bitmap resource `id` as the host reads it: header, colour table, rows. On Windows from the
 * module's resources; natively from the .bmp file the resource script embeds, beside the module.
 */
bool read_bitmap(void* library, const std::string& path, int32_t id, std::vector<uint8_t>& dib,
                 std::string& error); /* the reason alone, without the path */

/* The module's version resource (VS_VERSION_INFO) as stored; false with the reason where there is none. */
bool read_version(void* library, std::vector<uint8_t>& bytes, std::string& why);

/* The address the library is loaded at, for naming code by its offset; `inside` is one of its records. */
uintptr_t base_address(void* library, const void* inside);

/* Calls the library's entry point as the loader does; false where the platform has none to call. */
bool call_entry(void* library, uint32_t reason, void* reserved, int& result);

/* What follows a module's name in its file's name: ".gau" on Windows, ".so" natively. */
const char* module_suffix();

/* `file` in folder `dir`, with this platform's separator. */
std::string join_path(const std::string& dir, const std::string& file);

/* The folder the running program is in, or "." when the system does not tell. */
std::string executable_folder();

/* Standard output and error write "\n" as it is, so both builds print the same bytes. */
void binary_stdio();

} // namespace platform
