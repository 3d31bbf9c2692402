/*
 * Pictures as expectations: a PNG read back with the name of the rasteriser that drew its texts,
 * and two pictures compared pixel by pixel, with a picture of where they differ. The two builds
 * draw everything but the texts alike (render.cpp), so a picture from the other build is compared
 * outside the text boxes only.
 */
#pragma once

#include "render.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace render {

/* The rasteriser this build draws texts with, as its pictures are marked: "FreeType" or "GDI". */
const char* text_rasteriser();

/* The PNG text chunk's keyword that names it. */
inline constexpr char texts_keyword[] = "gaugehost texts";

struct ReadPicture {
    Image image;          /* its pixels; no text boxes */
    std::string texts_by; /* the rasteriser its mark names; empty for a picture without one */
};

/*
 * Reads PNG bytes of any colour type and depth into RGB. False with the reason (in words a user
 * can act on) for bytes that are not a PNG, a damaged one, or one larger than a picture is drawn.
 */
bool read_png(std::span<const uint8_t> png, ReadPicture& picture, std::string& error);

struct Difference {
    int64_t pixels = 0; /* the pixels that differ */
    Rect box;           /* the smallest box holding them, right and bottom exclusive; 0s for none */
    Image diff;         /* the differing pixels red, over the actual picture dimmed */
};

/*
 * Compares `actual` with `expected`, leaving out the pixels inside the `ignored` boxes. Pictures
 * of two sizes are laid top left on each other, and a pixel that only one of them has differs;
 * the diff picture then covers both.
 */
void compare(const Image& actual, const Image& expected, const std::vector<Rect>& ignored,
             Difference& difference);

} // namespace render
