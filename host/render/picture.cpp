/*
 * Reading a picture back and comparing two. The PNG's chunks are walked here, before the
 * platform's decoder sees it, so that a size too large is refused before anything is allocated and
 * the mark of the rasteriser is read alike in both builds.
 */
#include "picture.h"
#include "render_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace render {

namespace {

constexpr uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

uint32_t big_endian(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void put_big_endian(uint32_t value, std::vector<uint8_t>& out)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

uint32_t crc32(std::span<const uint8_t> bytes)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> made{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

/* The chunk's end in `png` from `at`, or 0 when it does not lie whole inside. */
size_t chunk_end(std::span<const uint8_t> png, size_t at)
{
    if (png.size() - at < 12)
        return 0;
    const uint64_t length = big_endian(png.data() + at);
    return length > png.size() - at - 12 ? 0 : size_t(at + 12 + length);
}

bool in_box(const std::vector<Rect>& boxes, int x, int y)
{
    for (const Rect& box : boxes)
        if (x >= box.left && x < box.right && y >= box.top && y < box.bottom)
            return true;
    return false;
}

} // namespace

namespace detail {

bool mark_texts(std::vector<uint8_t>& png, std::string& error)
{
    /* The encoders write the signature and then the header chunk, 13 bytes of data. */
    const size_t after_header = sizeof signature + 12 + 13;
    if (png.size() < after_header || std::memcmp(png.data(), signature, sizeof signature) != 0) {
        error = "PNG encoding gave no header";
        png.clear();
        return false;
    }
    const std::string name = detail::text_rasteriser();
    std::vector<uint8_t> chunk;
    put_big_endian(uint32_t(sizeof texts_keyword + name.size()), chunk);
    for (const char c : std::string("tEXt") + texts_keyword)
        chunk.push_back(uint8_t(c));
    chunk.push_back(0);
    chunk.insert(chunk.end(), name.begin(), name.end());
    put_big_endian(crc32(std::span(chunk).subspan(4)), chunk);
    png.insert(png.begin() + after_header, chunk.begin(), chunk.end());
    return true;
}

} // namespace detail

const char* text_rasteriser()
{
    return detail::text_rasteriser();
}

bool read_png(std::span<const uint8_t> png, ReadPicture& picture, std::string& error)
{
    picture = ReadPicture();
    if (png.size() < sizeof signature || std::memcmp(png.data(), signature, sizeof signature) != 0) {
        error = "it is not a PNG file (it does not start as one)";
        return false;
    }
    const size_t header_end = chunk_end(png, sizeof signature);
    if (!header_end || header_end - sizeof signature != 25 ||
        std::memcmp(png.data() + sizeof signature + 4, "IHDR", 4) != 0) {
        error = "it is a damaged PNG file (its header chunk is missing or cut short)";
        return false;
    }
    const uint32_t width = big_endian(png.data() + 16), height = big_endian(png.data() + 20);
    if (width == 0 || height == 0 || width > uint32_t(max_side) || height > uint32_t(max_side) ||
        uint64_t(width) * height > uint64_t(max_pixels)) {
        error = "its picture of " + std::to_string(width) + " by " + std::to_string(height) +
                " pixels is larger than gaugehost draws (at most " + std::to_string(max_side) +
                " a side and " + std::to_string(max_pixels) + " pixels)";
        return false;
    }
    /*
     * Every chunk must lie whole inside the file up to the last: a decoder takes a chunk's length
     * from the file and may allocate it before it reads the bytes. The mark is looked for among
     * the chunks before the pixels, where the encoder put it.
     */
    const std::string keyword(texts_keyword, sizeof texts_keyword);
    bool pixels = false;
    for (size_t at = header_end;;) {
        const size_t end = chunk_end(png, at);
        if (!end) {
            error = "it is a damaged PNG file (cut short, or a chunk runs past its end)";
            return false;
        }
        const uint8_t* type = png.data() + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        pixels = pixels || std::memcmp(type, "IDAT", 4) == 0;
        const size_t data = at + 8, length = end - 4 - data;
        if (!pixels && picture.texts_by.empty() && std::memcmp(type, "tEXt", 4) == 0 &&
            length >= keyword.size() && std::memcmp(png.data() + data, keyword.data(), keyword.size()) == 0)
            picture.texts_by.assign(reinterpret_cast<const char*>(png.data() + data + keyword.size()),
                                    length - keyword.size());
        at = end;
    }
    try {
        if (!detail::decode_png(png, picture.image, error)) {
            picture.image = Image();
            error = "it is a PNG file gaugehost cannot read: " + error;
            return false;
        }
    } catch (const std::bad_alloc&) {
        picture.image = Image();
        error = "no memory to read its picture of " + std::to_string(width) + " by " +
                std::to_string(height) + " pixels";
        return false;
    }
    return true;
}

void compare(const Image& actual, const Image& expected, const std::vector<Rect>& ignored,
             Difference& difference)
{
    difference = Difference();
    const int width = std::max(actual.width, expected.width),
              height = std::max(actual.height, expected.height);
    Image& diff = difference.diff;
    diff.width = width;
    diff.height = height;
    diff.rgb.assign(size_t(width) * height * 3, 0);
    Rect& box = difference.box;
    box = { .left = width, .top = height, .right = 0, .bottom = 0 };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool in_actual = x < actual.width && y < actual.height;
            const bool in_expected = x < expected.width && y < expected.height;
            const uint8_t* a = in_actual ? actual.rgb.data() + (size_t(y) * actual.width + x) * 3 : nullptr;
            const uint8_t* e =
                in_expected ? expected.rgb.data() + (size_t(y) * expected.width + x) * 3 : nullptr;
            uint8_t* out = diff.rgb.data() + (size_t(y) * width + x) * 3;
            const bool differs = !a || !e || (std::memcmp(a, e, 3) != 0 && !in_box(ignored, x, y));
            if (!differs) {
                /* Dimmed to a third of its grey, so that red stands out over any face. */
                const uint8_t grey = uint8_t((a[0] * 77 + a[1] * 150 + a[2] * 29) >> 8);
                std::memset(out, 40 + grey / 3, 3);
                continue;
            }
            out[0] = 255;
            ++difference.pixels;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    if (!difference.pixels)
        box = Rect();
}

} // namespace render
