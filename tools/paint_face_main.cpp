// paint_face: writes one of the gauges' face bitmaps to a file, so that the
// committed timer/timer_face.bmp and readouts/readout_face.bmp can be made
// again from source.
//   paint_face timer OUT.bmp     the timer's 180x50 face
//   paint_face readout OUT.bmp   the read-outs' 32x16 black face
//   paint_face panel PANEL.cfg OUT.bmp
//                                the example panel's background, with a
//                                bed under each gauge of the panel file
// Exit status 0 on success, 2 for bad arguments or a file that cannot be written.
#include "paint_face.h"
#include "paint_panel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

int usage()
{
    std::fputs("usage: paint_face timer|readout OUT.bmp\n"
               "       paint_face panel PANEL.cfg OUT.bmp\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();

    const std::string_view kind = argv[1];
    if ((kind == "panel") != (argc == 4))
        return usage();
    std::vector<uint8_t> bytes;
    if (kind == "timer")
        bytes = paint_timer_face();
    else if (kind == "readout")
        bytes = paint_readout_face();
    else if (kind == "panel") {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        bytes = paint_example_panel(text, error);
        if (!in || bytes.empty()) {
            std::fprintf(stderr, "paint_face: %s: %s\n", argv[2], in ? error.c_str() : "cannot be read");
            return 2;
        }
    } else {
        std::fprintf(stderr, "paint_face: unknown face '%s'\n", argv[1]);
        return usage();
    }

    const char* path = argv[argc - 1];
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "paint_face: cannot write %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const int write_errno = errno;
    // A full disk may only show when the buffer is flushed at close. The
    // partial file is left alone: the path may name a device, not a file.
    const bool closed = std::fclose(file) == 0;
    if (written != bytes.size() || !closed) {
        std::fprintf(stderr, "paint_face: cannot write %s: %s\n", path,
                     std::strerror(written != bytes.size() ? write_errno : errno));
        return 2;
    }
    return 0;
}
