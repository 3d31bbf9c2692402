/*
 * The contract between a gauge module and the panel host: every record the host reads from a module
 * or writes into it, the routine and callback forms, and the host's operations table. The gauge
 * modules and our own panel host include this one header, so a change of layout is one edit.
 *
 * Records are laid out field by field in the order the host defines them. Fields that only our own
 * host uses sit together at the end of a record, after everything the real host reads.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* The host calls gauge code, and gauge code calls the host, with stdcall on 32-bit Windows. */
#if defined(_WIN32) && defined(__i386__)
#define GAUGE_CALL __stdcall
#else
#define GAUGE_CALL
#endif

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
    int32_t x;
    int32_t y;
};

/* A box on a face: columns x .. x + width - 1, rows y .. y + height - 1. */
struct PIXBOX {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

/* Host variable numbers read by the gauges. */
enum : uint32_t {
    VAR_NONE = 0,
    VAR_TICK18 = 1,     /* tick counter, about 18 a second */
    VAR_CLOCK_HOUR = 3, /* simulator clock, hour of day */
    VAR_CLOCK_MINUTE = 4,
    VAR_CLOCK_SECOND = 5,
    VAR_ADF_SIGNAL = 20,  /* above 0 while a station is received */
    VAR_ADF_NEEDLE = 39,  /* relative bearing of the station, degrees */
    VAR_VOR1_COURSE = 45, /* VOR 1 selected course, degrees */
    VAR_HEADING = 81,     /* aircraft heading, degrees */
};

/* A binding to one host variable. The host writes `value` on initialize_var and lookup_var. */
struct MODULE_VAR {
    uint32_t token; /* host variable number */
    double value;   /* the value the host last delivered */
};

/* One entry of a failure list; the list ends with key 0 and action 0. The host acts on it. */
struct FAILURE_RECORD {
    uint32_t key;
    uint32_t action;
};

/* The host's record of a loaded face image; a static-image element points at it once installed. */
struct IMAGE {
    PIXPOINT size; /* pixels; the clock hands its address to mouse_list_install */
    /* ours */
    uint32_t bits_per_pixel;
    const uint8_t* dib; /* the bitmap resource: BITMAPINFOHEADER, colour table, rows */
    uint32_t dib_size;
};

enum : uint32_t {
    ELEMENT_TYPE_STATIC_IMAGE = 0,
    ELEMENT_TYPE_STRING = 5,
};

enum : uint32_t {
    IMAGE_USE_TRANSPARENCY = 0x1,
    IMAGE_USE_ERASE = 0x2,
    IMAGE_USE_BRIGHT = 0x4,
};

/* Draw-text flags of a string element. */
enum : uint32_t {
    DT_CENTER = 0x1,
    DT_VCENTER = 0x4,
    DT_SINGLELINE = 0x20,
};

enum : int32_t {
    FW_NORMAL = 400,
};

enum : uint8_t {
    DEFAULT_CHARSET = 1,
};

/* What every display element starts with; the host walks a tree of these. */
struct ELEMENT_HEADER {
    uint32_t element_type;            /* ELEMENT_TYPE_* */
    int32_t resource_id;              /* bitmap resource shown, -1 for none */
    PIXPOINT position;                /* top left on the gauge face */
    PIXPOINT size;                    /* box of a string element; zero for an image */
    GAUGEHDR* gauge;                  /* the gauge that owns the element */
    ELEMENT_HEADER* previous_element; /* filled by the host */
    ELEMENT_HEADER** next_element;    /* children, ended by null; null for none */
    const FAILURE_RECORD* failure;    /* failure list, or null */
    uint32_t image_flags;             /* IMAGE_USE_* */
};

/* The root of every gauge: its face bitmap. */
struct STATIC_IMAGE_ELEMENT {
    ELEMENT_HEADER header;
    IMAGE* image; /* filled by the host at install from resource_id */
    /* ours */
    IMAGE* save_image; /* host working field */
};

/* The host calls a string element's callback with its source value; the result is the host's. */
typedef double(GAUGE_CALL* STRING_CALLBACK)(double value);

/* A line of text the host draws in the element's box. */
struct STRING_ELEMENT {
    ELEMENT_HEADER header;
    MODULE_VAR source_var[3]; /* kept current by the host before each callback */
    STRING_CALLBACK callback; /* computes the text */
    char* string;             /* text buffer: filled by the host, max_chars + 1 bytes at least */
    COLORREF fg_color;        /* text */
    COLORREF bg_color;        /* background */
    COLORREF hilite_color;    /* highlight */
    const char* font_name;    /* the host's font, "HELVETICA" or "QUARTZ" */
    int32_t font_weight;      /* FW_NORMAL */
    uint8_t font_charset;     /* DEFAULT_CHARSET */
    uint32_t draw_text_flags; /* DT_* */
    uint32_t max_chars;       /* characters the element shows */
};

/* Mouse rectangles: a parent entry, its children, an end-of-parent entry, then an end-of-list entry. */
enum : uint32_t {
    MOUSE_RECT_EOL = 0,
    MOUSE_RECT_PARENT = 1,
    MOUSE_RECT_CHILD = 2,
    MOUSE_RECT_END_PARENT = 3,
};

enum : uint32_t {
    MOUSE_LEFTSINGLE = 0x20000000, /* a single click of the left button */
};

enum : int32_t {
    CURSOR_NONE = -1,
    CURSOR_HAND = 5,
};

/* A child rectangle's handler: the click position relative to the rectangle, and the mouse flags. */
typedef uint32_t(GAUGE_CALL* MOUSE_FUNCTION)(PIXPOINT* relative_point, uint32_t mouse_flags);

struct MOUSERECT {
    uint32_t rect_type; /* MOUSE_RECT_* */
    PIXBOX box;         /* on the face */
    int32_t cursor;     /* CURSOR_*, -1 for none of its own */
    uint32_t help_id;
    uint32_t mouse_flags; /* events that call the handler */
    uint32_t event_id;
    MOUSE_FUNCTION handler; /* child rectangles only */
    void* extra_data;       /* none here */
};

/* The seven routines a gauge header names. */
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

struct GAUGEHDR {
    uint32_t gauge_header_version;  /* GAUGE_HEADER_VERSION */
    const char* gauge_name;         /* by which panels refer to the gauge */
    ELEMENT_HEADER** elements_list; /* first entry: the root element */
    GAUGE_QUERY query_routine;
    GAUGE_INSTALL install_routine;
    GAUGE_INITIALIZE initialize_routine;
    GAUGE_UPDATE update_routine;
    GAUGE_GENERATE generate_routine;
    GAUGE_DRAW draw_routine;
    GAUGE_KILL kill_routine;
    void* reserved1;    /* null */
    uint32_t size_x_mm; /* default size on the panel, millimetres */
    uint32_t size_y_mm; /* zero: the host keeps the face's proportions */
    float x_adjust;
    float y_adjust;
    void* user_data;
    void* user_area[4];
    uint32_t flags;
    /* filled by the host */
    PIXPOINT position;
    void* panel_data;
};

/* The host's operations table, reached through ImportTable; slots the gauges do not use stay unnamed. */
typedef void(GAUGE_CALL* ELEMENT_LIST_OP)(ELEMENT_HEADER* root);
typedef void(GAUGE_CALL* ELEMENT_LIST_VALUE_OP)(ELEMENT_HEADER* root, uint32_t value);
typedef void(GAUGE_CALL* MOUSE_LIST_INSTALL_OP)(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size);
typedef void(GAUGE_CALL* MOUSE_LIST_OP)(MOUSERECT* rects, GAUGEHDR* gauge);
typedef void(GAUGE_CALL* VAR_OP)(MODULE_VAR* var);
typedef void(GAUGE_CALL* UNUSED_OP)(void);

struct PANEL_SERVICES {
    UNUSED_OP reserved_0_23[24];
    ELEMENT_LIST_OP element_list_query;          /* 24 */
    ELEMENT_LIST_VALUE_OP element_list_install;  /* 25: fills the root element's image */
    ELEMENT_LIST_OP element_list_initialize;     /* 26 */
    ELEMENT_LIST_OP element_list_update;         /* 27: calls the string callbacks */
    ELEMENT_LIST_VALUE_OP element_list_generate; /* 28 */
    ELEMENT_LIST_OP element_list_plot;           /* 29 */
    UNUSED_OP reserved_30;
    ELEMENT_LIST_OP element_list_kill;        /* 31 */
    MOUSE_LIST_INSTALL_OP mouse_list_install; /* 32 */
    MOUSE_LIST_OP mouse_list_register;        /* 33: child handlers called from now on */
    MOUSE_LIST_OP mouse_list_unregister;      /* 34: no further handler calls */
    UNUSED_OP reserved_35_37[3];
    VAR_OP initialize_var; /* 38 */
    UNUSED_OP reserved_39;
    VAR_OP lookup_var; /* 40: var->value now holds the current value */
};

/* ImportTable: the host writes its table's address into the first entry. */
enum : uint32_t {
    IMPORT_ID_PANELS = 0x0F,
    MODULE_ID_GAUGES = 0x13,
};

struct IMPORT_ENTRY {
    uint32_t id;
    PANEL_SERVICES* services;
};

struct MODULE_IMPORT {
    IMPORT_ENTRY panels; /* IMPORT_ID_PANELS; null until the host fills it */
    IMPORT_ENTRY end;    /* id 0, null */
};

typedef void(GAUGE_CALL* MODULE_ROUTINE)(void);

/* Linkage: what the host reads first. */
struct MODULE_LINKAGE {
    uint32_t module_id; /* MODULE_ID_GAUGES */
    MODULE_ROUTINE module_init;
    MODULE_ROUTINE module_deinit;
    uint32_t flags;
    uint32_t module_priority;
    uint32_t module_version;
    GAUGEHDR* gauge_table[2]; /* the gauge, then null */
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
