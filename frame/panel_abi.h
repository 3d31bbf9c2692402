/*
 * The contract between a gauge module and the panel host: every record the host reads from a module
 * or writes into it, the routine and callback forms, and the host's operations table. The gauge
 * modules and our own panel host include this one header, so a change of layout is one edit.
 *
 * Records are laid out field by field in the order the host defines them. Fields that only our own
 * host uses sit together at the end of a record, after everything the real host reads.
 */
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>

extern "C" {

/* 0x00BBGGRR; declared as the system declares it, so both declarations can meet. */
#if defined(_WIN32)
typedef unsigned long COLORREF;
#else
typedef uint32_t COLORREF;
#endif

struct GAUGEHDR;
struct ELEMENT_HEADER;
struct MODULE_VAR;

/* A pixel position or size on a gauge face; x to the right, y down from the top left. */
struct PIXPOINT {
    int32_t x; /* pixels, to the right */
    int32_t y; /* pixels, down */
};

/* A box on a face: columns x .. x + width - 1, rows y .. y + height - 1. */
struct PIXBOX {
    int32_t x;      /* left column, pixels */
    int32_t y;      /* top row, pixels */
    int32_t width;  /* columns */
    int32_t height; /* rows */
};

/* Host variable numbers read by the gauges. Our host's table of them (host/variables) names each
 * and is checked against these numbers when it is built. */
enum : uint32_t {
    VAR_NONE = 0,
    VAR_TICK18 = 1,       /* tick counter, about 18 a second */
    VAR_CLOCK_HOUR = 3,   /* simulator clock, hour of day */
    VAR_CLOCK_MINUTE = 4, /* simulator clock, minute */
    VAR_CLOCK_SECOND = 5, /* simulator clock, second */
    VAR_ADF_SIGNAL = 20,  /* above 0 while a station is received */
    VAR_ADF_NEEDLE = 39,  /* relative bearing of the station, degrees */
    VAR_VOR1_COURSE = 45, /* VOR 1 selected course, degrees */
    VAR_HEADING = 81,     /* aircraft heading, degrees */
};

/* A binding to one host variable, in the module. */
struct MODULE_VAR {
    uint32_t token; /* host variable number; set by the module */
    double value;   /* written by the host on initialize_var and lookup_var; read by the module after */
};

/* One entry of a failure list; the list ends with key 0 and action 0. The host acts on it. */
struct FAILURE_RECORD {
    uint32_t key;    /* the simulated failure; set by the module */
    uint32_t action; /* what the host does to the element while it lasts; set by the module */
};

/*
 * The host's record of a loaded face image, owned and written by the host at element_list_install;
 * a static-image element points at it from then until element_list_kill. Only `size` is the real
 * host's; the rest is our host's own, where its renderer finds the bitmap.
 */
struct IMAGE {
    PIXPOINT size;           /* pixels; the timer hands its address to mouse_list_install */
    uint32_t bits_per_pixel; /* ours: 8 or 24, from the bitmap's header */
    const uint8_t* dib;      /* ours: the bitmap resource, BITMAPINFOHEADER, colour table, rows */
    uint32_t dib_size;       /* ours: bytes at dib */
};

/* Element kinds (ELEMENT_HEADER.element_type). */
enum : uint32_t {
    ELEMENT_TYPE_STATIC_IMAGE = 0,
    ELEMENT_TYPE_STRING = 5,
};

/* Image flags (ELEMENT_HEADER.image_flags). */
enum : uint32_t {
    IMAGE_USE_TRANSPARENCY = 0x1, /* the face's pure black pixels show what lies beneath */
    IMAGE_USE_ERASE = 0x2,        /* a string's box is filled with its background colour first */
    IMAGE_USE_BRIGHT = 0x4,       /* drawn at full brightness, also at night */
};

/*
 * Draw-text flags of a string element, the values of the system's DT_* flags under names of our
 * own, so that a file may include <windows.h> as well.
 */
enum : uint32_t {
    GAUGE_DT_CENTER = 0x1,     /* centred across the box */
    GAUGE_DT_VCENTER = 0x4,    /* centred down the box; with GAUGE_DT_SINGLELINE only */
    GAUGE_DT_SINGLELINE = 0x20 /* one line; line breaks are not broken on */
};

/* Font weights (STRING_ELEMENT.font_weight), the system's FW_* values. */
enum : int32_t {
    GAUGE_FW_NORMAL = 400,
};

/* Character sets (STRING_ELEMENT.font_charset), the system's *_CHARSET values. */
enum : uint8_t {
    GAUGE_DEFAULT_CHARSET = 1,
};

/* What every display element starts with; the host walks a tree of these. */
struct ELEMENT_HEADER {
    uint32_t element_type;            /* ELEMENT_TYPE_*; set by the module */
    int32_t resource_id;              /* bitmap resource shown, -1 for none; set by the module */
    PIXPOINT position;                /* top left on the gauge face, pixels; set by the module */
    PIXPOINT size;                    /* box of a string element, pixels; zero for an image */
    GAUGEHDR* gauge;                  /* the gauge that owns the element; set by the module */
    ELEMENT_HEADER* previous_element; /* written by the host at install: the element walked before */
    ELEMENT_HEADER** next_element;    /* children, ended by null; null for none; set by the module */
    const FAILURE_RECORD* failure;    /* failure list, or null; set by the module */
    uint32_t image_flags;             /* IMAGE_USE_*; set by the module */
};

/* The root of every gauge: its face bitmap. */
struct STATIC_IMAGE_ELEMENT {
    ELEMENT_HEADER header;
    IMAGE* image;      /* written by the host at install, from resource_id; null after kill */
    IMAGE* save_image; /* ours, for the layout of our host's records; never read */
};

/* The host calls a string element's callback with its source value; the result is the host's. */
typedef double(GAUGE_CALL* STRING_CALLBACK)(double value);

/* A line of text the host draws in the element's box. */
struct STRING_ELEMENT {
    ELEMENT_HEADER header;
    MODULE_VAR source_var[3]; /* tokens set by the module; values kept current by the host */
    STRING_CALLBACK callback; /* computes the text; called by the host at element_list_update */
    char* string;             /* text buffer: written by the host at install, max_chars + 1 bytes at least */
    COLORREF fg_color;        /* text colour, 0x00BBGGRR; set by the module */
    COLORREF bg_color;        /* background colour, 0x00BBGGRR; set by the module */
    COLORREF hilite_color;    /* highlight colour, 0x00BBGGRR; set by the module */
    const char* font_name;    /* the host's font, "HELVETICA" or "QUARTZ"; set by the module */
    int32_t font_weight;      /* GAUGE_FW_*; set by the module */
    uint8_t font_charset;     /* GAUGE_*_CHARSET; set by the module */
    uint32_t draw_text_flags; /* GAUGE_DT_*; set by the module */
    uint32_t max_chars;       /* characters the element shows; set by the module */
};

/* Mouse rectangles: a parent entry, its children, an end-of-parent entry, then an end-of-list entry. */
enum : uint32_t {
    MOUSE_RECT_EOL = 0,
    MOUSE_RECT_PARENT = 1,
    MOUSE_RECT_CHILD = 2,
    MOUSE_RECT_END_PARENT = 3,
};

/* Mouse events (MOUSERECT.mouse_flags and the handler's flags). */
enum : uint32_t {
    MOUSE_LEFTSINGLE = 0x20000000, /* a single click of the left button */
};

/* Cursors over a rectangle (MOUSERECT.cursor). */
enum : int32_t {
    CURSOR_NONE = -1, /* none of its own: the parent's, or the panel's arrow */
    CURSOR_HAND = 5,  /* the pointing hand, over something to press */
};

/* A child rectangle's handler: the click position relative to the rectangle, and the mouse flags. */
typedef uint32_t(GAUGE_CALL* MOUSE_FUNCTION)(PIXPOINT* relative_point, uint32_t mouse_flags);

/* One entry of a mouse-rectangle list, in the module; the host reads it from mouse_list_install on. */
struct MOUSERECT {
    uint32_t rect_type;     /* MOUSE_RECT_* */
    PIXBOX box;             /* on the face, pixels; a parent of zero size stands for the whole face */
    int32_t cursor;         /* CURSOR_*, -1 for none of its own */
    uint32_t help_id;       /* tooltip text number, 0 for none */
    uint32_t mouse_flags;   /* MOUSE_* events that call the handler */
    uint32_t event_id;      /* simulator event sent on a click, 0 for none */
    MOUSE_FUNCTION handler; /* child rectangles only; called by the host on a click inside the box */
    void* extra_data;       /* the module's, passed to nobody here; null */
};

/* The seven routines a gauge header names; the host calls each, never the module itself. */
typedef void(GAUGE_CALL* GAUGE_QUERY)(void);
typedef void(GAUGE_CALL* GAUGE_INSTALL)(uint32_t install_value);
typedef void(GAUGE_CALL* GAUGE_INITIALIZE)(void);
typedef void(GAUGE_CALL* GAUGE_UPDATE)(void);
typedef void(GAUGE_CALL* GAUGE_GENERATE)(uint32_t generate_value);
typedef void(GAUGE_CALL* GAUGE_DRAW)(void);
typedef void(GAUGE_CALL* GAUGE_KILL)(void);

enum : uint32_t {
    GAUGE_HEADER_VERSION = 610,
};

/* One gauge of a module, in the module; the host reads it in place and writes only its last two fields. */
struct GAUGEHDR {
    uint32_t gauge_header_version;       /* GAUGE_HEADER_VERSION */
    const char* gauge_name;              /* by which panels refer to the gauge */
    ELEMENT_HEADER** elements_list;      /* first entry: the root element */
    GAUGE_QUERY query_routine;           /* when the panel asks what the gauge is */
    GAUGE_INSTALL install_routine;       /* when the panel shows the gauge; the value is the host's */
    GAUGE_INITIALIZE initialize_routine; /* after install */
    GAUGE_UPDATE update_routine;         /* every host cycle, first */
    GAUGE_GENERATE generate_routine;     /* every host cycle, second; the value is the host's */
    GAUGE_DRAW draw_routine;             /* every host cycle, last */
    GAUGE_KILL kill_routine;             /* when the panel stops showing the gauge */
    void* reserved1;                     /* kept for the layout; null */
    uint32_t size_x_mm;                  /* default width on the panel, millimetres */
    uint32_t size_y_mm;                  /* default height, millimetres; zero keeps the face's proportions */
    float x_adjust;                      /* kept for the layout; zero */
    float y_adjust;                      /* kept for the layout; zero */
    void* user_data;                     /* the module's own; null */
    void* user_area[4];                  /* the module's own; null */
    uint32_t flags;                      /* gauge flags; zero */
    PIXPOINT position;                   /* written by the host: where the panel shows the gauge */
    void* panel_data;                    /* written by the host: its own record of the gauge */
};

/* The host's operations table, reached through ImportTable; slots the gauges do not use stay unnamed. */
typedef void(GAUGE_CALL* ELEMENT_LIST_OP)(ELEMENT_HEADER* root);
typedef void(GAUGE_CALL* ELEMENT_LIST_VALUE_OP)(ELEMENT_HEADER* root, uint32_t value);
typedef void(GAUGE_CALL* MOUSE_LIST_INSTALL_OP)(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size);
typedef void(GAUGE_CALL* MOUSE_LIST_OP)(MOUSERECT* rects, GAUGEHDR* gauge);
typedef void(GAUGE_CALL* VAR_OP)(MODULE_VAR* var);
typedef void(GAUGE_CALL* UNUSED_OP)(void);

/* Owned by the host and never written by a module; every slot is an operation's address. */
struct PANEL_SERVICES {
    UNUSED_OP reserved_0_23[24];                 /* kept for the layout: operations the gauges do not use */
    ELEMENT_LIST_OP element_list_query;          /* 24 */
    ELEMENT_LIST_VALUE_OP element_list_install;  /* 25: fills the root element's image */
    ELEMENT_LIST_OP element_list_initialize;     /* 26 */
    ELEMENT_LIST_OP element_list_update;         /* 27: calls the string callbacks */
    ELEMENT_LIST_VALUE_OP element_list_generate; /* 28 */
    ELEMENT_LIST_OP element_list_plot;           /* 29 */
    UNUSED_OP reserved_30;                       /* kept for the layout */
    ELEMENT_LIST_OP element_list_kill;           /* 31 */
    MOUSE_LIST_INSTALL_OP mouse_list_install;    /* 32 */
    MOUSE_LIST_OP mouse_list_register;           /* 33: child handlers called from now on */
    MOUSE_LIST_OP mouse_list_unregister;         /* 34: no further handler calls */
    UNUSED_OP reserved_35_37[3];                 /* kept for the layout */
    VAR_OP initialize_var;                       /* 38 */
    UNUSED_OP reserved_39;                       /* kept for the layout */
    VAR_OP lookup_var;                           /* 40: var->value now holds the current value */
};

/* ImportTable: the host writes its table's address into the first entry. */
enum : uint32_t {
    IMPORT_ID_PANELS = 0x0F,
    MODULE_ID_GAUGES = 0x13,
};

struct IMPORT_ENTRY {
    uint32_t id;                    /* what the module asks for: IMPORT_ID_PANELS, or 0 at the end */
    const PANEL_SERVICES* services; /* written by the host after loading, before any gauge routine */
};

/* Exported as ImportTable (ordinal 1). */
struct MODULE_IMPORT {
    IMPORT_ENTRY panels; /* IMPORT_ID_PANELS; null until the host fills it */
    IMPORT_ENTRY end;    /* id 0, null */
};

typedef void(GAUGE_CALL* MODULE_ROUTINE)(void);

/* Exported as Linkage (ordinal 2): what the host reads first. */
struct MODULE_LINKAGE {
    uint32_t module_id;           /* MODULE_ID_GAUGES */
    MODULE_ROUTINE module_init;   /* called by the host after it has filled ImportTable */
    MODULE_ROUTINE module_deinit; /* called by the host before it unloads the module */
    uint32_t flags;               /* zero */
    uint32_t module_priority;     /* zero */
    uint32_t module_version;      /* zero */
    GAUGEHDR* gauge_table[2];     /* the gauge, then null */
};

} /* extern "C" */

