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

// Bounds that keep every size computation far from overflow and the buffers within reason.
constexpr int64_t max_side = 32768;
constexpr int64_t max_pixels = int64_t{ 1 } << 26;
constexpr int max_scale = 64;
constexpr int max_margin = 4096;

} // namespace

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
        if (!bitmap::parse_dib(gauges[i].dib, placed.face, error)) {
            error = "gauge " + std::to_string(i + 1) + ": face " + error;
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
