/*
 * The Windows renderer: the system's GDI draws string-element texts as the simulator's panel does
 * (CreateFont with the host font's family, DrawTextA with the element's flags over a transparent
 * background, into a DIB section holding the pixels beneath), and GDI+ encodes the PNG.
 * The host fonts are font files registered privately from GAUGEHOST_FONT_* or Debian's font folders,
 * so a run under Wine uses the same files as the Linux renderer. The registrations, the fonts made
 * from them, the drawing context and GDI+ are kept for the life of the process, as a live panel
 * draws the same texts again and again.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// GDI+ needs the Windows declarations first.
#include <gdiplus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "render_internal.h"

namespace render::detail {
namespace {

namespace gdip = Gdiplus::DllExports;

// Debian's files for the host fonts, reached under Wine through its mapping of Unix paths.
const char* default_font_file(FontRole role)
{
    return role == FontRole::quartz ? "/usr/share/fonts/truetype/dseg/DSEG7Classic-Regular.ttf"
                                    : "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
}

const char* status_name(Gdiplus::Status status)
{
    static constexpr const char* names[] = { "Ok",
                                             "GenericError",
                                             "InvalidParameter",
                                             "OutOfMemory",
                                             "ObjectBusy",
                                             "InsufficientBuffer",
                                             "NotImplemented",
                                             "Win32Error",
                                             "WrongState",
                                             "Aborted",
                                             "FileNotFound",
                                             "ValueOverflow",
                                             "AccessDenied",
                                             "UnknownImageFormat",
                                             "FontFamilyNotFound",
                                             "FontStyleNotFound",
                                             "NotTrueTypeFont",
                                             "UnsupportedGdiplusVersion",
                                             "GdiplusNotInitialized",
                                             "PropertyNotFound",
                                             "PropertyNotSupported" };
    const auto index = static_cast<size_t>(status);
    return index < std::size(names) ? names[index] : "unknown status";
}

/* GDI+ is started once, on first use, and left running: it is not to be shut down from a static
 * destructor, and starting it for every text or picture costs more than the work. A start that
 * fails is not kept: under Wine it fails now and then while many processes start GDI+ at once, and
 * the next text or picture tries again. */
bool gdiplus_started()
{
    static std::mutex starting;
    static bool started = false;
    const std::lock_guard<std::mutex> lock(starting);
    if (!started) {
        ULONG_PTR token = 0;
        const Gdiplus::GdiplusStartupInput input;
        started = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }
    return started;
}

// A GDI object deleted when it goes out of scope.
template <typename Handle> class GdiObject {
public:
    explicit GdiObject(Handle handle = nullptr) : handle_(handle) {}
    ~GdiObject()
    {
        if (handle_ != nullptr)
            DeleteObject(handle_);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    void reset(Handle handle)
    {
        if (handle_ != nullptr)
            DeleteObject(handle_);
        handle_ = handle;
    }
    Handle get() const { return handle_; }

private:
    Handle handle_;
};

/*
 * The host fonts' files, registered for this process only, by the file a setting or the default
 * names, so a setting that names another file for one test's scope registers that file beside the
 * others. A failure is not kept: the next text tries again.
 */
class HostFonts {
public:
    const std::wstring* family(const std::string& name, std::string& error)
    {
        const FontRole role = font_role(name);
        const char* setting = std::getenv(font_setting(role));
        const std::string file = setting != nullptr && *setting != '\0' ? setting : default_font_file(role);
        if (const auto found = families_.find(file); found != families_.end())
            return &found->second;
        const std::wstring path = platform::file_path(file).wstring();
        std::wstring family;
        /* GDI+ under Wine now and then fails to read a font file while other processes start
         * (a generic error, gone at the next try), as the parallel scenarios of gaugehost test do. */
        bool read = gdiplus_started() && family_in_file(path, family);
        for (int retry = 0; !read && retry < 4; ++retry) {
            Sleep(25);
            read = gdiplus_started() && family_in_file(path, family);
        }
        if (!read) {
            error = "cannot open font file " + file + " for " + name + "; set " + font_setting(role) +
                    " to a font file";
            return nullptr;
        }
        if (AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr) == 0) {
            error = "GDI cannot register font file " + file + " for " + name;
            return nullptr;
        }
        return &families_.emplace(file, std::move(family)).first->second;
    }

private:
    // GDI tells no family names of a font file; GDI+ reads them from the file's name table.
    static bool family_in_file(const std::wstring& file, std::wstring& family)
    {
        Gdiplus::GpFontCollection* collection = nullptr;
        if (gdip::GdipNewPrivateFontCollection(&collection) != Gdiplus::Ok)
            return false;
        bool found = false;
        INT count = 0;
        if (gdip::GdipPrivateAddFontFile(collection, file.c_str()) == Gdiplus::Ok &&
            gdip::GdipGetFontCollectionFamilyCount(collection, &count) == Gdiplus::Ok && count > 0) {
            Gdiplus::GpFontFamily* first = nullptr;
            INT listed = 0;
            WCHAR name[LF_FACESIZE] = {};
            if (gdip::GdipGetFontCollectionFamilyList(collection, 1, &first, &listed) == Gdiplus::Ok &&
                listed == 1 && gdip::GdipGetFamilyName(first, name, LANG_NEUTRAL) == Gdiplus::Ok &&
                name[0] != L'\0') {
                family = name;
                found = true;
            }
        }
        gdip::GdipDeletePrivateFontCollection(&collection);
        return found;
    }

    std::map<std::string, std::wstring> families_; /* by the file named */
};

