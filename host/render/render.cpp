/*
 * The renderer's common half: checks a view and its options before anything is allocated, lays
 * the picture out, draws the background and the faces by nearest-neighbour sampling (so both
 * platforms give the same pixels outside the texts), erases text boxes, hands each text to the
 * platform's rasteriser, enlarges the finished picture, and writes files whole or not at all.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "picture.h"
#include "render.h"
#include "render_internal.h"
#include "files.h"

namespace render {
namespace detail {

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

/*
 * Hinting can make a line a pixel wider at one size than at the next, so after the proportional
 * guesses the answer is settled by single steps up towards the smallest cell known not to fit.
 */
int fit_cell(int start, int width, const std::function<int(int cell)>& widest)
{
    int cell = std::clamp(start, 1, max_cell_height);
    int too_large = cell + 1;
    for (;;) {
        const int measured = widest(cell);
        if (measured < 0)
            return -1;
        if (measured <= width)
            break;
        too_large = cell;
        if (cell == 1)
            return 1;
        const int64_t guess = int64_t{ cell } * std::max(width, 0) / measured;
        cell = static_cast<int>(std::clamp<int64_t>(guess, 1, cell - 1));
    }
    while (cell + 1 < too_large) {
        const int measured = widest(cell + 1);
        if (measured < 0)
            return -1;
        if (measured > width)
            break;
        ++cell;
    }
    return cell;
}

