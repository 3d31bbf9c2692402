/*
 * The read-out frame's records: a 32 by 16 black face (bitmap 4096) and a string element over the
 * whole of it showing three green characters in the host's "QUARTZ" font.
 */
#include "readout.h"
#include "../frame/win32.h"

extern "C" {

uint32_t readout_next_tick = 0;

static const FAILURE_RECORD readout_failures[] = {
    { .key = 1, .action = 3 },
    { .key = 0, .action = 0 },
};

static ELEMENT_HEADER* readout_face_next[] = { &readout_string_element.header, nullptr };

STATIC_IMAGE_ELEMENT readout_face_element = {
    .header = {
        .element_type = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = 4096,
        .position = {.x = 0, .y = 0},
        .gauge = &gauge_header,
        .next_element = readout_face_next,
        .failure = nullptr,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    },
};

STRING_ELEMENT readout_string_element = {
    .header = {
        .element_type = ELEMENT_TYPE_STRING,
        .resource_id = -1,
        .position = {.x = 0, .y = 0},
        .size = {.x = 32, .y = 16},
        .gauge = &gauge_header,
        .next_element = nullptr,
        .failure = readout_failures,
        .image_flags = IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
    },
    .source_var = {
        {.token = VAR_NONE},
        {.token = VAR_NONE},
        {.token = VAR_TICK18},
    },
    .callback = READOUT_STRING_CALLBACK,
    .fg_color = 0x0000FF00,
    .bg_color = 0x00000000,
    .hilite_color = 0x0000FF00,
    .font_name = "QUARTZ",
    .font_weight = GAUGE_FW_NORMAL,
    .font_charset = GAUGE_DEFAULT_CHARSET,
    .draw_text_flags = GAUGE_DT_CENTER | GAUGE_DT_VCENTER | GAUGE_DT_SINGLELINE,
    .max_chars = 3,
};

ELEMENT_HEADER* gauge_elements[] = { &readout_face_element.header, nullptr };

void gauge_install_steps(void) {}
void gauge_kill_steps(void) {}

/*
 * "%03d" into the host's buffer. Only a host angle below 0 or far above 360 gives a number outside
 * 0..999 here, which "%03d" would write in four or more characters; such a number is shown reduced
 * into 0..359, so the text is always three characters.
 */
void readout_format(uint32_t number)
{
    int32_t shown = static_cast<int32_t>(number);
    if (number > 999u) {
        shown %= 360;
        if (shown < 0)
            shown += 360;
    }
    wsprintfA(readout_string_element.string, "%03d", shown);
}

} /* extern "C" */
