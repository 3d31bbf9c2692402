/*
 * Painter of panel backgrounds: a dark brushed panel with a bevelled edge, a screw in each corner
 * and a sunken black bed under every gauge, as a complete 24-bit .bmp file. Everything is worked
 * in integers, so the bytes are the same on every machine.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/* Where a gauge sits on the panel, in pixels; its bed reaches a little past it. */
struct PanelBed {
    int x, y, width, height;
};

/* A width by height panel with a bed under each box; the sides from 1 to 16384. */
std::vector<uint8_t> paint_panel(int width, int height, std::span<const PanelBed> beds);

/* The example panel's background, examples/panel/panel.bmp. */
constexpr int example_panel_width = 600;
constexpr int example_panel_height = 160;

/*
 * The example background for the panel file `panel_cfg`: a bed under each gauge of its first
 * window, sized by the gauge line or by the face the gauge registry gives. Empty with a reason when
 * the file does not read.
 */
std::vector<uint8_t> paint_example_panel(std::string_view panel_cfg, std::string& error);
