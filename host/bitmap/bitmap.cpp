/*
 * Bitmap headers as GDI accepts them ahead of the colour table (BITMAPINFOHEADER, BITMAPV4HEADER,
 * BITMAPV5HEADER), uncompressed, one plane, 8 bits with a colour table or 24 bits.
 */
#include "bitmap.h"

namespace bitmap {

namespace {

constexpr uint32_t info_header_size = 40;
constexpr uint32_t v4_header_size = 108;
constexpr uint32_t v5_header_size = 124;
constexpr uint32_t file_header_size = 14;
constexpr uint32_t bi_rgb = 0;

uint32_t read_u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int64_t read_i32(const uint8_t* p)
{
    const uint32_t u = read_u32(p);
    return u < 0x80000000u ? int64_t(u) : int64_t(u) - (int64_t(1) << 32);
}

} // namespace

bool parse_dib(std::span<const uint8_t> bytes, Dib& dib, std::string& error)
{
    if (bytes.size() < info_header_size) {
        error = "bitmap has " + std::to_string(bytes.size()) + " bytes, fewer than its header";
        return false;
    }
    const uint8_t* p = bytes.data();
    const uint32_t header = read_u32(p);
    if (header != info_header_size && header != v4_header_size && header != v5_header_size) {
        error = "bitmap header of " + std::to_string(header) + " bytes is not a BITMAPINFOHEADER";
        return false;
    }
    if (header > bytes.size()) {
        error = "bitmap is shorter than its " + std::to_string(header) + "-byte header";
        return false;
    }
    const int64_t width = read_i32(p + 4);
    const int64_t height = read_i32(p + 8);
    const uint16_t planes = read_u16(p + 12);
    const uint16_t bits_per_pixel = read_u16(p + 14);
    const uint32_t compression = read_u32(p + 16);
    const uint32_t colors_used = read_u32(p + 32);
    if (planes != 1) {
        error = "bitmap has " + std::to_string(planes) + " planes, not 1";
        return false;
    }
    if (bits_per_pixel != 8 && bits_per_pixel != 24) {
        error = "bitmap has " + std::to_string(bits_per_pixel) + " bits per pixel; 8 and 24 are drawn";
        return false;
    }
    if (compression != bi_rgb) {
        error = "bitmap is compressed (method " + std::to_string(compression) + ")";
        return false;
    }
    const int64_t rows = height < 0 ? -height : height;
    if (width <= 0 || width > max_side || rows == 0 || rows > max_side) {
        error = "bitmap size " + std::to_string(width) + " by " + std::to_string(height) + " is out of range";
        return false;
    }
    /* An 8-bit bitmap without a count uses a full table; a 24-bit one may carry an optional one. */
    const int64_t palette_size = bits_per_pixel == 8 && colors_used == 0 ? 256 : int64_t(colors_used);
    if (bits_per_pixel == 8 && palette_size > 256) {
        error = "bitmap names " + std::to_string(palette_size) + " colours for 8 bits per pixel";
        return false;
    }
    const int64_t stride = (width * bits_per_pixel + 31) / 32 * 4;
    const int64_t bits_offset = int64_t(header) + 4 * palette_size;
    const int64_t needed = bits_offset + stride * rows;
    if (needed > static_cast<int64_t>(bytes.size())) {
        error = "bitmap has " + std::to_string(bytes.size()) + " bytes; its header needs " +
                std::to_string(needed);
        return false;
    }
    dib.width = static_cast<int>(width);
    dib.height = static_cast<int>(rows);
    dib.top_down = height < 0;
    dib.bits_per_pixel = bits_per_pixel;
    dib.info = p;
    dib.palette = p + header;
    dib.palette_size = static_cast<int>(palette_size);
    dib.bits = p + bits_offset;
    dib.stride = static_cast<size_t>(stride);
    return true;
}

/*
 * The file header's offset to the rows wins over the place after the colour table, as in the
 * system's loader: some paint programs leave a gap there. It must still lie after the colour table
 * and leave room for every row.
 */
bool parse_file(std::span<const uint8_t> bytes, Dib& dib, std::string& error)
{
    if (bytes.size() < file_header_size || bytes[0] != 'B' || bytes[1] != 'M') {
        error = "not a BMP file (no \"BM\" file header)";
        return false;
    }
    const uint64_t offset = read_u32(bytes.data() + 10);
    const uint64_t size = bytes.size();
    /* The rows may start past the end of the span parse_dib checks, so it is given the whole file. */
    Dib found;
    if (!parse_dib(bytes.subspan(file_header_size), found, error))
        return false;
    const uint64_t after_table = uint64_t(found.bits - bytes.data());
    const uint64_t rows = uint64_t(found.stride) * uint64_t(found.height);
    if (offset != 0 && offset != after_table) {
        if (offset < after_table || offset > size || size - offset < rows) {
            error = "BMP file's pixel offset " + std::to_string(offset) + " leaves no room for its rows";
            return false;
        }
        found.bits = bytes.data() + offset;
    }
    dib = found;
    return true;
}

void row_rgb(const Dib& dib, int y, uint8_t* out)
{
    const int stored = dib.top_down ? y : dib.height - 1 - y;
    const uint8_t* row = dib.bits + static_cast<size_t>(stored) * dib.stride;
    for (int x = 0; x < dib.width; ++x, out += 3) {
        if (dib.bits_per_pixel == 24) {
            out[0] = row[3 * x + 2];
            out[1] = row[3 * x + 1];
            out[2] = row[3 * x];
        } else if (row[x] < dib.palette_size) {
            const uint8_t* entry = dib.palette + 4 * row[x];
            out[0] = entry[2];
            out[1] = entry[1];
            out[2] = entry[0];
        } else {
            /* An index past a short colour table has no colour; GDI shows such pixels black. */
            out[0] = out[1] = out[2] = 0;
        }
    }
}

} // namespace bitmap