/* Slot positions hold in every build; the byte offsets are the host's on 32-bit Windows. */
#define PANEL_SLOT(field) (offsetof(PANEL_SERVICES, field) / sizeof(void*))
static_assert(PANEL_SLOT(element_list_query) == 24);
static_assert(PANEL_SLOT(element_list_install) == 25);
static_assert(PANEL_SLOT(element_list_initialize) == 26);
static_assert(PANEL_SLOT(element_list_update) == 27);
static_assert(PANEL_SLOT(element_list_generate) == 28);
static_assert(PANEL_SLOT(element_list_plot) == 29);
static_assert(PANEL_SLOT(element_list_kill) == 31);
static_assert(PANEL_SLOT(mouse_list_install) == 32);
static_assert(PANEL_SLOT(mouse_list_register) == 33);
static_assert(PANEL_SLOT(mouse_list_unregister) == 34);
static_assert(PANEL_SLOT(initialize_var) == 38);
static_assert(PANEL_SLOT(lookup_var) == 40);
#undef PANEL_SLOT

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(void*) == 4, "the host is a 32-bit process");
static_assert(offsetof(PANEL_SERVICES, element_list_query) == 96);
static_assert(offsetof(PANEL_SERVICES, element_list_install) == 100);
static_assert(offsetof(PANEL_SERVICES, element_list_initialize) == 104);
static_assert(offsetof(PANEL_SERVICES, element_list_update) == 108);
static_assert(offsetof(PANEL_SERVICES, element_list_generate) == 112);
static_assert(offsetof(PANEL_SERVICES, element_list_plot) == 116);
static_assert(offsetof(PANEL_SERVICES, element_list_kill) == 124);
static_assert(offsetof(PANEL_SERVICES, mouse_list_install) == 128);
static_assert(offsetof(PANEL_SERVICES, mouse_list_register) == 132);
static_assert(offsetof(PANEL_SERVICES, mouse_list_unregister) == 136);
static_assert(offsetof(PANEL_SERVICES, initialize_var) == 152);
static_assert(offsetof(PANEL_SERVICES, lookup_var) == 160);
static_assert(sizeof(PANEL_SERVICES) == 164);

