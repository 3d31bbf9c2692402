/*
 * A panel file's windows made ready to draw, and drawn. Resolving a window finds each gauge line's
 * module (in the panel's folder first, then in each modules folder, as the simulator looks in the
 * panel's folder and then in its gauges folder), reads the gauge names and the face from the
 * module's file without loading it, reads the background and settles the window's design size:
 * everything a panel builder can get wrong is found before any module code runs. Loading puts the
 * gauges into a Panel at their boxes; drawing runs the host cycles that fill every text and hands
 * the Panel's view to the renderer.
 */
#pragma once

#include "module_files.h"
#include "panel.h"
#include "panel_config.h"
#include "render.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gaugehost {

/* A folder modules are looked for in, and how messages name it. */
struct ModuleFolder {
    std::string path;
    std::string shown; /* the folder as given on the command line, or what it is */
};

/* Where a panel file's modules and background are found. */
struct PanelSources {
    std::string panel_folder;                 /* the panel file's folder, as given */
    std::vector<ModuleFolder> module_folders; /* looked in after the panel's folder, in order */
};

/* The folder of a file named by its path as given: "panel" for panel/panel.cfg, "." for panel.cfg. */
std::string folder_of(const std::string& file);

/* One gauge line with its module found and read. */
struct ResolvedGauge {
    int number = 0; /* NN of gaugeNN */
    int line = 0;
    std::string module;       /* as written */
    std::string gauge;        /* as the module spells it */
    bool first_taken = false; /* the line named no gauge, so the module's first is taken */
    std::string parameter;    /* what the line gives the gauge after its fifth field */
    std::string path;         /* the module file */
    int face_width = 0;       /* pixels of the module's face */
    int face_height = 0;
    panel::Box box; /* on the window, design units */
};

/* What gives a window its design size. */
enum class DesignSize { background, size_mm, pixel_size, gauges };

struct ResolvedWindow {
    int number = 0;        /* NN of WindowNN or VCockpitNN */
    bool vcockpit = false; /* a virtual-cockpit texture */
    int line = 0;          /* its [WindowNN] line */
    std::string title;
    int width = 0, height = 0; /* design units; 0 when they could not be settled */
    DesignSize size_from = DesignSize::background;
    bool empty = false;                /* nothing gives it a size: no background, size_mm or gauge */
    bool waits_for_background = false; /* size_mm=W alone, whose height the unread background would give */
    std::string background_name;       /* as file= gives it; empty for none */
    int background_width = 0;          /* pixels */
    int background_height = 0;
    int background_bits = 0;
    std::vector<uint8_t> background; /* the .bmp file's bytes */
    uint32_t color = 0x00404040;     /* COLORREF of background_color=, else gaugehost's grey */
    std::string texture;             /* a texture's name, as texture= gives it */
    int pixel_width = 0;             /* a texture's pixels: pixel_size, else its design size */
    int pixel_height = 0;
    std::vector<ConfigKey> keys; /* listed, not drawn */
    std::vector<ResolvedGauge> gauges;
};

/* Backgrounds are read whole; a file past this is refused before it is read. */
constexpr uintmax_t max_background_bytes = uintmax_t(256) << 20;

/*
 * Resolves the windows of read panel files. Each module file is read once, however many gauge
 * lines name it.
 */
class PanelResolver {
public:
    explicit PanelResolver(PanelSources sources) : sources_(std::move(sources)) {}

    /*
     * False when an error was found, or when an error the reader found (a refused file= line)
     * leaves the window without a size; the window holds what could be resolved either way.
     */
    bool resolve(const ConfigWindow& window, ResolvedWindow& resolved, ConfigMessages& messages);

    const PanelSources& sources() const { return sources_; }

private:
    struct Found {
        std::string path; /* empty when no folder holds the module */
        std::string shown_folder;
        ModuleFile file;
        std::string error;     /* why the file could not be read as a module */
        bool sentence = false; /* `error` is a whole sentence about the file, not what the module is */
    };
    const Found& module(const std::string& name);
    bool gauge(const ConfigGauge& line, ResolvedGauge& gauge, ConfigMessages& messages);
    bool background(const ConfigWindow& window, ResolvedWindow& resolved, ConfigMessages& messages);
    bool design_size(const ConfigWindow& window, ResolvedWindow& resolved, ConfigMessages& messages);

    PanelSources sources_;
    std::map<std::string, Found> modules_;
};

/* A panel file read from disk: false with a message when it cannot be read or does not parse. */
bool read_panel_file(const std::string& path, PanelConfig& config, ConfigMessages& messages);

/* A panel file's windows as a message lists them: "lists Window00 to Window02". */
std::string windows_listed(size_t count);

/* One window of a panel file, read as check reads the file, for a command that needs just it. */
struct PanelWindowRead {
    std::vector<std::string> messages; /* every message, as check prints them */
    int errors = 0;                    /* of the whole file */
    int window_errors = 0;             /* of the window asked for */
    bool found = false;                /* the file lists the window */
    size_t windows = 0;                /* the windows it lists */
};

/*
 * Reads the panel file and resolves every window, so that its messages and their count are
 * those check gives; `window` is the one numbered `number`, when the file lists it.
 */
PanelWindowRead read_panel_window(const std::string& file, const std::vector<ModuleFolder>& modules,
                                  int number, ResolvedWindow& window);

/*
 * Why a command cannot use the window: '"FILE" has 2 errors in Window00', or '"FILE" has no
 * Window05 (it lists Window00 to Window01)'. Errors in the file's other windows do not keep a
 * command from this one. Empty when it can.
 */
std::string panel_window_refusal(const std::string& file, int number, const PanelWindowRead& read);

/* Files past this are not panel files; refused before they are read. */
constexpr uintmax_t max_panel_file_bytes = uintmax_t(16) << 20;

/*
 * Loads every gauge of a resolved window into `panel` at its box, in gauge-line order, and sets
 * the panel's window (design size and background). No element callback runs yet. False with a
 * message when a module does not load; the gauges loaded before it stay on the panel.
 */
bool load_window(const ResolvedWindow& window, panel::Panel& panel, std::string& error);

/*
 * The host cycles after which every text shows what the gauges compute: TICK18 past every
 * read-out's refresh throttle, then two cycles.
 */
void settle(panel::Panel& panel);

/* Output pixels per design unit that --scale may ask for; less than the least would draw a panel of
 * 16384 design units smaller than an icon. */
constexpr double min_render_scale = 0.01;
constexpr double max_render_scale = 16;

/*
 * The picture a window makes at `scale` output pixels per design unit, checked against the
 * renderer's bounds before anything is loaded or drawn: false with a message when it is empty or
 * too large.
 */
bool picture_size(const ResolvedWindow& window, double scale, int& width, int& height, std::string& error);

/*
 * A virtual-cockpit texture's picture: its pixels, `scale` times, checked as picture_size checks a
 * window's. `drawn` is the scale the design units are drawn at before the picture is stretched to
 * the texture's proportions, where they differ from its design size's.
 */
bool texture_size(const ResolvedWindow& window, double scale, int& width, int& height, double& drawn,
                  std::string& error);

/* A picture stretched to `width` by `height` pixels, each pixel the one nearest its centre. */
void stretch(render::Image& image, int width, int height);

/* Draws a loaded, settled panel window at `scale` into a picture; false with a message. */
bool draw_panel(const panel::Panel& panel, double scale, render::Image& image, std::string& error);

} // namespace gaugehost