// A font whose line cell (ascent plus descent) is cell_height pixels: a positive height to CreateFont.
HFONT make_font(const std::wstring& family, int cell_height, int weight)
{
    LOGFONTW font{};
    font.lfHeight = cell_height;
    font.lfWeight = std::clamp(weight, 0, 1000);
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = ANTIALIASED_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    family.copy(font.lfFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

/* Fonts made are kept by family, cell height and weight; past this many they are made afresh. */
constexpr size_t max_kept_fonts = 256;

/*
 * What GDI draws with, kept for the process: a memory drawing context, a top-down 32-bit DIB
 * section as large as the largest text box drawn so far, the registered fonts and the fonts made
 * from them. One lock covers it all, as a drawing context is not to be used from two threads at once.
 */
class Gdi {
public:
    Gdi() = default;
    Gdi(const Gdi&) = delete;
    Gdi& operator=(const Gdi&) = delete;

    HostFonts fonts;

    /* The drawing context with a DIB section of at least width by height selected; null when GDI
     * cannot make them. */
    HDC canvas(int width, int height, uint32_t*& bits, int& stride)
    {
        if (dc_ == nullptr)
            dc_ = CreateCompatibleDC(nullptr);
        if (dc_ == nullptr)
            return nullptr;
        // A section grown for one large box is given up again once the boxes are small.
        const int64_t kept = int64_t{ width_ } * height_, needed = int64_t{ width } * height;
        const bool oversized = kept > (int64_t{ 1 } << 20) && kept > 4 * needed;
        if (width > width_ || height > height_ || oversized || bitmap_.get() == nullptr) {
            const int new_width = oversized ? width : std::max(width, width_);
            const int new_height = oversized ? height : std::max(height, height_);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = new_width;
            info.bmiHeader.biHeight = -new_height; // top-down, as the picture is laid out
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            void* new_bits = nullptr;
            HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &new_bits, nullptr, 0);
            if (bitmap == nullptr || new_bits == nullptr) {
                if (bitmap != nullptr)
                    DeleteObject(bitmap);
                return nullptr;
            }
            SelectObject(dc_, bitmap);
            bitmap_.reset(bitmap);
            bits_ = static_cast<uint32_t*>(new_bits);
            width_ = new_width;
            height_ = new_height;
        }
        bits = bits_;
        stride = width_;
        return dc_;
    }

    /* A font for the family at a cell height and weight, made on first use. */
    HFONT font(const std::wstring& family, int cell_height, int weight)
    {
        const auto key = std::make_tuple(family, cell_height, weight);
        if (const auto found = fonts_.find(key); found != fonts_.end())
            return found->second.get();
        if (fonts_.size() >= max_kept_fonts) {
            SelectObject(dc_, GetStockObject(SYSTEM_FONT));
            fonts_.clear();
        }
        HFONT made = make_font(family, cell_height, weight);
        if (made == nullptr)
            return nullptr;
        return fonts_.emplace(key, made).first->second.get();
    }

private:
    HDC dc_ = nullptr;
    GdiObject<HBITMAP> bitmap_;
    uint32_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::map<std::tuple<std::wstring, int, int>, GdiObject<HFONT>> fonts_;
};

std::mutex gdi_lock;

Gdi& gdi()
{
    // Never destroyed: the fonts stay registered and the objects alive until the process ends.
    static Gdi* const kept = new Gdi;
    return *kept;
}

bool png_encoder(CLSID& clsid)
{
    UINT count = 0, size = 0;
    if (gdip::GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    // The encoder records are followed by the strings they point at, so the buffer is sized in bytes.
    std::vector<Gdiplus::ImageCodecInfo> buffer(size / sizeof(Gdiplus::ImageCodecInfo) + 1);
    if (gdip::GdipGetImageEncoders(count, size, buffer.data()) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (buffer[i].MimeType != nullptr && lstrcmpiW(buffer[i].MimeType, L"image/png") == 0) {
            clsid = buffer[i].Clsid;
            return true;
        }
    }
    return false;
}

/* A COM object released when it goes out of scope. */
template <typename Interface> class Released {
public:
    Released() = default;
    ~Released()
    {
        if (pointer_ != nullptr)
            pointer_->Release();
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    Interface** out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

} // namespace

/*
 * DrawTextA with the element's flags into its box. The font fills the box's height (shared between
 * lines) and shrinks until the widest line fits the width; the text is clipped to the box and the
 * element's background is left transparent. GDI draws into a DIB section that holds a copy of the
 * picture's pixels under the box, which are then copied back.
 */
bool draw_text(const Text& text, const Box& box, const Surface& surface, std::string& error)
{
    const std::vector<std::string> lines = text_lines(text.text, text.draw_flags);
    const int width = box.right - box.left, height = box.bottom - box.top;
    if (lines.empty() || width <= 0 || height <= 0)
        return true;
    std::string shown = lines.front();
    for (size_t i = 1; i < lines.size(); ++i)
        shown += "\n" + lines[i];
    if (shown.find_first_not_of('\n') == std::string::npos)
        return true;
    const Box clip{ .left = std::max(box.left, 0),
                    .top = std::max(box.top, 0),
                    .right = std::min(box.right, surface.width),
                    .bottom = std::min(box.bottom, surface.height) };

    const std::lock_guard<std::mutex> lock(gdi_lock);
    Gdi& state = gdi();
    const std::wstring* family = state.fonts.family(text.font, error);
    if (family == nullptr)
        return false;
    uint32_t* bits = nullptr;
    int stride = 0;
    const HDC dc =
        state.canvas(std::max(clip.right - clip.left, 1), std::max(clip.bottom - clip.top, 1), bits, stride);
    if (dc == nullptr) {
        error = "GDI cannot create a drawing surface for a text of " + std::to_string(width) + " by " +
                std::to_string(height) + " pixels";
        return false;
    }

    // Measuring and clipping are the renderer's, so a caller's DT_CALCRECT or DT_NOCLIP is dropped.
    const UINT flags = text.draw_flags & ~(dt_calcrect | dt_noclip);
    // The box in the DIB section's pixels, whose top left is the clip's.
    RECT rect{ box.left - clip.left, box.top - clip.top, box.right - clip.left, box.bottom - clip.top };
    const int length = static_cast<int>(std::min<size_t>(shown.size(), INT32_MAX));
    const int line_count = static_cast<int>(std::min<size_t>(lines.size(), max_cell_height));
    bool made = true;
    const int cell = fit_cell(height / line_count, width, [&](int cell_height) {
        const HFONT font = state.font(*family, cell_height, text.weight);
        if (font == nullptr || SelectObject(dc, font) == nullptr) {
            made = false;
            return -1;
        }
        RECT measured = rect;
        DrawTextA(dc, shown.c_str(), length, &measured, flags | dt_calcrect);
        return static_cast<int>(measured.right - measured.left);
    });
    const HFONT font = cell < 0 ? nullptr : state.font(*family, cell, text.weight);
    if (!made || font == nullptr || SelectObject(dc, font) == nullptr) {
        error = "GDI cannot create a font for " + text.font;
        return false;
    }
    // A family GDI does not know would be silently replaced; refuse that instead.
    WCHAR selected[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, selected);
    if (lstrcmpiW(selected, family->c_str()) != 0) {
        error = "GDI selected another face than the registered font for " + text.font;
        return false;
    }
    if (clip.left >= clip.right || clip.top >= clip.bottom)
        return true;

    const int clip_width = clip.right - clip.left, clip_height = clip.bottom - clip.top;
    for (int y = 0; y < clip_height; ++y) {
        const uint8_t* in = surface.rgb + (static_cast<size_t>(clip.top + y) * surface.width + clip.left) * 3;
        uint32_t* out = bits + static_cast<size_t>(y) * stride;
        for (int x = 0; x < clip_width; ++x, in += 3)
            out[x] = uint32_t{ in[0] } << 16 | uint32_t{ in[1] } << 8 | in[2];
    }
    GdiFlush();
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, 0, 0, clip_width, clip_height);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text.text_color & 0x00FFFFFF);
    DrawTextA(dc, shown.c_str(), length, &rect, flags);
    RestoreDC(dc, saved);
    GdiFlush();
    for (int y = 0; y < clip_height; ++y) {
        const uint32_t* in = bits + static_cast<size_t>(y) * stride;
        uint8_t* out = surface.rgb + (static_cast<size_t>(clip.top + y) * surface.width + clip.left) * 3;
        for (int x = 0; x < clip_width; ++x, out += 3) {
            out[0] = static_cast<uint8_t>(in[x] >> 16);
            out[1] = static_cast<uint8_t>(in[x] >> 8);
            out[2] = static_cast<uint8_t>(in[x]);
        }
    }
    return true;
}

std::filesystem::path file_path(const std::string& path)
{
    return platform::file_path(path);
}

/* GDI+ writes the PNG into a stream over memory, which is then copied out. */
bool encode_png(const Image& image, std::vector<uint8_t>& png, std::string& error)
{
    /* Looked up once found; a lookup that fails (GDI+ not started yet) is tried again next time. */
    static std::mutex looking;
    static CLSID encoder{};
    static bool has_encoder = false;
    {
        const std::lock_guard<std::mutex> lock(looking);
        if (!has_encoder)
            has_encoder = gdiplus_started() && png_encoder(encoder);
    }
    if (!has_encoder) {
        error = "GDI+ has no PNG encoder";
        return false;
    }
    // GDI+ keeps 24-bit pixels as blue, green, red in rows padded to four bytes.
    const int width = image.width, height = image.height;
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bgr;
    try {
        bgr.resize(stride * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        error = "no memory to encode a picture of " + std::to_string(width) + " by " +
                std::to_string(height) + " pixels";
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = image.rgb.data() + static_cast<size_t>(y) * width * 3;
        uint8_t* out = bgr.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    Released<IStream> stream;
    if (CreateStreamOnHGlobal(nullptr, TRUE, stream.out()) != S_OK) {
        error = "no memory for a PNG stream";
        return false;
    }
    Gdiplus::GpBitmap* bitmap = nullptr;
    Gdiplus::Status status = gdip::GdipCreateBitmapFromScan0(width, height, static_cast<INT>(stride),
                                                             PixelFormat24bppRGB, bgr.data(), &bitmap);
    if (status == Gdiplus::Ok) {
        status = gdip::GdipSaveImageToStream(bitmap, stream.get(), &encoder, nullptr);
        gdip::GdipDisposeImage(bitmap);
    }
    if (status != Gdiplus::Ok) {
        error = std::string("PNG encoding failed: GDI+ ") + status_name(status);
        return false;
    }
    STATSTG stat{};
    const LARGE_INTEGER start{};
    if (stream->Stat(&stat, STATFLAG_NONAME) != S_OK || stat.cbSize.QuadPart > UINT32_MAX ||
        stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK) {
        error = "PNG encoding failed: the stream cannot be read back";
        return false;
    }
    try {
        png.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    } catch (const std::bad_alloc&) {
        error = "no memory for the encoded PNG";
        return false;
    }
    ULONG read = 0;
    if (!png.empty() &&
        (stream->Read(png.data(), static_cast<ULONG>(png.size()), &read) != S_OK || read != png.size())) {
        png.clear();
        error = "PNG encoding failed: the stream cannot be read back";
        return false;
    }
    return true;
}

const char* text_rasteriser()
{
    return "GDI";
}

/* GDI+ decodes from a stream over a copy of the bytes, and hands the pixels out as 24-bit rows. */
bool decode_png(std::span<const uint8_t> png, Image& image, std::string& error)
{
    if (!gdiplus_started()) {
        error = "GDI+ does not start";
        return false;
    }
    Released<IStream> stream;
    ULONG written = 0;
    const LARGE_INTEGER start{};
    if (CreateStreamOnHGlobal(nullptr, TRUE, stream.out()) != S_OK ||
        stream->Write(png.data(), static_cast<ULONG>(png.size()), &written) != S_OK ||
        written != png.size() || stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK) {
        error = "no memory for a PNG stream";
        return false;
    }
    Gdiplus::GpBitmap* bitmap = nullptr;
    Gdiplus::Status status = gdip::GdipCreateBitmapFromStream(stream.get(), &bitmap);
    if (status != Gdiplus::Ok) {
        error = std::string("GDI+ ") + status_name(status);
        return false;
    }
    UINT width = 0, height = 0;
    gdip::GdipGetImageWidth(bitmap, &width);
    gdip::GdipGetImageHeight(bitmap, &height);
    Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data{};
    status = gdip::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &data);
    if (status == Gdiplus::Ok) {
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.rgb.resize(static_cast<size_t>(width) * height * 3);
        for (UINT y = 0; y < height; ++y) {
            const auto* row =
                static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
            uint8_t* out = image.rgb.data() + static_cast<size_t>(y) * width * 3;
            for (UINT x = 0; x < width; ++x, out += 3) {
                out[0] = row[3 * x + 2];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x];
            }
        }
        gdip::GdipBitmapUnlockBits(bitmap, &data);
    }
    gdip::GdipDisposeImage(bitmap);
    if (status != Gdiplus::Ok) {
        error = std::string("GDI+ ") + status_name(status);
        return false;
    }
    return true;
}

} // namespace render::detail
