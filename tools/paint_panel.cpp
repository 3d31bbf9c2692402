/*
 * The panel painter. The grain is a hash of each pixel's place, not a random sequence, so a pixel
 * does not depend on the order it is painted in or on the panel's size.
 */
#include "paint_panel.h"

#include "canvas.h"
#include "gauge_registry.h"
#include "panel_config.h"

#include <algorithm>
#include <cstring>

namespace {

using paint::canvas;
using paint::rgb;

constexpr uint32_t panel_pixels_per_metre = 2834;

uint8_t level(int value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

uint32_t mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

/* The brushed grey of the panel: fine grain, faint horizontal streaks, lighter toward the top. */
int panel_level(int x, int y, int height)
{
    const int grain = int(mix(uint32_t(x) * 0x9E3779B1u ^ mix(uint32_t(y))) % 7) - 3;
    const int streak = int(mix(uint32_t(y) * 0x85EBCA77u + 1) % 5) - 2;
    const int shade = height > 1 ? 12 * (height - 1 - y) / (height - 1) : 0;
    return 34 + shade + grain + streak;
}

rgb panel_colour(int value)
{
    return { .r = level(value), .g = level(value + 1), .b = level(value + 4) };
}

/* The edge, three pixels wide, lit from the upper left. */
constexpr int bevel_width = 3;

int bevel(int x, int y, int width, int height)
{
    const int from_top_left = std::min(x, y);
    const int from_bottom_right = std::min(width - 1 - x, height - 1 - y);
    if (from_top_left < bevel_width && from_top_left <= from_bottom_right)
        return 40 - 10 * from_top_left;
    if (from_bottom_right < bevel_width)
        return -18 + 4 * from_bottom_right;
    return 0;
}

/* A screw head: a lit dome with a slot across it. */
constexpr int screw_radius = 5;
constexpr int screw_inset = 12;

void paint_screw(canvas& c, int cx, int cy)
{
    for (int dy = -screw_radius; dy <= screw_radius; ++dy)
        for (int dx = -screw_radius; dx <= screw_radius; ++dx) {
            const int x = cx + dx, y = cy + dy;
            if (dx * dx + dy * dy > screw_radius * screw_radius || x < 0 || y < 0 || x >= c.width ||
                y >= c.height)
                continue;
            const int value = dy == 0 && dx > -screw_radius && dx < screw_radius ? 50 : 120 - 6 * (dx + dy);
            paint::set_pixel(c, x, y, paint::grey(level(value)));
        }
}

/* The bed: black, three pixels past the gauge on every side, inside a one-pixel sunken rim. */
constexpr int bed_margin = 3;
constexpr rgb bed_black = paint::grey(0);
constexpr rgb rim_shadow = paint::grey(14);
constexpr rgb rim_light = paint::grey(92);

void paint_bed(canvas& c, const PanelBed& bed)
{
    const int x0 = bed.x - bed_margin - 1, y0 = bed.y - bed_margin - 1;
    const int x1 = bed.x + bed.width + bed_margin, y1 = bed.y + bed.height + bed_margin;
    for (int y = std::max(y0, 0); y <= std::min(y1, c.height - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, c.width - 1); ++x) {
            const bool rim = x == x0 || y == y0 || x == x1 || y == y1;
            const bool lit = x == x1 || y == y1;
            paint::set_pixel(c, x, y, !rim ? bed_black : lit ? rim_light : rim_shadow);
        }
}

} // namespace

std::vector<uint8_t> paint_panel(int width, int height, std::span<const PanelBed> beds)
{
    width = std::clamp(width, 1, 16384);
    height = std::clamp(height, 1, 16384);
    canvas c = paint::make_canvas(width, height, paint::grey(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            paint::set_pixel(c, x, y, panel_colour(panel_level(x, y, height) + bevel(x, y, width, height)));
    for (const int x : { screw_inset, width - 1 - screw_inset })
        for (const int y : { screw_inset, height - 1 - screw_inset })
            paint_screw(c, x, y);
    for (const PanelBed& bed : beds)
        paint_bed(c, bed);
    return paint::pack_24bpp(c, panel_pixels_per_metre);
}

std::vector<uint8_t> paint_example_panel(std::string_view panel_cfg, std::string& error)
{
    gaugehost::PanelConfig config;
    gaugehost::ConfigMessages messages;
    if (!gaugehost::read_panel_config("panel.cfg", panel_cfg, config, messages) || config.windows.empty()) {
        const std::vector<std::string> lines = gaugehost::format_messages("panel.cfg", messages);
        error = lines.empty() ? "panel.cfg lists no window" : lines.front();
        return {};
    }
    std::vector<PanelBed> beds;
    for (const gaugehost::ConfigGauge& gauge : config.windows.front().gauges) {
        const gauges::Registered* face = nullptr;
        for (const gauges::Registered& registered : gauges::registry)
            if (registered.shipped && gauge.gauge == registered.gauge)
                face = &registered;
        if (!face) {
            error =
                "panel.cfg:" + std::to_string(gauge.line) + ": no gauge " + gauge.gauge + " in the registry";
            return {};
        }
        /* A height kept in proportion is rounded up, so the bed covers the whole box. */
        const int width = gauge.width > 0 ? gauge.width : face->face_width;
        const int height = gauge.height > 0 ? gauge.height
                           : gauge.width > 0
                               ? (gauge.width * face->face_height + face->face_width - 1) / face->face_width
                               : face->face_height;
        beds.push_back({ .x = gauge.x, .y = gauge.y, .width = width, .height = height });
    }
    return paint_panel(example_panel_width, example_panel_height, beds);
}
