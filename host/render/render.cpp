// The renderer's common half: checks face bitmaps and options, lays the gauges out on the panel,
// enlarges the finished panel and writes PNG files so that a failed write leaves nothing behind.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "render.h"
#include "render_internal.h"

namespace render {
namespace detail {
namespace {

// Headers GDI accepts ahead of the colour table: BITMAPINFOHEADER, BITMAPV4HEADER, BITMAPV5HEADER.
constexpr uint32_t info_header_size = 40;
constexpr uint32_t v4_header_size = 108;
constexpr uint32_t v5_header_size = 124;
constexpr uint32_t bi_rgb = 0;

// Bounds that keep every size computation far from overflow and the buffers within reason.
constexpr int64_t max_side = 32768;
constexpr int64_t max_pixels = int64_t{ 1 } << 26;
constexpr int max_scale = 64;
constexpr int max_margin = 4096;

uint32_t read_u32(const uint8_t* p)
{
    return uint32_t{ p[0] } | uint32_t{ p[1] } << 8 | uint32_t{ p[2] } << 16 | uint32_t{ p[3] } << 24;
}
uint16_t read_u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
int64_t read_i32(const uint8_t* p)
{
    const uint32_t u = read_u32(p);
    return u < 0x80000000u ? int64_t{ u } : int64_t{ u } - (int64_t{ 1 } << 32);
}

} // namespace

bool parse_dib(const std::vector<uint8_t>& bytes, Dib& dib, std::string& error)
{
    if (bytes.size() < info_header_size) {
        error = "face bitmap has " + std::to_string(bytes.size()) + " bytes, fewer than its header";
        return false;
    }
    const uint8_t* p = bytes.data();
    const uint32_t header = read_u32(p);
    if (header != info_header_size && header != v4_header_size && header != v5_header_size) {
        error = "face bitmap header of " + std::to_string(header) + " bytes is not a BITMAPINFOHEADER";
        return false;
    }
    if (header > bytes.size()) {
        error = "face bitmap is shorter than its " + std::to_string(header) + "-byte header";
        return false;
    }
    const int64_t width = read_i32(p + 4);
    const int64_t height = read_i32(p + 8);
    const uint16_t planes = read_u16(p + 12);
    const uint16_t bits_per_pixel = read_u16(p + 14);
    const uint32_t compression = read_u32(p + 16);
    const uint32_t colors_used = read_u32(p + 32);
    if (planes != 1) {
        error = "face bitmap has " + std::to_string(planes) + " planes, not 1";
        return false;
    }
    if (bits_per_pixel != 8 && bits_per_pixel != 24) {
        error = "face bitmap has " + std::to_string(bits_per_pixel) + " bits per pixel; 8 and 24 are drawn";
        return false;
    }
    if (compression != bi_rgb) {
        error = "face bitmap is compressed (method " + std::to_string(compression) + ")";
        return false;
    }
    const int64_t rows = height < 0 ? -height : height;
    if (width <= 0 || width > max_side || rows == 0 || rows > max_side) {
        error = "face bitmap size " + std::to_string(width) + " by " + std::to_string(height) +
                " is out of range";
        return false;
    }
    // An 8-bit face without a count uses a full table; a 24-bit face may carry an optional one.
    const int64_t palette_size = bits_per_pixel == 8 && colors_used == 0 ? 256 : int64_t{ colors_used };
    if (bits_per_pixel == 8 && palette_size > 256) {
        error = "face bitmap names " + std::to_string(palette_size) + " colours for 8 bits per pixel";
        return false;
    }
    const int64_t stride = (width * bits_per_pixel + 31) / 32 * 4;
    const int64_t bits_offset = int64_t{ header } + 4 * palette_size;
    const int64_t needed = bits_offset + stride * rows;
    if (needed > static_cast<int64_t>(bytes.size())) {
        error = "face bitmap has " + std::to_string(bytes.size()) + " bytes; its header needs " +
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

void dib_row_rgb(const Dib& dib, int y, uint8_t* out)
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
            // An index past a short colour table has no colour; GDI shows such pixels black.
            out[0] = out[1] = out[2] = 0;
        }
    }
}

std::vector<std::string> text_lines(const std::string& text, uint32_t draw_flags)
{
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    const bool single = (draw_flags & dt_singleline) != 0;
    lines.emplace_back();
    for (const char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (!single)
                lines.emplace_back();
            continue;
        }
        lines.back().push_back(c);
    }
    return lines;
}

FontRole font_role(const std::string& font)
{
    static constexpr char quartz[] = "QUARTZ";
    if (font.size() != sizeof quartz - 1)
        return FontRole::helvetica;
    for (size_t i = 0; i < font.size(); ++i) {
        const char c = font[i] >= 'a' && font[i] <= 'z' ? static_cast<char>(font[i] - 'a' + 'A') : font[i];
        if (c != quartz[i])
            return FontRole::helvetica;
    }
    return FontRole::quartz;
}

