/*
 * The panel renderer: draws a view of the panel (its background, each gauge's face scaled to its
 * box, each string element's text in its box, colours and font) into an RGB image, and encodes it
 * as PNG in memory or into a file. The view is plain data made by the panel; the renderer knows
 * nothing of modules or hosts.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace render {

/* One text the host draws over a face: a string element's box, colours, font and flags. */
struct Text {
    int x = 0, y = 0, width = 0, height = 0; /* box on the face, face pixels */
    uint32_t text_color = 0;                 /* COLORREF 0x00BBGGRR */
    uint32_t background_color = 0;           /* COLORREF; fills the box first where erase applies */
    bool erase = false;                      /* the element's IMAGE_USE_ERASE flag */
    std::string font;                        /* host font name: "HELVETICA" or "QUARTZ" */
    int weight = 400;                        /* 400 normal */
    uint32_t draw_flags = 0;                 /* DT_CENTER 0x1, DT_VCENTER 0x4, DT_SINGLELINE 0x20 */
    std::string text;
};

/* One gauge on the panel: its face as the module's bitmap resource holds it, its box and its texts. */
struct Gauge {
    double x = 0, y = 0;           /* top left on the panel, design units */
    double width = 0, height = 0;  /* the box the face is drawn into, design units; 0: the face's pixels */
    std::span<const uint8_t> face; /* a DIB (BITMAPINFOHEADER, colour table, rows); not owned */
    bool transparent = false;      /* the face's IMAGE_USE_TRANSPARENCY flag */
    std::vector<Text> texts;
};

/* What a panel shows: a window of a given design size, or the bare canvas around its gauges. */
struct View {
    int width = 0, height = 0; /* design units; 0: the gauges' bounding box and the margin */
    std::span<const uint8_t>
        background; /* a .bmp file (8 or 24 bits) stretched over the picture; empty: none */
    uint32_t panel_color = 0x00404040; /* COLORREF behind the gauges where there is no background */
    int margin = 8;                    /* design units around the bounding box (width 0 only) */
    bool image_flags = false;          /* transparency and erase drawn as the simulator draws them */
    std::vector<Gauge> gauges;         /* in drawing order: a later gauge covers an earlier one */
};

struct Options {
    double scale = 1.0; /* output pixels per design unit, above 0 to 64; faces and texts drawn at that size */
    int enlarge = 1;    /* whole-pixel enlargement of the drawn picture (nearest neighbour), 1 to 64 */
};

/* A box of picture pixels; right and bottom exclusive. */
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

/* A drawn picture: top-down rows, 3 bytes a pixel (red, green, blue). */
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    /* Where the panel's design units lie in the picture: the point at its top left (a window's
     * corner, or the bare canvas's bounding box less the margin) and the pixels a unit spans. */
    double origin_x = 0, origin_y = 0;
    double pixels_per_unit = 1;
    /* Each text's box in the picture's pixels (after enlargement), cut to the picture; a box
     * wholly outside it is left out. Where the rasterisers of the two builds draw differently. */
    std::vector<Rect> text_boxes;
};

/* The largest picture drawn (after enlargement), in pixels and a side; a larger one is refused
 * before anything is allocated. */
constexpr int64_t max_pixels = int64_t(1) << 26;
constexpr int max_side = 32768;

/* The most pixels the faces of one picture may cover in all, each where it lies on the picture:
 * gauges stacked many deep over a large picture are refused, not drawn for minutes. */
constexpr int64_t max_drawn_pixels = int64_t(16) * max_pixels;

/* The picture draw makes of a design area of `width` by `height` units, after enlargement, and
 * whether it is within max_side and max_pixels; a caller checks a size before anything is drawn. */
struct PictureSize {
    double width = 0, height = 0; /* pixels */
    bool fits = false;
};
PictureSize picture_size(double width, double height, const Options& options);

/* Draws `view`; false with a message in `error` and `image` empty. Safe to call from several
 * threads: the fonts kept between calls are shared under a lock. */
bool draw(const View& view, const Options& options, Image& image, std::string& error);

/* Encodes `image` as PNG bytes (RGB, 8 bits a channel), marked with the rasteriser that drew its
 * texts (picture.h); false with a message and `png` empty for an image whose size and bytes
 * disagree. */
bool encode_png(const Image& image, std::vector<uint8_t>& png, std::string& error);

/* Writes bytes to `path` whole or not at all: a reader never sees a partial file, and a failure
 * leaves the old file (or none) behind. A `path` that is a folder, a symbolic link or read-only is
 * refused (platform::replace_file). */
bool write_file(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

/* Draws, encodes and writes in one. */
bool write_png(const std::string& path, const View& view, const Options& options, std::string& error);

} // namespace render