namespace {

/* Bounds that keep every size computation far from overflow and the buffers within reason. */
constexpr double max_scale = 64;
constexpr int max_enlarge = 64;
constexpr int max_margin = 4096;

/*
 * Coordinates in picture pixels are held within this distance of the origin: far past any picture
 * and far from overflow where the sampling multiplies them by a bitmap's side.
 */
constexpr double max_coordinate = double(int64_t{ 1 } << 40);
/* Text boxes are handed to the platforms as int, their sides still well inside int. */
constexpr int64_t max_text_coordinate = int64_t{ 1 } << 29;

double held(double v)
{
    return std::isnan(v) ? 0.0 : std::clamp(v, -max_coordinate, max_coordinate);
}

int64_t rounded(double v)
{
    return static_cast<int64_t>(std::round(held(v)));
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

/* A gauge with its checked face and its box in picture pixels (before enlargement). */
struct Placed {
    const Gauge* gauge = nullptr;
    bitmap::Dib face;
    int64_t left = 0, top = 0, right = 0, bottom = 0; /* may lie outside the picture */
};

struct Layout {
    int width = 0, height = 0;         /* the drawn picture, before enlargement */
    double origin_x = 0, origin_y = 0; /* the design point at its top left */
    bool has_background = false;
    bitmap::Dib background;
    std::vector<Placed> gauges;
};

bool check_options(const Options& options, std::string& error)
{
    if (!std::isfinite(options.scale) || options.scale <= 0 || options.scale > max_scale) {
        error = "scale " + number(options.scale) + " is not above 0 and at most " + number(max_scale);
        return false;
    }
    if (options.enlarge < 1 || options.enlarge > max_enlarge) {
        error = "enlargement " + std::to_string(options.enlarge) + " is outside 1 to " +
                std::to_string(max_enlarge);
        return false;
    }
    return true;
}

bool check_gauge(const Gauge& gauge, size_t index, Placed& placed, std::string& error)
{
    const std::string name = "gauge " + std::to_string(index + 1);
    placed.gauge = &gauge;
    if (!bitmap::parse_dib(gauge.face, placed.face, error)) {
        error = name + ": face " + error;
        return false;
    }
    if (!std::isfinite(gauge.x) || !std::isfinite(gauge.y) || !std::isfinite(gauge.width) ||
        !std::isfinite(gauge.height)) {
        error = name + ": box at " + number(gauge.x) + ", " + number(gauge.y) + " of " + number(gauge.width) +
                " by " + number(gauge.height) + " is not finite";
        return false;
    }
    if (gauge.width < 0 || gauge.height < 0) {
        error = name + ": box of " + number(gauge.width) + " by " + number(gauge.height) + " is negative";
        return false;
    }
    return true;
}

/* The gauge's box in design units: a side of 0 is the face's own size in pixels. */
double box_width(const Placed& placed)
{
    return placed.gauge->width > 0 ? placed.gauge->width : placed.face.width;
}
double box_height(const Placed& placed)
{
    return placed.gauge->height > 0 ? placed.gauge->height : placed.face.height;
}

bool lay_out(const View& view, const Options& options, Layout& layout, std::string& error)
{
    if (!check_options(options, error))
        return false;
    const bool bare = view.width == 0 && view.height == 0;
    if (!bare && (view.width <= 0 || view.height <= 0)) {
        error = "window of " + std::to_string(view.width) + " by " + std::to_string(view.height) +
                " design units: both sides must be above 0, or both 0 for the bare canvas";
        return false;
    }
    if (bare && view.gauges.empty()) {
        error = "the panel has no gauges";
        return false;
    }
    if (bare && (view.margin < 0 || view.margin > max_margin)) {
        error = "margin " + std::to_string(view.margin) + " is outside 0 to " + std::to_string(max_margin);
        return false;
    }
    layout.gauges.resize(view.gauges.size());
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    for (size_t i = 0; i < view.gauges.size(); ++i) {
        Placed& placed = layout.gauges[i];
        if (!check_gauge(view.gauges[i], i, placed, error))
            return false;
        left = std::min(left, placed.gauge->x);
        top = std::min(top, placed.gauge->y);
        right = std::max(right, placed.gauge->x + box_width(placed));
        bottom = std::max(bottom, placed.gauge->y + box_height(placed));
    }
    layout.has_background = !view.background.empty();
    if (layout.has_background && !bitmap::parse_file(view.background, layout.background, error)) {
        error = "background " + error;
        return false;
    }

    double origin_x = 0, origin_y = 0, width = view.width, height = view.height;
    if (bare) {
        origin_x = left - view.margin;
        origin_y = top - view.margin;
        width = right - left + 2.0 * view.margin;
        height = bottom - top + 2.0 * view.margin;
    }
    const double drawn_width = std::round(width * options.scale);
    const double drawn_height = std::round(height * options.scale);
    const PictureSize picture = picture_size(width, height, options);
    const double final_width = picture.width, final_height = picture.height;
    const std::string size = number(final_width) + " by " + number(final_height) + " pixels";
    if (!picture.fits) {
        error = "picture of " + size + " is too large (at most " + std::to_string(max_side) + " a side and " +
                std::to_string(max_pixels) + " pixels)";
        return false;
    }
    if (!(drawn_width >= 1 && drawn_height >= 1)) {
        error = "picture of " + size + " is empty";
        return false;
    }
    layout.width = static_cast<int>(drawn_width);
    layout.height = static_cast<int>(drawn_height);
    layout.origin_x = origin_x;
    layout.origin_y = origin_y;
    for (Placed& placed : layout.gauges) {
        const Gauge& gauge = *placed.gauge;
        placed.left = rounded((gauge.x - origin_x) * options.scale);
        placed.top = rounded((gauge.y - origin_y) * options.scale);
        placed.right = rounded((gauge.x + box_width(placed) - origin_x) * options.scale);
        placed.bottom = rounded((gauge.y + box_height(placed) - origin_y) * options.scale);
    }
    int64_t covered = 0;
    for (const Placed& placed : layout.gauges) {
        const int64_t across = std::clamp<int64_t>(placed.right, 0, layout.width) -
                               std::clamp<int64_t>(placed.left, 0, layout.width);
        const int64_t down = std::clamp<int64_t>(placed.bottom, 0, layout.height) -
                             std::clamp<int64_t>(placed.top, 0, layout.height);
        covered += std::max<int64_t>(across, 0) * std::max<int64_t>(down, 0);
    }
    const int64_t enlarged = covered * options.enlarge * options.enlarge;
    if (enlarged > max_drawn_pixels) {
        error = "the gauges' faces would cover " + std::to_string(enlarged / 1000000) +
                " million pixels in all at this scale, more than the " +
                std::to_string(max_drawn_pixels / 1000000) +
                " million one picture may take (many large gauges lie on each other); draw at a smaller "
                "scale";
        return false;
    }
    return true;
}

void fill(const Surface& surface, uint32_t colorref)
{
    const uint8_t color[3] = { red_of(colorref), green_of(colorref), blue_of(colorref) };
    const size_t stride = static_cast<size_t>(surface.width) * 3;
    for (size_t i = 0; i < stride; i += 3)
        std::memcpy(surface.rgb + i, color, 3);
    for (int y = 1; y < surface.height; ++y)
        std::memcpy(surface.rgb + y * stride, surface.rgb, stride);
}

void fill_box(const Surface& surface, const Box& box, uint32_t colorref)
{
    const int left = std::max(box.left, 0), right = std::min(box.right, surface.width);
    const int top = std::max(box.top, 0), bottom = std::min(box.bottom, surface.height);
    const uint8_t color[3] = { red_of(colorref), green_of(colorref), blue_of(colorref) };
    for (int y = top; y < bottom; ++y) {
        uint8_t* pixel = surface.rgb + (static_cast<size_t>(y) * surface.width + left) * 3;
        for (int x = left; x < right; ++x, pixel += 3)
            std::memcpy(pixel, color, 3);
    }
}

/* The source index whose pixel centre a picture pixel's centre falls on, for `span` picture pixels
 * showing `size` source pixels: floor((i + 1/2) * size / span), in integers. */
int sampled(int64_t i, int64_t span, int size)
{
    return static_cast<int>((2 * i + 1) * size / (2 * span));
}

/*
 * Draws a bitmap scaled into the box [left, right) by [top, bottom) of picture pixels, the part
 * inside the picture only. With `transparent`, pure black source pixels leave the picture as it
 * is. A picture row that samples the same source row as the one above is a copy of it.
 */
void draw_scaled(const bitmap::Dib& dib, int64_t left, int64_t top, int64_t right, int64_t bottom,
                 bool transparent, const Surface& surface)
{
    const int64_t span_x = right - left, span_y = bottom - top;
    const int x0 = static_cast<int>(std::max<int64_t>(left, 0));
    const int x1 = static_cast<int>(std::min<int64_t>(right, surface.width));
    const int y0 = static_cast<int>(std::max<int64_t>(top, 0));
    const int y1 = static_cast<int>(std::min<int64_t>(bottom, surface.height));
    if (span_x <= 0 || span_y <= 0 || x0 >= x1 || y0 >= y1)
        return;
    std::vector<int> columns(static_cast<size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x)
        columns[x - x0] = 3 * sampled(x - left, span_x, dib.width);
    std::vector<uint8_t> source(static_cast<size_t>(dib.width) * 3);
    const size_t stride = static_cast<size_t>(surface.width) * 3;
    const size_t length = static_cast<size_t>(x1 - x0) * 3;
    int previous = -1;
    for (int y = y0; y < y1; ++y) {
        uint8_t* out = surface.rgb + y * stride + static_cast<size_t>(x0) * 3;
        const int row = sampled(y - top, span_y, dib.height);
        if (row == previous && !transparent) {
            std::memcpy(out, out - stride, length);
            continue;
        }
        if (row != previous)
            bitmap::row_rgb(dib, row, source.data());
        previous = row;
        for (const int column : columns) {
            const uint8_t* in = source.data() + column;
            if (!transparent || (in[0] | in[1] | in[2]) != 0)
                std::memcpy(out, in, 3);
            out += 3;
        }
    }
}

/* Clamped so that the box's sides stay far inside int. */
int text_coordinate(int64_t v)
{
    return static_cast<int>(std::clamp(v, -max_text_coordinate, max_text_coordinate));
}

/*
 * The first picture pixel that samples face pixel u or one after it, for a face of `size` pixels
 * drawn over `span` picture pixels from `origin`: a text's box covers exactly the picture pixels
 * of the face pixels its box covers.
 */
int64_t face_edge(int64_t origin, int64_t span, int size, int64_t u)
{
    return origin + static_cast<int64_t>(std::ceil(held(double(u) * double(span) / size - 0.5)));
}

Box text_box(const Placed& placed, const Text& text)
{
    const int64_t span_x = placed.right - placed.left, span_y = placed.bottom - placed.top;
    const int fw = placed.face.width, fh = placed.face.height;
    return { .left = text_coordinate(face_edge(placed.left, span_x, fw, text.x)),
             .top = text_coordinate(face_edge(placed.top, span_y, fh, text.y)),
             .right = text_coordinate(face_edge(placed.left, span_x, fw, int64_t{ text.x } + text.width)),
             .bottom = text_coordinate(face_edge(placed.top, span_y, fh, int64_t{ text.y } + text.height)) };
}

bool paint(const View& view, const Layout& layout, const Surface& surface, std::vector<Box>& boxes,
           std::string& error)
{
    if (layout.has_background) {
        draw_scaled(layout.background, 0, 0, surface.width, surface.height, false, surface);
    } else {
        fill(surface, view.panel_color);
    }
    for (const Placed& placed : layout.gauges) {
        draw_scaled(placed.face, placed.left, placed.top, placed.right, placed.bottom,
                    view.image_flags && placed.gauge->transparent, surface);
        for (const Text& text : placed.gauge->texts) {
            const Box box = text_box(placed, text);
            boxes.push_back(box);
            if (view.image_flags && text.erase)
                fill_box(surface, box, text.background_color);
            if (!draw_text(text, box, surface, error))
                return false;
        }
    }
    return true;
}

/* Each drawn pixel becomes an enlarge-by-enlarge block: a row is widened once and repeated. */
void enlarge(const std::vector<uint8_t>& rgb, int width, int height, int factor, std::vector<uint8_t>& out)
{
    const size_t out_stride = static_cast<size_t>(width) * factor * 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgb.data() + static_cast<size_t>(y) * width * 3;
        uint8_t* first = out.data() + static_cast<size_t>(y) * factor * out_stride;
        uint8_t* dst = first;
        for (int x = 0; x < width; ++x, src += 3) {
            for (int k = 0; k < factor; ++k, dst += 3)
                std::memcpy(dst, src, 3);
        }
        for (int k = 1; k < factor; ++k)
            std::memcpy(first + k * out_stride, first, out_stride);
    }
}

} // namespace
} // namespace detail

