/*
 * The panel as the renderer draws it: each shown gauge's face and string elements, as the module
 * set them and the host filled them, in the gauge's box on the panel.
 */
#include "panel.h"
#include "render.h"

#include <cstring>

namespace panel {

// Rebuilds the caller's view from the window settings and then the gauges in list order, changing
// no panel member. Hidden gauges are skipped, so an index into view.gauges need not match one into
// gauges_.
void Panel::view(render::View& view) const
{
    // Clears what an earlier call left; the gauges below are appended and would otherwise pile up.
    view = render::View();
    view.image_flags = image_flags_;
    // Unless both sizes are positive, size, background and colour keep their defaults, yet the
    // gauges are still added.
    if (window_.width > 0 && window_.height > 0) {
        view.width = window_.width;
        view.height = window_.height;
        view.background = window_.background;
        view.panel_color = window_.color;
    }
    for (const PanelGauge& gauge : gauges_) {
        if (!gauge.shown)
            continue;
        render::Gauge drawn;
        drawn.x = gauge.box.x;
        drawn.y = gauge.box.y;
        drawn.width = gauge.box.width;
        drawn.height = gauge.box.height;
        // A null at any step leaves the face unset, but the gauge keeps its box and texts.
        if (const STATIC_IMAGE_ELEMENT* face = gauge.module->face();
            face && face->image && face->image->dib) {
            drawn.face = { face->image->dib, face->image->dib_size };
            drawn.transparent = (face->header.image_flags & IMAGE_USE_TRANSPARENCY) != 0;
        }
        for (const STRING_ELEMENT* string : gauge.module->strings()) {
            if (!string->string)
                continue;
            const ELEMENT_HEADER& element = string->header;
            // Positions stay as the element gives them, without the box's offset: box x 100 and
            // element x 10 give text x 10, not 110. At most 256 characters of the font name are
            // read, so a missing terminator cannot run further.
            drawn.texts.push_back({
                .x = element.position.x,
                .y = element.position.y,
                .width = element.size.x,
                .height = element.size.y,
                .text_color = uint32_t(string->fg_color),
                .background_color = uint32_t(string->bg_color),
                .erase = (element.image_flags & IMAGE_USE_ERASE) != 0,
                .font =
                    string->font_name ? std::string(string->font_name, strnlen(string->font_name, 256)) : "",
                .weight = string->font_weight,
                .draw_flags = string->draw_text_flags,
                .text = element_text(string),
            });
        }
        view.gauges.push_back(std::move(drawn));
    }
}

} // namespace panel
