/*
 * paint_probe_face OUT.bmp: paints the probe's face from its design in probe_face.h, so the
 * committed probe_face.bmp can be made again from source. Each child's box is filled in a colour
 * of its own and each parent outlined, cut to the face; the string boxes are outlined in green.
 * Exit status 0 on success, 2 for bad arguments or a file that cannot be written.
 */
#include "canvas.h"
#include "probe_face.h"

#include <cstdio>

namespace {

using paint::grey;
using paint::rgb;

/* Columns and rows of `box` that lie on the face, as inclusive ranges; false when none do. */
bool on_face(const PIXBOX& box, int& x0, int& y0, int& x1, int& y1)
{
    x0 = box.x < 0 ? 0 : box.x;
    y0 = box.y < 0 ? 0 : box.y;
    x1 = box.x + box.width - 1;
    y1 = box.y + box.height - 1;
    if (x1 > probe_face_bounds.width - 1)
        x1 = probe_face_bounds.width - 1;
    if (y1 > probe_face_bounds.height - 1)
        y1 = probe_face_bounds.height - 1;
    return x0 <= x1 && y0 <= y1;
}

void fill(paint::canvas& c, const PIXBOX& box, rgb colour)
{
    int x0, y0, x1, y1;
    if (on_face(box, x0, y0, x1, y1))
        paint::fill_box(c, x0, y0, x1, y1, colour);
}

/* Only the sides that lie on the face. */
void outline(paint::canvas& c, const PIXBOX& box, rgb colour)
{
    int x0, y0, x1, y1;
    if (!on_face(box, x0, y0, x1, y1))
        return;
    for (int x = x0; x <= x1; ++x) {
        if (box.y == y0)
            paint::set_pixel(c, x, y0, colour);
        if (box.y + box.height - 1 == y1)
            paint::set_pixel(c, x, y1, colour);
    }
    for (int y = y0; y <= y1; ++y) {
        if (box.x == x0)
            paint::set_pixel(c, x0, y, colour);
        if (box.x + box.width - 1 == x1)
            paint::set_pixel(c, x1, y, colour);
    }
}

std::vector<uint8_t> paint_probe_face()
{
    paint::canvas c = paint::make_canvas(probe_face_bounds.width, probe_face_bounds.height, grey(30));
    fill(c, probe_reach_out_box, { .r = 160, .g = 60, .b = 60 });
    fill(c, probe_across_box, { .r = 60, .g = 120, .b = 180 });
    fill(c, probe_other_event_box, { .r = 170, .g = 140, .b = 40 });
    fill(c, probe_after_inner_box, { .r = 120, .g = 60, .b = 160 });
    fill(c, probe_top_left_box, { .r = 230, .g = 230, .b = 230 });
    fill(c, probe_bottom_right_box, { .r = 230, .g = 230, .b = 230 });
    outline(c, probe_outer_box, grey(200));
    outline(c, probe_inner_box, grey(110));
    for (const PIXBOX& text : { probe_event_text_box, probe_point_text_box, probe_count_text_box })
        outline(c, text, { .r = 0, .g = 110, .b = 0 });
    return paint::pack_24bpp(c, 2834);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: paint_probe_face OUT.bmp\n", stderr);
        return 2;
    }
    const std::vector<uint8_t> bytes = paint_probe_face();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "paint_probe_face: cannot write %s\n", argv[1]);
        return 2;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "paint_probe_face: cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}