const char* font_setting(FontRole role)
{
    return role == FontRole::quartz ? "GAUGEHOST_FONT_QUARTZ" : "GAUGEHOST_FONT_HELVETICA";
}

namespace {

bool lay_out(const std::vector<Gauge>& gauges, const Options& options, Canvas& canvas, std::string& error)
{
    if (gauges.empty()) {
        error = "the panel has no gauges";
        return false;
    }
    if (options.scale < 1 || options.scale > max_scale) {
        error = "scale " + std::to_string(options.scale) + " is outside 1 to " + std::to_string(max_scale);
        return false;
    }
    if (options.margin < 0 || options.margin > max_margin) {
        error = "margin " + std::to_string(options.margin) + " is outside 0 to " + std::to_string(max_margin);
        return false;
    }
    canvas.gauges.clear();
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (size_t i = 0; i < gauges.size(); ++i) {
        Placed placed;
        placed.gauge = &gauges[i];
        if (!parse_dib(gauges[i].dib, placed.face, error)) {
            error = "gauge " + std::to_string(i + 1) + ": " + error;
            return false;
        }
        left = std::min(left, int64_t{ gauges[i].x });
        top = std::min(top, int64_t{ gauges[i].y });
        right = std::max(right, int64_t{ gauges[i].x } + placed.face.width);
        bottom = std::max(bottom, int64_t{ gauges[i].y } + placed.face.height);
        canvas.gauges.push_back(placed);
    }
    const int64_t width = right - left + 2 * int64_t{ options.margin };
    const int64_t height = bottom - top + 2 * int64_t{ options.margin };
    const int64_t scaled_width = width * options.scale;
    const int64_t scaled_height = height * options.scale;
    if (scaled_width > max_side || scaled_height > max_side || scaled_width * scaled_height > max_pixels) {
        error = "panel of " + std::to_string(scaled_width) + " by " + std::to_string(scaled_height) +
                " pixels is too large";
        return false;
    }
    canvas.width = static_cast<int>(width);
    canvas.height = static_cast<int>(height);
    canvas.panel_color = options.panel_color;
    for (size_t i = 0; i < gauges.size(); ++i) {
        canvas.gauges[i].x = static_cast<int>(gauges[i].x - left + options.margin);
        canvas.gauges[i].y = static_cast<int>(gauges[i].y - top + options.margin);
    }
    return true;
}

// Each source pixel becomes a scale-by-scale block: a row is widened once and repeated.
std::vector<uint8_t> enlarge(const std::vector<uint8_t>& rgb, int width, int height, int scale)
{
    if (scale == 1)
        return rgb;
    const size_t out_stride = static_cast<size_t>(width) * scale * 3;
    std::vector<uint8_t> out(out_stride * static_cast<size_t>(height) * scale);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgb.data() + static_cast<size_t>(y) * width * 3;
        uint8_t* first = out.data() + static_cast<size_t>(y) * scale * out_stride;
        uint8_t* dst = first;
        for (int x = 0; x < width; ++x, src += 3) {
            for (int k = 0; k < scale; ++k, dst += 3)
                std::copy(src, src + 3, dst);
        }
        for (int k = 1; k < scale; ++k)
            std::copy(first, first + out_stride, first + k * out_stride);
    }
    return out;
}

} // namespace
} // namespace detail

bool render(const std::vector<Gauge>& gauges, const Options& options, int& width, int& height,
            std::vector<uint8_t>& rgb, std::string& error)
{
    width = height = 0;
    rgb.clear();
    detail::Canvas canvas;
    std::vector<uint8_t> unscaled;
    if (!detail::lay_out(gauges, options, canvas, error) || !detail::paint(canvas, unscaled, error))
        return false;
    rgb = detail::enlarge(unscaled, canvas.width, canvas.height, options.scale);
    width = canvas.width * options.scale;
    height = canvas.height * options.scale;
    return true;
}

bool write_png(const std::string& path, const std::vector<Gauge>& gauges, const Options& options,
               std::string& error)
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (!render(gauges, options, width, height, rgb, error))
        return false;
    // The image is written beside its destination and moved into place whole, so a reader never
    // sees a partial file and a failure leaves the old file (or none) behind.
    const std::filesystem::path file = detail::file_path(path);
    std::filesystem::path partial = file;
    partial += ".partial";
    std::error_code ec;
    if (detail::encode_png(partial, path, width, height, rgb, error)) {
        std::filesystem::rename(partial, file, ec);
        if (!ec)
            return true;
        error = "cannot write " + path + ": " + ec.message();
    }
    std::filesystem::remove(partial, ec);
    return false;
}

} // namespace render
