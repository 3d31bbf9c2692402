/*
 * The page's files, compiled into the program from host/gaugehost/serve/page/ by the build: the
 * only files the server sends.
 */
#pragma once

#include <cstddef>
#include <span>

namespace serve {

struct Asset {
    const char* path; /* as requested: "/", "/page.js" */
    const char* type; /* Content-Type */
    std::span<const unsigned char> bytes;
};

/* Every asset, in the order the build lists them. */
std::span<const Asset> assets();

} // namespace serve