PictureSize picture_size(double width, double height, const Options& options)
{
    PictureSize size;
    size.width = std::round(width * options.scale) * options.enlarge;
    size.height = std::round(height * options.scale) * options.enlarge;
    /* Written so that an infinite or NaN size is refused as well. */
    size.fits = size.width <= max_side && size.height <= max_side &&
                size.width * size.height <= static_cast<double>(max_pixels);
    return size;
}

bool draw(const View& view, const Options& options, Image& image, std::string& error)
{
    image.width = image.height = 0;
    image.rgb.clear();
    detail::Layout layout;
    if (!detail::lay_out(view, options, layout, error))
        return false;
    const size_t drawn_size = static_cast<size_t>(layout.width) * layout.height * 3;
    const int final_width = layout.width * options.enlarge, final_height = layout.height * options.enlarge;
    std::vector<uint8_t> drawn;
    try {
        (options.enlarge == 1 ? image.rgb : drawn).resize(drawn_size);
        if (options.enlarge != 1)
            image.rgb.resize(drawn_size * options.enlarge * options.enlarge);
    } catch (const std::bad_alloc&) {
        image.rgb = {};
        error = "no memory for a picture of " + std::to_string(final_width) + " by " +
                std::to_string(final_height) + " pixels";
        return false;
    }
    std::vector<uint8_t>& target = options.enlarge == 1 ? image.rgb : drawn;
    const detail::Surface surface{ target.data(), layout.width, layout.height };
    std::vector<detail::Box> boxes;
    if (!detail::paint(view, layout, surface, boxes, error)) {
        image.rgb.clear();
        return false;
    }
    image.text_boxes.clear();
    for (const detail::Box& box : boxes) {
        const Rect cut{ .left = std::clamp(box.left, 0, layout.width) * options.enlarge,
                        .top = std::clamp(box.top, 0, layout.height) * options.enlarge,
                        .right = std::clamp(box.right, 0, layout.width) * options.enlarge,
                        .bottom = std::clamp(box.bottom, 0, layout.height) * options.enlarge };
        if (cut.left < cut.right && cut.top < cut.bottom)
            image.text_boxes.push_back(cut);
    }
    if (options.enlarge != 1)
        detail::enlarge(drawn, layout.width, layout.height, options.enlarge, image.rgb);
    image.width = final_width;
    image.height = final_height;
    image.origin_x = layout.origin_x;
    image.origin_y = layout.origin_y;
    image.pixels_per_unit = options.scale * options.enlarge;
    return true;
}

