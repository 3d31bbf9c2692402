/*
 * A gauge that faults, for the tests of gaugehost's fault report: the build makes one copy per
 * fault through the values below, each a plain gauge but for the one routine that faults. Its face
 * is a 32 by 16 box with one string element (element 1, a 4-byte text buffer) and one button over
 * the whole face (rectangle 1), the read-outs' black box as its bitmap, since a gauge whose face
 * cannot be read is refused before it loads.
 *
 *   FAULTY_NAME      the gauge name, which is also the module's file name
 *   FAULTY_CALLBACK  the string callback: faulty_quiet, faulty_overrun, faulty_short_overrun,
 *                    faulty_past_guard, faulty_null_read, faulty_divide, faulty_illegal,
 *                    faulty_jump_null, faulty_second_build (quiet, showing "v2": a build that
 *                    differs from faulty_quiet's as a rebuilt module does) or faulty_cut_own_file
 *                    (natively: cuts its own module file
 *                    to nothing, as a rebuild writing over a loaded module does, and so faults in
 *                    its own next instruction; on Windows, whose loader keeps the file from being
 *                    written, it is quiet)
 *   FAULTY_UPDATE    the header's update routine: faulty_update, faulty_update_then_fault or
 *                    nullptr
 *   FAULTY_ODD_NAME  when defined, the gauge's name holds a terminal's escape sequence and a bell,
 *                    which must never reach a terminal as they are
 *   FAULTY_LONG_NAME when defined, the gauge's name is 300 characters long, past the host's limit
 *   FAULTY_BOX_X, FAULTY_BOX_Y  the string element's box (default 28 by 12, inside the face)
 *   FAULTY_TREE_LOOP when defined, the string element lists the face as its child: a tree that holds
 *                    itself
 *   FAULTY_ENDLESS_MOUSE  when defined, the mouse list it installs has neither an end of parent
 *                    nor an end of list in its 4100 entries
 *   FAULTY_EXIT      when defined, module_init ends the process with exit(0)
 *   FAULTY_LOADER_REFUSES  when defined, the system loader refuses the library, whose headers and
 *                    records are sound: natively it needs a symbol nothing defines, on Windows its
 *                    entry point fails the attach
 *   FAULTY_MAX_CHARS the string element's max_chars: 3, or one whose buffer the host cannot have
 *   FAULTY_CLICK     the button's mouse handler: faulty_click (a write through a null pointer),
 *                    faulty_click_hang (a loop that never ends) or faulty_click_mended (one that
 *                    returns, as the faulting one's fix would)
 *
 * The faults reach the processor as they are written: pointers the compiler cannot see through, no
 * null check of the sanitizer build, and a jump in assembly, so no optimiser or sanitizer turns
 * them into another fault.
 */
#include "../../frame/panel_abi.h"

#include <stdlib.h>
#if defined(FAULTY_LOADER_REFUSES) && defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return reason != DLL_PROCESS_ATTACH;
}
#elif defined(FAULTY_LOADER_REFUSES)
extern "C" int faulty_missing_symbol();

/* Kept by the export, so the library asks the loader for the symbol. */
extern "C" MODULE_EXPORT int faulty_needs_missing_symbol()
{
    return faulty_missing_symbol();
}
#endif
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

