/*
 * velmora.probe: a gauge built only for the tests of the panel host. It uses what the four shipped
 * gauges do not: three string elements, one with a child of its own, each reading other source
 * variables; nested mouse parents whose children reach past them; a child after a closed parent; a
 * child that takes another mouse event; boxes on the face's edges. Its texts tell what the host
 * did: which handler ran and how often, the point and flags it was given, how many updates came.
 */
#include "../../frame/module.h"
#include "../../frame/win32.h"
#include "probe_face.h"

extern "C" {

const char gauge_name[] = GAUGE_NAME;

/* A single click of the right button: a mouse event the shipped gauges never ask for. */
static constexpr uint32_t probe_right_single = 0x80000000u;

/* A cursor other than the hand, so a test tells a parent's cursor from a child's. */
static constexpr int32_t probe_parent_cursor = 6;

/* What the handlers saw, zero at load; the texts show it at the next update. */
static const char* probe_last_handler = "-";
static PIXPOINT probe_last_point = { .x = 0, .y = 0 };
static uint32_t probe_last_flags = 0;
static uint32_t probe_handler_calls = 0;
static uint32_t probe_count_calls = 0;

static double GAUGE_CALL probe_event_callback(double value);
static double GAUGE_CALL probe_point_callback(double value);
static double GAUGE_CALL probe_count_callback(double value);

static const FAILURE_RECORD probe_failures[] = {
    { .key = 1, .action = 3 },
    { .key = 0, .action = 0 },
};

/* The point and flags the last handler got, "27,5 20000000"; a child of the event string's. */
static STRING_ELEMENT probe_point_string = {
    .header = {
        .element_type = ELEMENT_TYPE_STRING,
        .resource_id = -1,
        .position = {.x = probe_point_text_box.x, .y = probe_point_text_box.y},
        .size = {.x = probe_point_text_box.width, .y = probe_point_text_box.height},
        .gauge = &gauge_header,
        .next_element = nullptr,
        .failure = probe_failures,
        .image_flags = IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
    },
    .source_var = {
        {.token = VAR_NONE},
        {.token = VAR_NONE},
        {.token = VAR_HEADING},
    },
    .callback = probe_point_callback,
    .fg_color = 0x0000FFFF,
    .bg_color = 0x00000000,
    .hilite_color = 0x0000FFFF,
    .font_name = "HELVETICA",
    .font_weight = GAUGE_FW_NORMAL,
    .font_charset = GAUGE_DEFAULT_CHARSET,
    .draw_text_flags = GAUGE_DT_SINGLELINE,
    .max_chars = 20,
};

static ELEMENT_HEADER* probe_event_next[] = { &probe_point_string.header, nullptr };

/* The handler that ran last and the number of handler calls, "across#3"; the point's parent. */
static STRING_ELEMENT probe_event_string = {
    .header = {
        .element_type = ELEMENT_TYPE_STRING,
        .resource_id = -1,
        .position = {.x = probe_event_text_box.x, .y = probe_event_text_box.y},
        .size = {.x = probe_event_text_box.width, .y = probe_event_text_box.height},
        .gauge = &gauge_header,
        .next_element = probe_event_next,
        .failure = probe_failures,
        .image_flags = IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
    },
    .source_var = {
        {.token = VAR_TICK18},
        {.token = VAR_NONE},
        {.token = VAR_NONE},
    },
    .callback = probe_event_callback,
    .fg_color = 0x00FFFFFF,
    .bg_color = 0x00000000,
    .hilite_color = 0x00FFFFFF,
    .font_name = "HELVETICA",
    .font_weight = GAUGE_FW_NORMAL,
    .font_charset = GAUGE_DEFAULT_CHARSET,
    .draw_text_flags = GAUGE_DT_SINGLELINE,
    .max_chars = 16,
};

/* Handler calls, this element's updates and its third source as it read it: "3/12 -3". */
static STRING_ELEMENT probe_count_string = {
    .header = {
        .element_type = ELEMENT_TYPE_STRING,
        .resource_id = -1,
        .position = {.x = probe_count_text_box.x, .y = probe_count_text_box.y},
        .size = {.x = probe_count_text_box.width, .y = probe_count_text_box.height},
        .gauge = &gauge_header,
        .next_element = nullptr,
        .failure = probe_failures,
        .image_flags = IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
    },
    .source_var = {
        {.token = VAR_NONE},
        {.token = VAR_VOR1_COURSE},
        {.token = VAR_ADF_NEEDLE},
    },
    .callback = probe_count_callback,
    .fg_color = 0x0000FF00,
    .bg_color = 0x00000000,
    .hilite_color = 0x0000FF00,
    .font_name = "QUARTZ",
    .font_weight = GAUGE_FW_NORMAL,
    .font_charset = GAUGE_DEFAULT_CHARSET,
    .draw_text_flags = GAUGE_DT_CENTER | GAUGE_DT_VCENTER | GAUGE_DT_SINGLELINE,
    .max_chars = 11,
};

static ELEMENT_HEADER* probe_face_next[] = { &probe_event_string.header, &probe_count_string.header,
                                             nullptr };

static STATIC_IMAGE_ELEMENT probe_face_element = {
    .header = {
        .element_type = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = 4096,
        .position = {.x = 0, .y = 0},
        .gauge = &gauge_header,
        .next_element = probe_face_next,
        .failure = nullptr,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    },
};

ELEMENT_HEADER* gauge_elements[] = { &probe_face_element.header, nullptr };

static uint32_t GAUGE_CALL probe_click_reach_out(PIXPOINT* relative_point, uint32_t mouse_flags);
static uint32_t GAUGE_CALL probe_click_across(PIXPOINT* relative_point, uint32_t mouse_flags);
static uint32_t GAUGE_CALL probe_click_other_event(PIXPOINT* relative_point, uint32_t mouse_flags);
static uint32_t GAUGE_CALL probe_click_after_inner(PIXPOINT* relative_point, uint32_t mouse_flags);
static uint32_t GAUGE_CALL probe_click_never(PIXPOINT* relative_point, uint32_t mouse_flags);
static uint32_t GAUGE_CALL probe_click_top_left(PIXPOINT* relative_point, uint32_t mouse_flags);
static uint32_t GAUGE_CALL probe_click_bottom_right(PIXPOINT* relative_point, uint32_t mouse_flags);

/* A child rectangle that takes `mouse_flags` and shows the hand. */
static constexpr MOUSERECT probe_child(const PIXBOX& box, uint32_t mouse_flags, MOUSE_FUNCTION handler)
{
    return {
        .rect_type = MOUSE_RECT_CHILD,
        .box = box,
        .cursor = CURSOR_HAND,
        .help_id = 0,
        .mouse_flags = mouse_flags,
        .event_id = 0,
        .handler = handler,
    };
}

static MOUSERECT probe_mouse_rects[] = {
    { .rect_type = MOUSE_RECT_PARENT, .box = probe_outer_box, .cursor = probe_parent_cursor },
    probe_child(probe_reach_out_box, MOUSE_LEFTSINGLE, probe_click_reach_out),
    { .rect_type = MOUSE_RECT_PARENT, .box = probe_inner_box, .cursor = CURSOR_NONE },
    probe_child(probe_across_box, MOUSE_LEFTSINGLE, probe_click_across),
    { .rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE },
    probe_child(probe_other_event_box, probe_right_single, probe_click_other_event),
    probe_child(probe_after_inner_box, MOUSE_LEFTSINGLE, probe_click_after_inner),
    { .rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE },
    probe_child(probe_never_box, MOUSE_LEFTSINGLE, probe_click_never),
    { .rect_type = MOUSE_RECT_PARENT, .cursor = CURSOR_NONE },
    probe_child(probe_top_left_box, MOUSE_LEFTSINGLE, probe_click_top_left),
    probe_child(probe_bottom_right_box, MOUSE_LEFTSINGLE, probe_click_bottom_right),
    { .rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE },
    { .rect_type = MOUSE_RECT_EOL, .cursor = CURSOR_NONE },
};

/* As the timer does: the face's size is the host's, known once element_list_install has run. */
void gauge_install_steps(void)
{
    module_services()->mouse_list_install(probe_mouse_rects, &gauge_header, &probe_face_element.image->size);
    module_services()->mouse_list_register(probe_mouse_rects, &gauge_header);
}

void gauge_kill_steps(void)
{
    module_services()->mouse_list_unregister(probe_mouse_rects, &gauge_header);
}

static void probe_note(const char* handler, const PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_last_handler = handler;
    probe_last_point = *relative_point;
    probe_last_flags = mouse_flags;
    ++probe_handler_calls;
}

static uint32_t GAUGE_CALL probe_click_reach_out(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_note("reach-out", relative_point, mouse_flags);
    return 0;
}

static uint32_t GAUGE_CALL probe_click_across(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_note("across", relative_point, mouse_flags);
    return 0;
}

static uint32_t GAUGE_CALL probe_click_other_event(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_note("other-event", relative_point, mouse_flags);
    return 0;
}

static uint32_t GAUGE_CALL probe_click_after_inner(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_note("after-inner", relative_point, mouse_flags);
    return 0;
}

static uint32_t GAUGE_CALL probe_click_never(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_note("never", relative_point, mouse_flags);
    return 0;
}

static uint32_t GAUGE_CALL probe_click_top_left(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_note("top-left", relative_point, mouse_flags);
    return 0;
}

static uint32_t GAUGE_CALL probe_click_bottom_right(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    probe_note("bottom-right", relative_point, mouse_flags);
    return 0;
}

/*
 * Formatted whole in a buffer as large as wsprintfA ever writes, then cut to the element's length,
 * so no text runs past the host's buffer whatever the numbers.
 */
static void probe_show(STRING_ELEMENT* element, const char* text)
{
    uint32_t length = 0;
    while (length < element->max_chars && text[length] != '\0') {
        element->string[length] = text[length];
        ++length;
    }
    element->string[length] = '\0';
}

/* Each callback hands back the value the host gave it, so the host's record of it shows which. */
static double GAUGE_CALL probe_event_callback(double value)
{
    char text[1024];
    wsprintfA(text, "%s#%u", probe_last_handler, probe_handler_calls);
    probe_show(&probe_event_string, text);
    return value;
}

static double GAUGE_CALL probe_point_callback(double value)
{
    char text[1024] = "-";
    if (probe_handler_calls != 0)
        wsprintfA(text, "%d,%d %08X", probe_last_point.x, probe_last_point.y, probe_last_flags);
    probe_show(&probe_point_string, text);
    return value;
}

/* The third source is read from the element, as the read-outs read their tick. */
static double GAUGE_CALL probe_count_callback(double value)
{
    char text[1024];
    ++probe_count_calls;
    const int32_t third = static_cast<int32_t>(gauge_truncate(probe_count_string.source_var[2].value));
    wsprintfA(text, "%u/%u %d", probe_handler_calls, probe_count_calls, third);
    probe_show(&probe_count_string, text);
    return value;
}

} /* extern "C" */
