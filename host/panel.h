/*
 * The panel: the gauges a panel shows, where it shows them, and the panel's rules for them. A load
 * is query, install, initialize (no element callback yet); a cycle is update, generate and draw of
 * every shown gauge in load order; a click at a point of the panel goes to the topmost gauge whose
 * box holds it and there, at the face pixel under the point, through the mouse rectangles the gauge
 * registered. Every front end (the scenario runner, inspect, the live page, the tests, the fuzz
 * harnesses, the benchmarks) drives gauges through this class and never restates these rules.
 */
#pragma once

#include "panel_host.h"
#include "text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render {
struct View;
}

namespace panel {

/* A box on the panel, in the panel's design units (face pixels, where no window says otherwise). */
struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};

/* Where a load puts a gauge. */
struct Place {
    bool at = false;     /* x and y given; else right of the gauge loaded before, at its height */
    double x = 0, y = 0; /* top left, design units */
    double width = 0;    /* 0: the face's own width in design units */
    double height = 0;   /* 0: the face's proportions kept (the face's height when width is 0) */
};

/*
 * The box a load gives a gauge whose face is `face` pixels: at the place asked for, else right of
 * `previous` (the box of the gauge loaded before; null for none) at its height.
 */
Box place_box(const Place& place, const Box* previous, PIXPOINT face);

/*
 * Whether a gauge is shown after a change, whatever it was before: a load, an install and a reload
 * show it, a kill takes it off the panel. The panel follows this rule, and a scenario's checks
 * foresee the panel by it.
 */
enum class Change { load, kill, install, reload };
constexpr bool shown_after(Change change)
{
    return change != Change::kill;
}

/* The window a panel file draws its gauges in; without one the panel is the bare canvas around them. */
struct Window {
    int width = 0, height = 0;       /* design units */
    std::vector<uint8_t> background; /* the background .bmp file's bytes, or empty */
    uint32_t color = 0x00404040;     /* COLORREF shown where no background covers the window */
};

/* One gauge on the panel. */
struct PanelGauge {
    std::string name;               /* as its header names it */
    std::unique_ptr<Module> module; /* loaded as long as the panel holds the gauge */
    std::string path;               /* the file it was loaded from, which a reload loads again */
    Box box;                        /* where the panel shows it */
    PIXPOINT face{ 0, 0 };          /* the face's pixel size at the first install */
    bool shown = false;             /* installed: drawn, cycled and clickable */
};

/* A part of the panel where the mouse shows a cursor of a gauge's asking. */
struct CursorBox {
    Box box;        /* on the panel, design units */
    int32_t cursor; /* CURSOR_* */
};

class Panel {
public:
    Panel() = default;
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    /* Space between a gauge and the one loaded before it, when no place is given. */
    static constexpr double gauge_gap = 8;

    /* What load returns when the file does not load as a module, and when it holds another gauge. */
    static constexpr int not_loaded = -1;
    static constexpr int other_gauge = -2;

    /*
     * Loads the module file, checks that it holds `gauge` (any gauge when empty), queries,
     * installs and initialises the gauge and places it. The gauge's index; or not_loaded with the
     * host's reason, or other_gauge with a message naming both gauges.
     */
    int load(const std::string& path, const std::string& gauge, const Place& place, std::string& error);

    /* One host cycle: update, generate and draw of every shown gauge in load order. */
    void cycle();
    /* `count` times: TICK18 up by 1, then a cycle. */
    void tick(uint32_t count = 1);

    /* Removes the gauge from the panel, or installs (and initialises) it again; the module stays loaded. */
    void kill(size_t index);
    void install(size_t index);
    /*
     * The gauge as a fresh load leaves it, in the same box: killed if shown, its module unloaded
     * (module_deinit, then the library), loaded again from its file, installed and initialised.
     * False with the reason when the library stays loaded after its unload (another holder pins
     * it, so its state would carry over), or the file no longer loads or holds another gauge; the
     * gauge then stays on the panel unshown and without a module, until a reload loads its file.
     */
    bool reload(size_t index, std::string& error);

    /* A click at a point of the panel; the number of handlers it called (0 or 1). */
    int click(double x, double y, uint32_t mouse_flags = MOUSE_LEFTSINGLE);
    /* A click at a pixel of one gauge's face. */
    int click_face(size_t index, int x, int y, uint32_t mouse_flags = MOUSE_LEFTSINGLE);
    /* Which shown gauge a point of the panel falls on, topmost first, and the face pixel under it. */
    int gauge_at(double x, double y, int& face_x, int& face_y) const;

    /* The cursor the gauges ask for at a point of the panel; CURSOR_NONE for none. */
    int32_t cursor_at(double x, double y) const;
    /* Where each child rectangle of the shown gauges that asks for a cursor can be reached, on the panel. */
    std::vector<CursorBox> cursor_boxes() const;

    /* The gauge's first text now, and all of its texts in tree order. */
    std::string text(size_t index) const;
    std::vector<std::string> texts(size_t index) const;

    /* What the renderer draws: the shown gauges in load order, over the window if there is one,
     * with the elements' transparency and erase flags drawn unless set_image_flags(false) asked
     * for the plain picture. Every front end draws through this, so they all draw alike. */
    void view(render::View& view) const;
    void set_image_flags(bool honoured) { image_flags_ = honoured; }

    void set_window(Window window) { window_ = std::move(window); }
    const Window& window() const { return window_; }

    size_t size() const { return gauges_.size(); }
    PanelGauge& gauge(size_t index) { return gauges_[index]; }
    const PanelGauge& gauge(size_t index) const { return gauges_[index]; }
    /* The index of the gauge of that name, or -1. */
    int find(const std::string& name) const;

    Host& host() const { return Host::instance(); }

private:
    std::vector<PanelGauge> gauges_;
    Window window_;
    bool image_flags_ = true;
};

/* The panel's messages quote texts and show file names as the whole host does (text.h). */
using hosttext::quote;
using hosttext::shown_name;

} // namespace panel
