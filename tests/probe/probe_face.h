/*
 * The probe's face as designed: where its mouse rectangles and string elements sit. The module takes
 * its records from here and the painter its picture, so the face shows the boxes a click reaches.
 * Constants only; nothing here becomes code.
 *
 * Coordinates are pixels, x to the right and y down from the face's top left pixel.
 */
#pragma once

#include "../../frame/panel_abi.h"

/* An odd width, so every row of the bitmap carries padding. */
constexpr PIXBOX probe_face_bounds = { .x = 0, .y = 0, .width = 61, .height = 45 };

/* The outer parent, and the inner one opened inside it, which reaches past its right side. */
constexpr PIXBOX probe_outer_box = { .x = 8, .y = 6, .width = 40, .height = 30 };
constexpr PIXBOX probe_inner_box = { .x = 24, .y = 14, .width = 32, .height = 14 };

/* Children of the outer parent: one reaching out above and left of it, two after the inner one closed. */
constexpr PIXBOX probe_reach_out_box = { .x = 4, .y = 2, .width = 12, .height = 12 };
constexpr PIXBOX probe_other_event_box = { .x = 26, .y = 28, .width = 10, .height = 6 };
constexpr PIXBOX probe_after_inner_box = { .x = 40, .y = 24, .width = 12, .height = 8 };

/* The inner parent's child, wider than both parents on either side. */
constexpr PIXBOX probe_across_box = { .x = 20, .y = 18, .width = 40, .height = 6 };

/* A child after the outer parent has closed: the whole face, and reachable nowhere. */
constexpr PIXBOX probe_never_box = probe_face_bounds;

/* Children of a parent of zero size (the whole face) on its corners; the bottom right one runs off it. */
constexpr PIXBOX probe_top_left_box = { .x = 0, .y = 0, .width = 3, .height = 2 };
constexpr PIXBOX probe_bottom_right_box = { .x = 58, .y = 43, .width = 6, .height = 6 };

/* The string elements: which handler ran, what it was given, and the counts; the last on the corner. */
constexpr PIXBOX probe_event_text_box = { .x = 1, .y = 37, .width = 30, .height = 7 };
constexpr PIXBOX probe_point_text_box = { .x = 16, .y = 0, .width = 42, .height = 6 };
constexpr PIXBOX probe_count_text_box = { .x = 41, .y = 38, .width = 20, .height = 7 };
