// Panel renderer: draws gauge faces and the host's string-element texts into an RGB image or a PNG file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
namespace render {
// One text the host draws over a face: the string element's box, colours and font, as the module set them.
struct Text {
    int x, y, width, height;   // box on the face, pixels
    uint32_t text_color;       // COLORREF 0x00BBGGRR
    uint32_t background_color; // COLORREF; drawn only where the text is (the face shows through elsewhere)
    std::string font;          // host font name: "HELVETICA" or "QUARTZ"
    int weight;                // 400 normal
    uint32_t draw_flags;       // GAUGE_DT_CENTER 0x1, GAUGE_DT_VCENTER 0x4, GAUGE_DT_SINGLELINE 0x20
    std::string text;
};
// One gauge on the panel: its face as the module's bitmap resource holds it (a DIB: BITMAPINFOHEADER, colour
// table, rows).
struct Gauge {
    int x, y; // top left on the panel
    std::vector<uint8_t>
        dib; // resource bytes: header + palette + pixels (8 bpp palettised or 24 bpp, bottom-up)
    std::vector<Text> texts;
};
struct Options {
    int scale = 1;                     // whole-pixel enlargement of the finished panel (nearest neighbour)
    uint32_t panel_color = 0x00404040; // panel background behind and between gauges
    int margin = 8;                    // pixels around the gauges
};
// Renders the panel and writes it as PNG. Returns false with a message in `error` (nothing half-written left
// behind).
bool write_png(const std::string& path, const std::vector<Gauge>& gauges, const Options& options,
               std::string& error);
// Renders into an RGB buffer (top-down, 3 bytes a pixel) without writing, for tests.
bool render(const std::vector<Gauge>& gauges, const Options& options, int& width, int& height,
            std::vector<uint8_t>& rgb, std::string& error);
} // namespace render