static_assert(sizeof(IMPORT_ENTRY) == 8 && sizeof(MODULE_IMPORT) == 16);
static_assert(offsetof(MODULE_LINKAGE, module_init) == 4);
static_assert(offsetof(MODULE_LINKAGE, module_deinit) == 8);
static_assert(offsetof(MODULE_LINKAGE, gauge_table) == 24);
static_assert(sizeof(MODULE_LINKAGE) == 32);

static_assert(offsetof(GAUGEHDR, gauge_name) == 4);
static_assert(offsetof(GAUGEHDR, elements_list) == 8);
static_assert(offsetof(GAUGEHDR, query_routine) == 12);
static_assert(offsetof(GAUGEHDR, kill_routine) == 36);
static_assert(offsetof(GAUGEHDR, reserved1) == 40);
static_assert(offsetof(GAUGEHDR, size_x_mm) == 44);

static_assert(sizeof(PIXPOINT) == 8 && sizeof(PIXBOX) == 16 && sizeof(FAILURE_RECORD) == 8);
static_assert(offsetof(MODULE_VAR, value) == 8 && sizeof(MODULE_VAR) == 16);
static_assert(offsetof(IMAGE, size) == 0);
static_assert(offsetof(ELEMENT_HEADER, position) == 8);
static_assert(offsetof(ELEMENT_HEADER, gauge) == 24);
static_assert(offsetof(ELEMENT_HEADER, next_element) == 32);
static_assert(offsetof(ELEMENT_HEADER, image_flags) == 40);
static_assert(sizeof(ELEMENT_HEADER) == 44);
static_assert(offsetof(STATIC_IMAGE_ELEMENT, image) == 44);
static_assert(offsetof(STRING_ELEMENT, source_var) == 48);
static_assert(offsetof(STRING_ELEMENT, callback) == 96);
static_assert(offsetof(STRING_ELEMENT, string) == 100);
static_assert(offsetof(STRING_ELEMENT, max_chars) == 132);
static_assert(offsetof(MOUSERECT, box) == 4);
static_assert(offsetof(MOUSERECT, handler) == 36);
static_assert(sizeof(MOUSERECT) == 44);
#endif