bool encode_png(const Image& image, std::vector<uint8_t>& png, std::string& error)
{
    png.clear();
    const int64_t pixels = int64_t{ image.width } * image.height;
    if (image.width <= 0 || image.height <= 0 || image.width > max_side || image.height > max_side ||
        pixels > max_pixels) {
        error = "image of " + std::to_string(image.width) + " by " + std::to_string(image.height) +
                " pixels cannot be encoded";
        return false;
    }
    if (image.rgb.size() != static_cast<size_t>(pixels) * 3) {
        error = "image of " + std::to_string(image.width) + " by " + std::to_string(image.height) +
                " pixels has " + std::to_string(image.rgb.size()) + " bytes, not " +
                std::to_string(pixels * 3);
        return false;
    }
    return detail::encode_png(image, png, error) && detail::mark_texts(png, error);
}

bool write_file(const std::string& path, std::span<const uint8_t> bytes, std::string& error)
{
    std::string why;
    if (platform::replace_file(detail::file_path(path), bytes, why))
        return true;
    error = "cannot write " + path + ": " + why;
    return false;
}

bool write_png(const std::string& path, const View& view, const Options& options, std::string& error)
{
    Image image;
    std::vector<uint8_t> png;
    return draw(view, options, image, error) && encode_png(image, png, error) && write_file(path, png, error);
}

} // namespace render
