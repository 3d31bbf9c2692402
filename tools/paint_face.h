// Painter of the gauges' face bitmaps (resource 4096 of every module).
// Each function returns a complete .bmp file: file header, info header,
// colour table where there is one, and the pixel rows, bottom row first.
#pragma once

#include <cstdint>
#include <vector>

// The timer's face: 180 by 50 pixels, 24 bits per pixel, 2834 pixels per
// metre, with the display window, the two red buttons and their labels.
std::vector<uint8_t> paint_timer_face();

// The read-outs' face: 32 by 16 pixels, 8 bits per pixel with a 256-entry
// colour table, every pixel index 0 (black).
std::vector<uint8_t> paint_readout_face();
