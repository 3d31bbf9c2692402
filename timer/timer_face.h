/*
 * The timer's face as designed: where its outlines, display window, buttons and labels sit. The
 * module places its string element and click boxes from it, and tools/paint_face paints the face
 * bitmap from it, so the two cannot drift apart. Constants only; nothing here becomes code.
 *
 * Coordinates are pixels, x to the right and y down from the face's top left pixel.
 */
#pragma once

#include <cstdint>

/* A box on the face: columns x to x + width - 1, rows y to y + height - 1. */
struct timer_face_box {
    int32_t x;      /* left column */
    int32_t y;      /* top row */
    int32_t width;  /* columns */
    int32_t height; /* rows */
};

/* The whole face; its outermost ring of pixels is the border. */
constexpr timer_face_box timer_face_bounds = { .x = 0, .y = 0, .width = 180, .height = 50 };

/* The one-pixel outline just inside the border. */
constexpr timer_face_box timer_face_outline = {
    .x = timer_face_bounds.x + 1,
    .y = timer_face_bounds.y + 1,
    .width = timer_face_bounds.width - 2,
    .height = timer_face_bounds.height - 2,
};

/* The display window's outer outline, the bright one. */
constexpr timer_face_box timer_face_window = { .x = 39, .y = 12, .width = 102, .height = 28 };

/* The window's inner outline, one pixel inside the outer one. */
constexpr timer_face_box timer_face_window_inner = {
    .x = timer_face_window.x + 1,
    .y = timer_face_window.y + 1,
    .width = timer_face_window.width - 2,
    .height = timer_face_window.height - 2,
};

/* The black well inside both outlines. */
constexpr timer_face_box timer_face_well = {
    .x = timer_face_window.x + 2,
    .y = timer_face_window.y + 2,
    .width = timer_face_window.width - 4,
    .height = timer_face_window.height - 4,
};

/* The string element's box: within the well across, from the well's top row to the window's bottom row. */
constexpr timer_face_box timer_face_string_box = { .x = 45, .y = 14, .width = 90, .height = 26 };

/* The bounding squares of the two red discs, RST on the left and ST/SP on the right. */
constexpr timer_face_box timer_face_rst_disc = { .x = 12, .y = 17, .width = 16, .height = 16 };
constexpr timer_face_box timer_face_start_stop_disc = { .x = 152, .y = 17, .width = 16, .height = 16 };

/* The boxes that take the buttons' clicks: each disc's square less its leftmost column and bottom row. */
constexpr timer_face_box timer_face_rst_click_box = {
    .x = timer_face_rst_disc.x + 1,
    .y = timer_face_rst_disc.y,
    .width = timer_face_rst_disc.width - 1,
    .height = timer_face_rst_disc.height - 1,
};
constexpr timer_face_box timer_face_start_stop_click_box = {
    .x = timer_face_start_stop_disc.x + 1,
    .y = timer_face_start_stop_disc.y,
    .width = timer_face_start_stop_disc.width - 1,
    .height = timer_face_start_stop_disc.height - 1,
};

/* The labels' texts, each centred across its disc. */
constexpr char timer_face_rst_label[] = "RST";
constexpr char timer_face_start_stop_label[] = "ST/SP";

/* The top row of both labels. */
constexpr int32_t timer_face_label_top = 8;
