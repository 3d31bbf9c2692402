/*
 * Decodes a PNG, from a path or from memory, into packed RGB rows, top first. On Windows a GDI+
 * session is opened for the call, the bitmap is created in it, and take_pixels copies the pixels
 * out and disposes of the bitmap before the session closes. Elsewhere libpng's simplified
 * interface begins the read and finish sizes the buffer and decodes into it. A false result can
 * leave the outputs already changed, so callers should use them only after true.
 */
#include "png_read.h"

#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// GDI+ needs the Windows declarations first.
#include <gdiplus.h>
#else
#include <png.h>
#endif

namespace {

#ifdef _WIN32

namespace gdip = Gdiplus::DllExports;

/* GDI+ for the span of one read. */
class Session {
public:
    Session()
    {
        Gdiplus::GdiplusStartupInput input;
        started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
    }
    ~Session()
    {
        if (started_)
            Gdiplus::GdiplusShutdown(token_);
    }
    // A copy would shut the same token down twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool started() const { return started_; }

private:
    ULONG_PTR token_ = 0;
    bool started_ = false;
};

/* Copies a decoded bitmap's pixels out and disposes of it. */
bool take_pixels(Gdiplus::GpBitmap* bitmap, int& width_out, int& height_out, std::vector<uint8_t>& rgb)
{
    UINT width = 0, height = 0;
    gdip::GdipGetImageWidth(bitmap, &width);
    gdip::GdipGetImageHeight(bitmap, &height);
    Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data{};
    bool ok = false;
    // The lock converts the pixels to 24 bits whatever the file's own format.
    if (gdip::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &data) ==
        Gdiplus::Ok) {
        width_out = static_cast<int>(width);
        height_out = static_cast<int>(height);
        rgb.resize(static_cast<size_t>(width) * height * 3);
        for (UINT y = 0; y < height; ++y) {
            // Rows are Stride bytes apart, which padding can make more than three bytes a pixel: 3
            // pixels take 9 bytes but a stride of 12. Stride is signed, so the offset is computed
            // signed too.
            const auto* row =
                static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
            for (UINT x = 0; x < width; ++x) {
                uint8_t* out = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
                // GDI+ keeps 24-bit pixels as blue, green, red, so the ends are swapped.
                out[0] = row[3 * x + 2];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x];
            }
        }
        gdip::GdipBitmapUnlockBits(bitmap, &data);
        ok = true;
    }
    // Reached whether or not the lock succeeded, so the caller must not touch the bitmap again.
    gdip::GdipDisposeImage(bitmap);
    return ok;
}

#else

/* Finishes a read begun from a file or from memory. */
bool finish(png_image& png, int& width_out, int& height_out, std::vector<uint8_t>& rgb)
{
    // Set before the size is taken, since PNG_IMAGE_SIZE depends on the format: 4 by 2 pixels in
    // RGB need 24 bytes.
    png.format = PNG_FORMAT_RGB;
    width_out = static_cast<int>(png.width);
    height_out = static_cast<int>(png.height);
    rgb.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows without padding. libpng frees its own state here, on failure as
    // well.
    return png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) != 0;
}

#endif

} // namespace

bool read_png_rgb(const std::filesystem::path& path, int& width, int& height, std::vector<uint8_t>& rgb)
{
#ifdef _WIN32
    const Session session;
    Gdiplus::GpBitmap* bitmap = nullptr;
    return session.started() &&
           gdip::GdipCreateBitmapFromFile(path.wstring().c_str(), &bitmap) == Gdiplus::Ok &&
           take_pixels(bitmap, width, height, rgb);
#else
    png_image png;
    // libpng expects the structure zeroed and its version set before a read begins.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    return png_image_begin_read_from_file(&png, path.string().c_str()) != 0 &&
           finish(png, width, height, rgb);
#endif
}

bool read_png_rgb(std::span<const uint8_t> bytes, int& width, int& height, std::vector<uint8_t>& rgb)
{
#ifdef _WIN32
    const Session session;
    IStream* stream = nullptr;
    // TRUE makes the stream free its memory on its last release.
    if (!session.started() || CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK)
        return false;
    ULONG written = 0;
    // Writing leaves the position at the end, so the stream is rewound to offset 0 before
    // decoding.
    const LARGE_INTEGER start{};
    Gdiplus::GpBitmap* bitmap = nullptr;
    // The stream must outlive the bitmap read from it, which take_pixels disposes of.
    const bool ok = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written) == S_OK &&
                    written == bytes.size() && stream->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK &&
                    gdip::GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok &&
                    take_pixels(bitmap, width, height, rgb);
    stream->Release();
    return ok;
#else
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    return png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) != 0 &&
           finish(png, width, height, rgb);
#endif
}
