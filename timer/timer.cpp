/*
 * velmora.timer: the elapsed-time timer. A stopwatch over the simulator clock in whole seconds:
 * ST/SP starts, stops and resumes the count, RST stops it and sets it to zero, and one day of carry
 * lets a count run on past midnight. The 180 by 50 face (bitmap 4096) shows the count as H:MM:SS
 * in white on its black display window.
 */
#include "../frame/module.h"
#include "../frame/win32.h"
#include "timer_face.h"

#include <cstring>

extern "C" {

const char gauge_name[] = GAUGE_NAME;

/* The simulator clock; bound at every install, refreshed at every clock reading. */
static MODULE_VAR timer_second_var = { .token = VAR_CLOCK_SECOND, .value = 0.0 };
static MODULE_VAR timer_minute_var = { .token = VAR_CLOCK_MINUTE, .value = 0.0 };
static MODULE_VAR timer_hour_var = { .token = VAR_CLOCK_HOUR, .value = 0.0 };

/*
 * The timer's state, zero at load and untouched by the gauge routines, so a count outlives a kill
 * and re-install. Readings and counts are seconds modulo 2^32; while the timer runs,
 * timer_elapsed = timer_now - timer_origin after every display callback.
 */
static int32_t timer_running = 0;       /* 1 while the timer counts */
static uint32_t timer_elapsed = 0;      /* the count shown; held while stopped */
static uint32_t timer_origin = 0;       /* the reading at which the running count was zero */
static uint32_t timer_start_hour = 0;   /* CLOCK_HOUR at the last start, truncated */
static int32_t timer_past_midnight = 0; /* the day carry: 86400 added to every reading */
static uint32_t timer_now = 0;          /* the latest reading, day carry included */
static uint32_t timer_shown_hours = 0;  /* the three numbers last formatted */
static uint32_t timer_shown_minutes = 0;
static uint32_t timer_shown_seconds = 0;

static double GAUGE_CALL timer_string_callback(double value);
static uint32_t GAUGE_CALL timer_reset_click(PIXPOINT* relative_point, uint32_t mouse_flags);
static uint32_t GAUGE_CALL timer_start_stop_click(PIXPOINT* relative_point, uint32_t mouse_flags);

/* The characters the display shows, H:MM:SS; longer counts are cut to them. */
static constexpr uint32_t timer_text_chars = 7;

static const FAILURE_RECORD timer_failures[] = {
    { .key = 1, .action = 3 },
    { .key = 0, .action = 0 },
};

/* Over the display window. */
static STRING_ELEMENT timer_string_element = {
    .header = {
        .element_type = ELEMENT_TYPE_STRING,
        .resource_id = -1,
        .position = {.x = timer_face_string_box.x, .y = timer_face_string_box.y},
        .size = {.x = timer_face_string_box.width, .y = timer_face_string_box.height},
        .gauge = &gauge_header,
        .next_element = nullptr,
        .failure = timer_failures,
        .image_flags = IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
    },
    .source_var = {
        {.token = VAR_TICK18},
        {.token = VAR_NONE},
        {.token = VAR_NONE},
    },
    .callback = timer_string_callback,
    .fg_color = 0x00FFFFFF,
    .bg_color = 0x00000000,
    .hilite_color = 0x00FFFFFF,
    .font_name = "HELVETICA",
    .font_weight = GAUGE_FW_NORMAL,
    .font_charset = GAUGE_DEFAULT_CHARSET,
    .draw_text_flags = GAUGE_DT_CENTER | GAUGE_DT_VCENTER | GAUGE_DT_SINGLELINE,
    .max_chars = timer_text_chars,
};

static ELEMENT_HEADER* timer_face_next[] = { &timer_string_element.header, nullptr };

static STATIC_IMAGE_ELEMENT timer_face_element = {
    .header = {
        .element_type = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = 4096,
        .position = {.x = 0, .y = 0},
        .gauge = &gauge_header,
        .next_element = timer_face_next,
        .failure = nullptr,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    },
};

ELEMENT_HEADER* gauge_elements[] = { &timer_face_element.header, nullptr };

/* The two red buttons, each clickable in its box on the face. */
static MOUSERECT timer_mouse_rects[] = {
    { .rect_type = MOUSE_RECT_PARENT, .cursor = CURSOR_NONE },
    {
        .rect_type = MOUSE_RECT_CHILD,
        .box = {
            .x = timer_face_rst_click_box.x,
            .y = timer_face_rst_click_box.y,
            .width = timer_face_rst_click_box.width,
            .height = timer_face_rst_click_box.height,
        },
        .cursor = CURSOR_HAND,
        .help_id = 0,
        .mouse_flags = MOUSE_LEFTSINGLE,
        .event_id = 0,
        .handler = timer_reset_click,
    },
    {
        .rect_type = MOUSE_RECT_CHILD,
        .box = {
            .x = timer_face_start_stop_click_box.x,
            .y = timer_face_start_stop_click_box.y,
            .width = timer_face_start_stop_click_box.width,
            .height = timer_face_start_stop_click_box.height,
        },
        .cursor = CURSOR_HAND,
        .help_id = 0,
        .mouse_flags = MOUSE_LEFTSINGLE,
        .event_id = 0,
        .handler = timer_start_stop_click,
    },
    { .rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE },
    { .rect_type = MOUSE_RECT_EOL, .cursor = CURSOR_NONE },
};

/* The host fills the face's image in element_list_install, so its size is taken after it. */
void gauge_install_steps(void)
{
    module_services()->initialize_var(&timer_second_var);
    module_services()->initialize_var(&timer_minute_var);
    module_services()->initialize_var(&timer_hour_var);
    module_services()->mouse_list_install(timer_mouse_rects, &gauge_header, &timer_face_element.image->size);
    module_services()->mouse_list_register(timer_mouse_rects, &gauge_header);
}

void gauge_kill_steps(void)
{
    module_services()->mouse_list_unregister(timer_mouse_rects, &gauge_header);
}

/* The first step of every clock reading: refresh the three bindings, second, minute, hour. */
static void timer_look_up_clock(void)
{
    module_services()->lookup_var(&timer_second_var);
    module_services()->lookup_var(&timer_minute_var);
    module_services()->lookup_var(&timer_hour_var);
}

/*
 * The time of day in seconds from the values just looked up, summed in double in this order and
 * truncated to its low 32 bits; a value that is no number or far out of range counts as 0.
 */
static uint32_t timer_time_of_day(void)
{
    double seconds = timer_minute_var.value * 60.0 + timer_second_var.value;
    seconds += timer_hour_var.value * 3600.0;
    return gauge_truncate(seconds);
}

/* A reading with the day carry: one day added while it is set. */
static uint32_t timer_carried(uint32_t seconds)
{
    return timer_past_midnight ? seconds + 86400u : seconds;
}

/*
 * A start, or a resume after a stop, sets the origin so that the count goes on from the one held;
 * a stop holds the count. Either way the handler reads the clock, never makes the midnight test.
 */
static uint32_t GAUGE_CALL timer_start_stop_click(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    (void)relative_point;
    (void)mouse_flags;
    timer_look_up_clock();
    if (timer_running == 0) {
        timer_start_hour = gauge_truncate(timer_hour_var.value);
        timer_now = timer_carried(timer_time_of_day());
        timer_origin = timer_now - timer_elapsed;
        timer_running = 1;
    } else {
        timer_now = timer_carried(timer_time_of_day());
        timer_elapsed = timer_now - timer_origin;
        timer_running = 0;
    }
    return 0;
}

/* Stops and clears the count and the day carry; the origin and the start hour stay. */
static uint32_t GAUGE_CALL timer_reset_click(PIXPOINT* relative_point, uint32_t mouse_flags)
{
    (void)relative_point;
    (void)mouse_flags;
    timer_running = 0;
    timer_elapsed = 0;
    timer_past_midnight = 0;
    return 0;
}

/*
 * The count as H:MM:SS, cut to the element's seven characters. The host's buffer holds max_chars
 * characters and the terminating zero, but the text has 8 characters from ten hours on and up to 13
 * when a clock set back wraps the count (1193046:28:15); written whole it would run past the buffer.
 * So the text is formatted in a local buffer as large as wsprintfA can ever write, and only its first
 * seven characters go into the host's. Every text has at least seven (one digit of hours, two of
 * minutes, two of seconds), so they and the zero go in one copy of fixed size, a few instructions
 * where a copy character by character cost more than the rest of the callback.
 */
static void timer_show(uint32_t hours, uint32_t minutes, uint32_t seconds)
{
    char text[1024]; /* wsprintfA's limit, terminating zero included */
    wsprintfA(text, "%01d:%02d:%02d", hours, minutes, seconds);
    text[timer_text_chars] = '\0';
    memcpy(timer_string_element.string, text, timer_text_chars + 1);
}

/*
 * On every evaluation, running or not: the clock reading, the midnight test (a current hour below
 * the start hour sets the carry; an unordered comparison leaves it), the count brought up to date
 * while running, and the count split into hours (not reduced past 23), minutes and seconds.
 */
static double GAUGE_CALL timer_string_callback(double value)
{
    timer_look_up_clock();
    timer_now = timer_time_of_day();
    if (static_cast<double>(timer_start_hour) > timer_hour_var.value)
        timer_past_midnight = 1;
    timer_now = timer_carried(timer_now);
    if (timer_running == 1)
        timer_elapsed = timer_now - timer_origin;
    timer_shown_seconds = timer_elapsed % 60u;
    timer_shown_minutes = timer_elapsed / 60u;
    timer_shown_hours = timer_elapsed / 3600u;
    if (timer_shown_minutes > 59u)
        timer_shown_minutes -= 60u * timer_shown_hours;
    timer_show(timer_shown_hours, timer_shown_minutes, timer_shown_seconds);
    return value;
}

} /* extern "C" */
