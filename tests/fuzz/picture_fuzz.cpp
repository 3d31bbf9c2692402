/*
 * The picture reader fuzzed: expect-picture reads the PNG a scenario names, walking its chunks for
 * the header and the mark of the build that drew its texts before the platform's decoder sees it.
 * Any bytes give a picture whose size and pixels agree, within what gaugehost draws, or a reason;
 * never a read outside the bytes, a crash or a hang. A picture read is compared with itself (no
 * pixel differs) and with a picture of one pixel (every pixel of the larger one but the first may).
 * The seeds are pictures gaugehost drew and cut or damaged forms of them.
 */
#include "picture.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "picture_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* Exactly the input's bytes on the heap, so a read past them is a read past the allocation. */
    const std::vector<uint8_t> bytes(data, data + size);
    render::ReadPicture picture;
    std::string error;
    if (!render::read_png(bytes, picture, error)) {
        if (error.empty())
            fail("a picture refused without a reason");
        return 0;
    }
    const render::Image& image = picture.image;
    if (image.width <= 0 || image.height <= 0 || int64_t(image.width) * image.height > render::max_pixels ||
        image.rgb.size() != size_t(image.width) * image.height * 3)
        fail("a picture whose size and pixels disagree");
    render::Difference same, dot;
    render::compare(image, image, {}, same);
    if (same.pixels != 0)
        fail("a picture differs from itself");
    const render::Image one{ .width = 1, .height = 1, .rgb = { image.rgb[0], image.rgb[1], image.rgb[2] } };
    render::compare(image, one, {}, dot);
    if (dot.pixels != int64_t(image.width) * image.height - 1 || dot.diff.width != image.width ||
        dot.diff.height != image.height)
        fail("a picture against one pixel counts other than every pixel but the first");
    return 0;
}