extern "C" {

extern GAUGEHDR faulty_gauge;
extern MODULE_IMPORT ImportTable;

double GAUGE_CALL FAULTY_CALLBACK(double value);

static int* volatile faulty_nowhere = nullptr;

static volatile int32_t faulty_zero = 0;

/* The sanitizer build would stop at the null pointer or the zero divisor before the processor faults. */
#define FAULTY_THROUGH_NULL __attribute__((no_sanitize("null")))
#define FAULTY_BY_ZERO __attribute__((no_sanitize("integer-divide-by-zero")))
static const uintptr_t faulty_no_code = 0;

static const FAILURE_RECORD faulty_failures[] = {
    { .key = 1, .action = 3 },
    { .key = 0, .action = 0 },
};

#ifndef FAULTY_BOX_X
#define FAULTY_BOX_X 28
#define FAULTY_BOX_Y 12
#endif

static STRING_ELEMENT faulty_string = {
    .header = {
        .element_type = ELEMENT_TYPE_STRING,
        .resource_id = -1,
        .position = {.x = 2, .y = 2},
        .size = {.x = FAULTY_BOX_X, .y = FAULTY_BOX_Y},
        .gauge = &faulty_gauge,
        .next_element = nullptr,
        .failure = faulty_failures,
        .image_flags = IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
    },
    .source_var = {
        {.token = VAR_TICK18},
        {.token = VAR_NONE},
        {.token = VAR_NONE},
    },
    .callback = FAULTY_CALLBACK,
    .fg_color = 0x0000FF00,
    .bg_color = 0x00000000,
    .hilite_color = 0x0000FF00,
    .font_name = "QUARTZ",
    .font_weight = GAUGE_FW_NORMAL,
    .font_charset = GAUGE_DEFAULT_CHARSET,
    .draw_text_flags = GAUGE_DT_SINGLELINE,
    .max_chars = FAULTY_MAX_CHARS,
};

static ELEMENT_HEADER* faulty_face_next[] = { &faulty_string.header, nullptr };

static STATIC_IMAGE_ELEMENT faulty_face = {
    .header = {
        .element_type = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = 4096,
        .position = {.x = 0, .y = 0},
        .gauge = &faulty_gauge,
        .next_element = faulty_face_next,
        .failure = nullptr,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    },
};

static ELEMENT_HEADER* faulty_elements[] = { &faulty_face.header, nullptr };

#ifdef FAULTY_TREE_LOOP
/* The string's child list when the tree holds itself, set before the host first walks the tree. */
static ELEMENT_HEADER* faulty_loop[] = { &faulty_face.header, nullptr };
#endif

#ifdef FAULTY_ENDLESS_MOUSE
/* Filled at install with parents only: no entry ends the list. */
static MOUSERECT faulty_endless[4100];
#endif

static uint32_t GAUGE_CALL FAULTY_CLICK(PIXPOINT* relative_point, uint32_t mouse_flags);

static MOUSERECT faulty_rects[] = {
    { .rect_type = MOUSE_RECT_PARENT, .cursor = CURSOR_NONE },
    {
        .rect_type = MOUSE_RECT_CHILD,
        .box = { .x = 0, .y = 0, .width = 32, .height = 16 },
        .cursor = CURSOR_HAND,
        .help_id = 0,
        .mouse_flags = MOUSE_LEFTSINGLE,
        .event_id = 0,
        .handler = FAULTY_CLICK,
    },
    { .rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE },
    { .rect_type = MOUSE_RECT_EOL, .cursor = CURSOR_NONE },
};

/* The face's size as the module knows it, so no fault depends on the host's image. */
static PIXPOINT faulty_face_size = { .x = 32, .y = 16 };

static void GAUGE_CALL faulty_query(void)
{
#ifdef FAULTY_TREE_LOOP
    faulty_string.header.next_element = faulty_loop;
#endif
    ImportTable.panels.services->element_list_query(&faulty_face.header);
}

static void GAUGE_CALL faulty_install(uint32_t value)
{
    MOUSERECT* rects = faulty_rects;
#ifdef FAULTY_ENDLESS_MOUSE
    for (MOUSERECT& rect : faulty_endless)
        rect.rect_type = MOUSE_RECT_PARENT;
    rects = faulty_endless;
#endif
    ImportTable.panels.services->element_list_install(&faulty_face.header, value);
    ImportTable.panels.services->mouse_list_install(rects, &faulty_gauge, &faulty_face_size);
    ImportTable.panels.services->mouse_list_register(rects, &faulty_gauge);
}

static void GAUGE_CALL faulty_initialize(void)
{
    ImportTable.panels.services->element_list_initialize(&faulty_face.header);
}

void GAUGE_CALL faulty_update(void)
{
    ImportTable.panels.services->element_list_update(&faulty_face.header);
}

/* The update, its callbacks run, and then a write through a null pointer in the routine itself. */
FAULTY_THROUGH_NULL void GAUGE_CALL faulty_update_then_fault(void)
{
    faulty_update();
    *faulty_nowhere = 2;
}

static void GAUGE_CALL faulty_generate(uint32_t value)
{
    ImportTable.panels.services->element_list_generate(&faulty_face.header, value);
}

static void GAUGE_CALL faulty_draw(void)
{
    ImportTable.panels.services->element_list_plot(&faulty_face.header);
}

static void GAUGE_CALL faulty_kill(void)
{
    ImportTable.panels.services->mouse_list_unregister(faulty_rects, &faulty_gauge);
    ImportTable.panels.services->element_list_kill(&faulty_face.header);
}

/* A write through a null pointer. */
[[maybe_unused]] FAULTY_THROUGH_NULL static uint32_t GAUGE_CALL faulty_click(PIXPOINT*, uint32_t)
{
    *faulty_nowhere = 1;
    return 0;
}

/* The fix of the handler above: nothing written. */
[[maybe_unused]] static uint32_t GAUGE_CALL faulty_click_mended(PIXPOINT*, uint32_t)
{
    return 0;
}

static volatile int32_t faulty_forever = 1;

/* A handler that never returns, as one waiting for something that never comes. */
[[maybe_unused]] static uint32_t GAUGE_CALL faulty_click_hang(PIXPOINT*, uint32_t)
{
    while (faulty_forever) {}
    return 0;
}

/* The callbacks the copies choose from; each but the first faults. */
double GAUGE_CALL faulty_quiet(double value)
{
    faulty_string.string[0] = 'o';
    faulty_string.string[1] = 'k';
    faulty_string.string[2] = '\0';
    return value;
}

double GAUGE_CALL faulty_second_build(double value)
{
    faulty_string.string[0] = 'v';
    faulty_string.string[1] = '2';
    faulty_string.string[2] = '\0';
    return value;
}

/* 5000 bytes into the 4-byte buffer, a byte at a time, past its guard bytes into what follows. */
double GAUGE_CALL faulty_overrun(double value)
{
    volatile char* text = faulty_string.string;
    for (int i = 0; i < 5000; ++i)
        text[i] = 'x';
    return value;
}

/* Twelve bytes, eleven and the ending zero, into the 4-byte buffer: into its guard bytes only. */
double GAUGE_CALL faulty_short_overrun(double value)
{
    volatile char* text = faulty_string.string;
    for (int i = 0; i < 11; ++i)
        text[i] = 'x';
    text[11] = '\0';
    return value;
}

/* The buffer and its 16 guard bytes, then the one byte after them. */
double GAUGE_CALL faulty_past_guard(double value)
{
    volatile char* text = faulty_string.string;
    for (uint32_t i = 0; i < faulty_string.max_chars + 1 + 16 + 1; ++i)
        text[i] = 'x';
    return value;
}

FAULTY_THROUGH_NULL double GAUGE_CALL faulty_null_read(double value)
{
    return value + *faulty_nowhere;
}

/* An integer division by zero, which the processor faults on (a floating-point one gives infinity). */
FAULTY_BY_ZERO double GAUGE_CALL faulty_divide(double value)
{
    return value + 1000 / faulty_zero;
}

double GAUGE_CALL faulty_illegal(double value)
{
    __builtin_trap();
    return value;
}

/* The module's file cut short under it, as a build that writes over a loaded module does. */
double GAUGE_CALL faulty_cut_own_file(double value)
{
#ifndef _WIN32
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&faulty_cut_own_file), &info) && info.dli_fname) {
        const int file = open(info.dli_fname, O_WRONLY);
        if (file >= 0) {
            if (ftruncate(file, 0) != 0) {}
            close(file);
        }
    }
