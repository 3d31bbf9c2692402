/*
 * A module's version resource (VS_VERSION_INFO) read from its bytes: the fixed part, the string
 * tables and the translations. Every length in it comes from the module, so each is checked
 * against the bytes before it is followed.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace panel {

struct VersionInfo {
    bool has_fixed = false;           /* the fixed part (VS_FIXEDFILEINFO) was there */
    uint32_t file_version[2] = {};    /* most and least significant halves */
    uint32_t product_version[2] = {}; /* most and least significant halves */
    uint32_t flags_mask = 0;
    uint32_t flags = 0;
    uint32_t os = 0;
    uint32_t type = 0;
    uint32_t subtype = 0;
    struct String {
        std::string table; /* "040904b0": language and code page */
        std::string key;
        std::string value; /* characters past 0x7F show as '?' */
    };
    std::vector<String> strings;
    struct Translation {
        uint32_t language;
        uint32_t code_page;
    };
    std::vector<Translation> translations;
};

/* False with the reason when the bytes are not a version resource. */
bool parse_version(std::span<const uint8_t> bytes, VersionInfo& info, std::string& error);

/* "1.0.0.0" from a version's two halves. */
std::string version_text(const uint32_t version[2]);

} // namespace panel
