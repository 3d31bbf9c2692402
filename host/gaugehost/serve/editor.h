/*
 * The panel editor of `gaugehost serve PANEL.cfg --edit`: the served panel file's windows and
 * gauge lines as the page edits them, the palette of every gauge the panel's folders hold, and
 * the file written back through the panel-file writer (panel_edit.h).
 *
 * The page holds the session's layout and its undo history; each request sends the layout it
 * wants (the windows that differ from the file as opened) and the editor makes the file's text
 * from the file as opened, so that a layout undone back to the start gives the file's own bytes.
 * Nothing the page sends is used as a path or written as text: gauges are named by their line in
 * the file as opened or by their place in the palette, and the only file written is the one
 * served (with the writer's backups beside it). Requests come on many threads; one mutex holds
 * what a save changes.
 */
#pragma once

#include "handler.h"
#include "live.h"
#include "source.h"

#include "panel_window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace serve {

/* A gauge the palette offers: one gauge name of one module file of the panel's folders. */
struct PaletteGauge {
    std::string module; /* as a gauge line names it: the file's name without its suffix */
    std::string gauge;  /* as the module's Linkage lists it */
    std::string folder; /* as given: the panel's folder or a modules folder */
    size_t face = 0;    /* in the editor's faces */
};

/* The picture of a gauge's face, made once from the module file without loading it. */
struct EditFace {
    std::string path; /* the module file */
    int width = 0, height = 0;
};

class Editor {
public:
    /*
     * Reads the panel file `file` (as given on the command line) and every window of it, and the
     * palette from the panel's folder and `modules`. `served` is the window the live panel shows,
     * whose gauges move on the live panel as the page moves them. False with a message.
     */
    bool open(const std::string& file, int served, const std::string& modules, std::string& error);

    /*
     * The editor's routes, under /edit/: GET layout, face/N.png, window/N.png; POST preview, save.
     * The live panel's gauges are moved through `panel`, which answers the panel's own routes.
     */
    Response answer(const Request& request, Source& panel);

    /* The file's bytes as last written or read, for the tests. */
    std::string saved() const;

private:
    struct Opened;
    struct Layout;

    Response layout() const;
    Response face_picture(const std::string& path);
    Response window_picture(const std::string& path);
    Response preview(const Request& request, Source& panel);
    Response save(const Request& request, Source& panel);
    bool read_layout(const Request& request, Layout& layout, Response& refused) const;
    bool compose(const Layout& layout, std::string& bytes, std::string& error) const;
    bool arrange(const Layout& layout, const Request& request, Source& panel, Response& refused) const;
    std::string lines_json(const Layout& layout, const std::string& bytes) const;

    std::string file_;  /* as given */
    std::string shown_; /* as messages name it */
    int served_ = 0;
    gaugehost::PanelSources sources_;
    std::shared_ptr<const Opened> opened_;
    std::vector<PaletteGauge> palette_;
    std::vector<EditFace> faces_;

    mutable std::mutex mutex_; /* what follows, and the writes */
    std::string saved_;        /* the file's bytes as last read or written here */
    std::string disk_hash_;    /* their content hash: the file on disk must still have it to be written */
    std::string saved_layout_ =
        "[]"; /* the windows of the layout last saved, as sent: a new page starts there */
    std::map<std::string, std::shared_ptr<const std::string>> pictures_; /* PNGs by route, made once */
};

/* The answer to a path under /edit/: the editor's, or 404 when the panel is not served to edit. */
Response edit_answer(const Request& request, Editor* editor, Source& panel);

} // namespace serve