#endif
    return value;
}

/* A call to address 0, as through a function pointer never set. */
double GAUGE_CALL faulty_jump_null(double value)
{
    __asm__ volatile("call *%0" : : "r"(faulty_no_code) : "memory");
    return value;
}

#ifdef FAULTY_ODD_NAME
#define FAULTY_GAUGE_NAME "velmora.\x1b[31modd\x07"
#elif defined(FAULTY_LONG_NAME)
#define FAULTY_TEN "0123456789"
#define FAULTY_GAUGE_NAME                                                                                    \
    FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN       \
        FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN   \
            FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN          \
                FAULTY_TEN FAULTY_TEN FAULTY_TEN FAULTY_TEN
#else
#define FAULTY_GAUGE_NAME FAULTY_NAME
#endif

GAUGEHDR faulty_gauge = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = FAULTY_GAUGE_NAME,
    .elements_list = faulty_elements,
    .query_routine = faulty_query,
    .install_routine = faulty_install,
    .initialize_routine = faulty_initialize,
    .update_routine = FAULTY_UPDATE,
    .generate_routine = faulty_generate,
    .draw_routine = faulty_draw,
    .kill_routine = faulty_kill,
    .reserved1 = nullptr,
    .size_x_mm = 40,
};

#ifdef FAULTY_EXIT
/* A module that ends the process as a program would, from inside the host's call. */
static void GAUGE_CALL faulty_exit(void)
{
    exit(0);
}
#endif

MODULE_EXPORT MODULE_IMPORT ImportTable = {
    .panels = { .id = IMPORT_ID_PANELS, .services = nullptr },
    .end = { .id = 0, .services = nullptr },
};

MODULE_EXPORT MODULE_LINKAGE Linkage = {
    .module_id = MODULE_ID_GAUGES,
#ifdef FAULTY_EXIT
    .module_init = faulty_exit,
#else
    .module_init = nullptr,
#endif
    .module_deinit = nullptr,
    .flags = 0,
    .module_priority = 0,
    .module_version = 0,
    .gauge_table = { &faulty_gauge, nullptr },
};

} /* extern "C" */
