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

bool read_png_rgb(const std::filesystem::path& path, int& width_out, int& height_out,
                  std::vector<uint8_t>& rgb)
{
#ifdef _WIN32
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return false;
    bool ok = false;
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromFile(path.wstring().c_str(), &bitmap) == Gdiplus::Ok) {
        UINT width = 0, height = 0;
        Gdiplus::DllExports::GdipGetImageWidth(bitmap, &width);
        Gdiplus::DllExports::GdipGetImageHeight(bitmap, &height);
        Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        Gdiplus::BitmapData data{};
        if (Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead,
                                                    PixelFormat24bppRGB, &data) == Gdiplus::Ok) {
            width_out = static_cast<int>(width);
            height_out = static_cast<int>(height);
            rgb.resize(static_cast<size_t>(width) * height * 3);
            for (UINT y = 0; y < height; ++y) {
                const auto* row =
                    static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
                for (UINT x = 0; x < width; ++x) {
                    uint8_t* out = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
                    out[0] = row[3 * x + 2];
                    out[1] = row[3 * x + 1];
                    out[2] = row[3 * x];
                }
            }
            Gdiplus::DllExports::GdipBitmapUnlockBits(bitmap, &data);
            ok = true;
        }
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    }
    Gdiplus::GdiplusShutdown(token);
    return ok;
#else
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.string().c_str()) == 0)
        return false;
    png.format = PNG_FORMAT_RGB;
    width_out = static_cast<int>(png.width);
    height_out = static_cast<int>(png.height);
    rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) != 0;
#endif
}
