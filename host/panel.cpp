/*
 * The panel's rules. A gauge's box on the panel maps to its face by the ratio of the face's pixels
 * to the box, so a click on a gauge drawn at twice its size reaches the same rectangle as on the
 * face itself.
 */
#include "panel.h"
#include "unload.h"

#include <cmath>

namespace panel {

namespace {

/* The face pixel a panel point falls on, in the gauge's box; false outside the box. */
bool face_pixel(const PanelGauge& gauge, double x, double y, int& face_x, int& face_y)
{
    const Box& box = gauge.box;
    // The right and bottom edges lie outside, so boxes that touch share no point. Written as
    // negated comparisons, the tests also turn away NaN.
    if (!(box.width > 0 && box.height > 0) || !(x >= box.x && x < box.x + box.width) ||
        !(y >= box.y && y < box.y + box.height))
        return false;
    // With a face 100 pixels wide in a box 200 wide at x 10, panel x 60 gives (60 - 10) * 100 /
    // 200 = 25.
    face_x = int(std::floor((x - box.x) * gauge.face.x / box.width));
    face_y = int(std::floor((y - box.y) * gauge.face.y / box.height));
    return true;
}

} // namespace

/* The panel closes as the simulator closes one: shown gauges are killed, then the modules unload,
 * last loaded first. */
Panel::~Panel()
{
    // A shown gauge has a module, since reload marks its gauge unshown before it drops the module;
    // no null test is needed here.
    for (PanelGauge& gauge : gauges_)
        if (gauge.shown)
            gauge.module->kill();
    // Popped one by one because a vector's own destructor promises no order for its elements.
    while (!gauges_.empty())
        gauges_.pop_back();
}

Box place_box(const Place& place, const Box* previous, PIXPOINT face)
{
    Box box;
    // With neither a place nor a previous gauge, the box stays at 0, 0.
    if (place.at) {
        box.x = place.x;
        box.y = place.y;
    } else if (previous) {
        box.x = previous->x + previous->width + Panel::gauge_gap;
        box.y = previous->y;
    }
    box.width = place.width > 0 ? place.width : face.x;
    // A width alone scales the height: a 100 by 80 face given width 50 gets 50 * 80 / 100 = 40.
    // The test of face.x keeps a face without a width out of the division.
    if (place.height > 0)
        box.height = place.height;
    else if (place.width > 0 && face.x > 0)
        box.height = place.width * face.y / face.x;
    else
        box.height = face.y;
    return box;
}

int Panel::load(const std::string& path, const std::string& gauge, const Place& place, std::string& error)
{
    std::unique_ptr<Module> module = host().load(path, error);
    if (!module)
        return not_loaded;
    const std::string holds = module->gauge_name();
    // The wrong gauge is turned away before query or install runs, and its module is released on
    // return without joining the list.
    if (!gauge.empty() && holds != gauge) {
        error = quote(path) + " holds gauge " + quote(holds) + ", not " + quote(gauge);
        return other_gauge;
    }
    PanelGauge loaded;
    loaded.name = holds;
    loaded.path = path;
    module->query();
    module->install(0);
    module->initialize();
    // Without a face image the size stays 0 by 0, and so does the box unless the place gives its
    // own size.
    if (const STATIC_IMAGE_ELEMENT* face = module->face(); face && face->image)
        loaded.face = face->image->size;
    loaded.module = std::move(module);
    loaded.shown = shown_after(Change::load);

    // Worked out before the push, while the back of the list is still the gauge loaded before,
    // even if that one has been killed since.
    loaded.box = place_box(place, gauges_.empty() ? nullptr : &gauges_.back().box, loaded.face);
    gauges_.push_back(std::move(loaded));
    // The index stays good until the panel closes, because kill and a failed reload leave the
    // gauge in the list. A reference to a PanelGauge does not: a later load may move the elements.
    return int(gauges_.size() - 1);
}

void Panel::cycle()
{
    // Each gauge goes through all three steps before the next one starts, so a later gauge updates
    // after an earlier one has drawn.
    for (PanelGauge& gauge : gauges_) {
        if (!gauge.shown)
            continue;
        gauge.module->update();
        gauge.module->generate(0);
        gauge.module->draw();
    }
}

void Panel::tick(uint32_t count)
{
    Host& h = host();
    for (uint32_t i = 0; i < count; ++i) {
        // Raised before the cycle, so the gauges already see the new tick in their update.
        h.set_var(VAR_TICK18, h.var(VAR_TICK18) + 1.0);
        cycle();
    }
}

void Panel::kill(size_t index)
{
    // The index is not checked and must be below size(). A second kill does nothing, so the module
    // gets one kill for each install.
    PanelGauge& gauge = gauges_[index];
    if (!gauge.shown)
        return;
    gauge.module->kill();
    gauge.shown = shown_after(Change::kill);
}

void Panel::install(size_t index)
{
    PanelGauge& gauge = gauges_[index];
    /* A gauge whose reload failed has no module to install until a reload loads one. */
    if (gauge.shown || !gauge.module)
        return;
    // There is no query here: load or reload ran it on this same module, which a kill leaves
    // loaded.
    gauge.module->install(0);
    gauge.module->initialize();
    gauge.shown = shown_after(Change::install);
}

bool Panel::reload(size_t index, std::string& error)
{
    PanelGauge& gauge = gauges_[index];
    const std::string path = gauge.path;
    // Done while the module still exists. It also leaves the gauge unshown, which is the state
    // every failed return below relies on.
    kill(index);
    /* Unloaded before it loads again, so the library's own state starts anew. */
    gauge.module.reset();
    if (platform::library_still_loaded(path)) {
        error =
            path +
            " is still loaded after its unload (something else holds it), so its state would not start anew";
        return false;
    }
    std::unique_ptr<Module> module = host().load(path, error);
    if (!module)
        return false;
    // On a mismatch the new module is released on return, and gauge.module stays empty from the
    // reset above.
    if (module->gauge_name() != gauge.name) {
        error = quote(path) + " holds gauge " + quote(module->gauge_name()) + ", not " + quote(gauge.name);
        return false;
    }
    module->query();
    module->install(0);
    module->initialize();
    // Only the face size follows the new file; the box is kept, so a face of another size is
    // stretched to it and clicks map by the new ratio. Without a face image the old size stays.
    if (const STATIC_IMAGE_ELEMENT* face = module->face(); face && face->image)
        gauge.face = face->image->size;
    gauge.module = std::move(module);
    gauge.shown = shown_after(Change::reload);
    return true;
}

int Panel::gauge_at(double x, double y, int& face_x, int& face_y) const
{
    // Runs from the last loaded, which is drawn on top. The test comes before the decrement, so
    // the unsigned index ends cleanly at 0 and an empty list is never entered.
    for (size_t i = gauges_.size(); i-- > 0;)
        if (gauges_[i].shown && face_pixel(gauges_[i], x, y, face_x, face_y))
            return int(i);
    return -1;
}

int Panel::click(double x, double y, uint32_t mouse_flags)
{
    int face_x = 0, face_y = 0;
    const int index = gauge_at(x, y, face_x, face_y);
    return index < 0 ? 0 : click_face(size_t(index), face_x, face_y, mouse_flags);
}

int Panel::click_face(size_t index, int x, int y, uint32_t mouse_flags)
{
    // The gauge must have a module; click makes sure of that by passing on only shown gauges.
    return host().click(gauges_[index].module->gauge(), x, y, mouse_flags);
}

int32_t Panel::cursor_at(double x, double y) const
{
    int face_x = 0, face_y = 0;
    const int index = gauge_at(x, y, face_x, face_y);
    return index < 0 ? CURSOR_NONE : host().cursor_at(gauges_[size_t(index)].module->gauge(), face_x, face_y);
}

std::vector<CursorBox> Panel::cursor_boxes() const
{
    std::vector<CursorBox> out;
    for (const PanelGauge& gauge : gauges_) {
        // Besides hidden gauges this skips faces without a size, which would divide by zero below.
        if (!gauge.shown || gauge.face.x <= 0 || gauge.face.y <= 0)
            continue;
        // The reverse of the mapping in face_pixel: a face 100 wide in a box 200 wide gives 2, so
        // a reach at x 10, 20 wide, lands 20 right of the box's edge and is 40 wide.
        const double sx = gauge.box.width / gauge.face.x;
        const double sy = gauge.box.height / gauge.face.y;
        for (const ChildReach& child : host().reachable_children(gauge.module->gauge())) {
            const PIXBOX& reach = child.reach;
            if (child.rect->cursor != CURSOR_NONE && child.rect->handler && reach.width > 0 &&
                reach.height > 0)
                out.push_back({ { gauge.box.x + reach.x * sx, gauge.box.y + reach.y * sy, reach.width * sx,
                                  reach.height * sy },
                                child.rect->cursor });
        }
    }
    return out;
}

std::string Panel::text(size_t index) const
{
    // A killed gauge still answers, since its module stays loaded; one left without a module by a
    // failed reload gives an empty string.
    return gauges_[index].module ? gauges_[index].module->text() : std::string();
}

std::vector<std::string> Panel::texts(size_t index) const
{
    std::vector<std::string> out;
    if (!gauges_[index].module)
        return out;
    for (const STRING_ELEMENT* string : gauges_[index].module->strings())
        out.push_back(element_text(string));
    return out;
}

int Panel::find(const std::string& name) const
{
    // Killed gauges are found too, and of several with one name the first loaded wins.
    for (size_t i = 0; i < gauges_.size(); ++i)
        if (gauges_[i].name == name)
            return int(i);
    return -1;
}

} // namespace panel
