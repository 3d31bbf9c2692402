/*
 * The bounded read both platforms' read_bounded share: a stream collected in parts, so that
 * reading up to the bound copies nothing until the whole is known to fit, and a stream that runs
 * past the bound (a device without end) costs no more than the bound's memory.
 */
#pragma once

#include "files.h"

#include <string>
#include <vector>

namespace platform::detail {

/*
 * Reads with `read_part(buffer, size)` (the bytes read, 0 at the end, below 0 on failure) into
 * `bytes`, at most `limit` of them; `expected` is the size a regular file says it has, 0 if none.
 */
template <typename ReadPart>
ReadResult read_stream(size_t limit, size_t expected, std::string& bytes, ReadPart read_part)
{
    constexpr size_t part_size = size_t(1) << 20;
    std::vector<std::string> parts;
    size_t total = 0;
    for (;;) {
        if (parts.empty() || parts.back().size() == parts.back().capacity()) {
            parts.emplace_back();
            parts.back().reserve(parts.size() == 1 && expected ? expected + 1 : part_size);
        }
        std::string& part = parts.back();
        const size_t room = part.capacity() - part.size();
        const size_t at = part.size();
        part.resize(part.capacity());
        const long long n = read_part(part.data() + at, room);
        part.resize(at + (n > 0 ? size_t(n) : 0));
        if (n < 0)
            return ReadResult::failed;
        if (n == 0)
            break;
        total += size_t(n);
        if (total > limit)
            return ReadResult::too_long;
    }
    if (parts.size() == 1) {
        bytes = std::move(parts[0]);
        return ReadResult::read;
    }
    bytes.reserve(total);
    for (const std::string& part : parts)
        bytes += part;
    return ReadResult::read;
}

} // namespace platform::detail
