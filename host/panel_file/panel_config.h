/*
 * Panel configuration files (panel.cfg), as panel builders write them for the simulator: sections
 * in brackets, key=value lines, comments after // or ;. The reader is text in, model out: it opens
 * no file and loads no module, so it can be handed any bytes. What the model names (modules,
 * gauges, the background) is looked up by the resolver in panel_window.h.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

/* Bounds on what a panel file may ask for, so that no file asks for an unbounded panel. */
constexpr int max_windows = 64;            /* Window00 to Window63 */
constexpr int max_vcockpits = 100;         /* VCockpit00 to VCockpit99 */
constexpr int max_window_gauges = 1000;    /* gauge00 to gauge999 */
constexpr int max_design_units = 16384;    /* design sizes and gauge positions and sizes */
constexpr int min_gauge_position = -16384; /* a gauge may overhang a window's left or top edge */
constexpr int max_config_messages = 200;   /* messages kept; the rest are counted */
constexpr int max_config_lines = 1000000;  /* far past 64 windows of 1000 gauges */

/* One thing the reader or the resolver has to say about a line of the file. */
struct ConfigMessage {
    int line = 0;         /* 1 is the first line */
    bool warning = false; /* else an error: nothing is drawn */
    std::string text;
};

/* All that was said about a file, in the order it was found. */
struct ConfigMessages {
    std::vector<ConfigMessage> kept; /* at most max_config_messages */
    int warnings = 0;                /* counted, kept or not */
    int errors = 0;

    void add(int line, bool warning, std::string text);
    void error(int line, std::string text) { add(line, false, std::move(text)); }
    void warn(int line, std::string text) { add(line, true, std::move(text)); }
};

/* A numbered name as the simulator looks it up: ("gauge", 7) is gauge07, ("Window", 12) Window12. */
std::string config_name(std::string_view prefix, int number);

/*
 * A path in a message, as the panel builder wrote it: quoted, its backslashes single (a panel's
 * Vendor\Gauges reads as written), cut as a long piece of input is, its text shown in the
 * characters it was written in and only control bytes escaped.
 */
std::string quote_path(std::string_view path);

/* "FILE:LINE: text", or "FILE:LINE: warning: text". */
std::string format_message(const std::string& file, const ConfigMessage& message);

/* Every kept message in line order (the order found within a line), and a line for the rest. */
std::vector<std::string> format_messages(const std::string& file, const ConfigMessages& messages);

/* A window key the simulator reads that the picture does not need; kept to be listed. */
struct ConfigKey {
    std::string key;   /* in lower case */
    std::string value; /* as written, without its comment and outer blanks */
    int line = 0;
};

/*
 * One gaugeNN line: MODULE[!GAUGE], X, Y[, W[, H[, PARAMETER]]]. Any field after Y may be empty,
 * and whatever follows the fifth field belongs to the gauge, not to the panel.
 */
struct ConfigGauge {
    int number = 0; /* NN */
    int line = 0;
    std::string module;    /* the module file's name without its suffix, folders and all */
    std::string gauge;     /* the gauge's name in the module; empty: the module's first gauge */
    int x = 0, y = 0;      /* top left, design units; negative where a gauge overhangs the edge */
    int width = 0;         /* design units; 0: the face's own size */
    int height = 0;        /* design units; 0: the face's proportions kept */
    std::string parameter; /* the rest of the line after the fifth field, as written */
};

/* background_color=R,G,B: what a window shows where no bitmap covers it. */
struct ConfigColor {
    bool given = false;
    int red = 0, green = 0, blue = 0; /* 0 to 255 */
};

/*
 * One window the panel shows: listed in [Window Titles] and given by its [WindowNN] section; or a
 * [VCockpitNN] section, a texture of the 3D cockpit, which names no title and is read alike.
 */
struct ConfigWindow {
    int number = 0;        /* NN */
    bool vcockpit = false; /* a [VCockpitNN] section */
    std::string title;
    int title_line = 0;  /* its line in [Window Titles] */
    int line = 0;        /* its [WindowNN] line */
    int last_line = 0;   /* the last line of its section that holds anything */
    std::string file;    /* the background bitmap as written; empty for none or refused */
    int file_line = 0;   /* its line; 0 without a file= line */
    int size_width = 0;  /* size_mm: design units; 0 when not given */
    int size_height = 0; /* 0: from the background's proportions, or the width */
    int size_line = 0;   /* the size_mm line, also when its value was refused */
    ConfigColor background_color;
    std::string texture;           /* texture=, the name the 3D cockpit knows the texture by */
    int pixel_width = 0;           /* pixel_size of a [VCockpitNN]: the texture's pixels; 0 when not given */
    int pixel_height = 0;          /* pixel_size=W alone: square */
    std::vector<ConfigKey> keys;   /* position=, visible=, ... in file order */
    std::vector<ConfigKey> unused; /* keys of the format a picture has no use for, in file order */
    std::vector<ConfigGauge> gauges; /* gauge00 up to the first gap, in number order */
    int gauge_lines = 0;             /* every gaugeNN line of its section, read or refused */
};

struct PanelConfig {
    std::string file;                    /* as named on the command line; messages start with it */
    std::vector<ConfigWindow> windows;   /* Window00 up to the first gap in [Window Titles] */
    std::vector<ConfigWindow> vcockpits; /* every [VCockpitNN], in number order */
    std::vector<ConfigKey> passed_over;  /* sections the picture has no use for, as written: "[Views]" */
};

/* "Window07" or "VCockpit01". */
std::string window_name(const ConfigWindow& window);

/*
 * The errors said about one window: on its title's line or within its section. Where messages
 * were dropped past the bound, which window they were about is not known, so all are counted.
 */
int window_errors(const ConfigWindow& window, const ConfigMessages& messages);

/*
 * Reads `text` as a panel file named `file`. False when an error was found (the messages say
 * where and what); warnings alone leave it true. The model holds what could be read either way.
 */
bool read_panel_config(const std::string& file, std::string_view text, PanelConfig& config,
                       ConfigMessages& messages);

} // namespace gaugehost
