// The Windows renderer: the system's GDI draws faces and string-element texts as the simulator's
// panel does (a DIB section, the face bitmaps, CreateFont with the host font's family, DrawTextA with
// the element's flags over a transparent background), and GDI+ encodes the PNG.
// The host fonts are font files registered privately from GAUGEHOST_FONT_* or Debian's font folders,
// so a run under Wine uses the same files as the Linux renderer.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// GDI+ needs the Windows declarations first.
#include <gdiplus.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// Under Wine a path starting with a slash is a Unix path; Wine names the same file for Windows.
// Elsewhere such a path keeps its Windows meaning (the current drive's root).
std::wstring windows_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') {
        using UnixToDos = WCHAR*(CDECL*)(const char*);
        if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
            // Going through the generic function type keeps the cast free of a signature mismatch.
            const auto generic =
                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_dos_file_name"));
            if (generic != nullptr) {
                if (WCHAR* dos = reinterpret_cast<UnixToDos>(generic)(path.c_str())) {
                    std::wstring result(dos);
                    HeapFree(GetProcessHeap(), 0, dos);
                    return result;
                }
            }
        }
    }
    return widen(path);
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

// GDI+ is started for the span of one render or one encode.
class GdiplusSession {
public:
    GdiplusSession()
    {
        const Gdiplus::GdiplusStartupInput input;
        started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
    }
    ~GdiplusSession()
    {
        if (started_)
            Gdiplus::GdiplusShutdown(token_);
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    bool started() const { return started_; }

private:
    ULONG_PTR token_ = 0;
    bool started_ = false;
};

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

// The host fonts' files, registered for this process only while a panel is drawn, and the family
// names by which CreateFont selects them.
class HostFonts {
public:
    HostFonts() = default;
    HostFonts(const HostFonts&) = delete;
    HostFonts& operator=(const HostFonts&) = delete;
    ~HostFonts()
    {
        for (const auto& entry : families_)
            RemoveFontResourceExW(entry.second.file.c_str(), FR_PRIVATE, nullptr);
    }

    const std::wstring* family(const std::string& name, std::string& error)
    {
        const FontRole role = font_role(name);
        if (const auto found = families_.find(role); found != families_.end())
            return &found->second.family;
        const char* setting = std::getenv(font_setting(role));
        const std::string file = setting != nullptr && *setting != '\0' ? setting : default_font_file(role);
        Registered registered{ windows_path(file), {} };
        if (!family_in_file(registered.file, registered.family)) {
            error = "cannot open font file " + file + " for " + name + "; set " + font_setting(role) +
                    " to a font file";
            return nullptr;
        }
        if (AddFontResourceExW(registered.file.c_str(), FR_PRIVATE, nullptr) == 0) {
            error = "GDI cannot register font file " + file + " for " + name;
            return nullptr;
        }
        return &families_.emplace(role, std::move(registered)).first->second.family;
    }

private:
    struct Registered {
        std::wstring file;
        std::wstring family;
    };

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

    std::map<FontRole, Registered> families_;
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

// Draws one string element as the simulator does, with DrawTextA and the element's flags into its
// box. The font fills the box's height (shared between lines) and shrinks until the widest line
// fits the width; the text is clipped to the box and the element's background is left transparent.
bool draw_text(HDC dc, const Text& text, int face_x, int face_y, HostFonts& fonts, std::string& error)
{
    const std::vector<std::string> lines = text_lines(text.text, text.draw_flags);
    if (lines.empty() || text.width <= 0 || text.height <= 0)
        return true;
    std::string shown = lines.front();
    for (size_t i = 1; i < lines.size(); ++i)
        shown += "\n" + lines[i];
    if (shown.find_first_not_of('\n') == std::string::npos)
        return true;
    const std::wstring* family = fonts.family(text.font, error);
    if (family == nullptr)
        return false;

    // Measuring and clipping are the renderer's, so a caller's DT_CALCRECT or DT_NOCLIP is dropped.
    const UINT flags = text.draw_flags & ~(dt_calcrect | dt_noclip);
    RECT box{ face_x + text.x, face_y + text.y, face_x + text.x + text.width, face_y + text.y + text.height };
    const int length = static_cast<int>(shown.size());

    GdiObject<HFONT> font;
    const HGDIOBJ old_font = GetCurrentObject(dc, OBJ_FONT);
    for (int cell = std::max(1, text.height / static_cast<int>(lines.size()));; --cell) {
        SelectObject(dc, old_font);
        font.reset(make_font(*family, cell, text.weight));
        if (font.get() == nullptr || SelectObject(dc, font.get()) == nullptr) {
            error = "GDI cannot create a font for " + text.font;
            return false;
        }
        RECT measured = box;
        DrawTextA(dc, shown.c_str(), length, &measured, flags | dt_calcrect);
        if (measured.right - measured.left <= text.width || cell == 1)
            break;
    }
    // A family GDI does not know would be silently replaced; refuse that instead.
    WCHAR selected[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, selected);
    if (lstrcmpiW(selected, family->c_str()) != 0) {
        SelectObject(dc, old_font);
        error = "GDI selected another face than the registered font for " + text.font;
        return false;
    }

    const int saved = SaveDC(dc);
    IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text.text_color & 0x00FFFFFF);
    DrawTextA(dc, shown.c_str(), length, &box, flags);
    RestoreDC(dc, saved);
    SelectObject(dc, old_font);
    return true;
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

} // namespace

bool paint(const Canvas& canvas, std::vector<uint8_t>& rgb, std::string& error)
{
    const GdiplusSession gdiplus;
    if (!gdiplus.started()) {
        error = "GDI+ could not start";
        return false;
    }
    const HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        error = "GDI cannot create a drawing context";
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = canvas.width;
    info.bmiHeader.biHeight = -canvas.height; // top-down, as the result is laid out
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const GdiObject<HBITMAP> bitmap(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    bool ok = bitmap.get() != nullptr && bits != nullptr;
    if (!ok)
        error = "GDI cannot create a " + std::to_string(canvas.width) + " by " +
                std::to_string(canvas.height) + " panel";
    const HGDIOBJ old_bitmap = ok ? SelectObject(dc, bitmap.get()) : nullptr;
    {
        HostFonts fonts;
        if (ok) {
            const GdiObject<HBRUSH> brush(CreateSolidBrush(canvas.panel_color & 0x00FFFFFF));
            const RECT all{ 0, 0, canvas.width, canvas.height };
            FillRect(dc, &all, brush.get());
        }
        for (size_t i = 0; ok && i < canvas.gauges.size(); ++i) {
            const Placed& placed = canvas.gauges[i];
            const Dib& face = placed.face;
            if (StretchDIBits(dc, placed.x, placed.y, face.width, face.height, 0, 0, face.width, face.height,
                              face.bits, reinterpret_cast<const BITMAPINFO*>(face.info), DIB_RGB_COLORS,
                              SRCCOPY) == 0) {
                error = "GDI cannot draw the face of gauge " + std::to_string(i + 1);
                ok = false;
            }
            for (const Text& text : placed.gauge->texts) {
                if (ok && !draw_text(dc, text, placed.x, placed.y, fonts, error))
                    ok = false;
            }
        }
        // The private fonts are removed here, while the drawing context still exists.
    }
    if (ok) {
        GdiFlush();
        const size_t pixels = static_cast<size_t>(canvas.width) * canvas.height;
        rgb.resize(pixels * 3);
        const auto* bgrx = static_cast<const uint8_t*>(bits);
        for (size_t i = 0; i < pixels; ++i) {
            rgb[3 * i] = bgrx[4 * i + 2];
            rgb[3 * i + 1] = bgrx[4 * i + 1];
            rgb[3 * i + 2] = bgrx[4 * i];
        }
    }
    if (old_bitmap != nullptr)
        SelectObject(dc, old_bitmap);
    DeleteDC(dc);
    return ok;
}

std::filesystem::path file_path(const std::string& path)
{
    return windows_path(path);
}

bool encode_png(const std::filesystem::path& file, const std::string& shown, int width, int height,
                const std::vector<uint8_t>& rgb, std::string& error)
{
    const GdiplusSession gdiplus;
    CLSID encoder{};
    if (!gdiplus.started() || !png_encoder(encoder)) {
        error = "cannot write " + shown + ": GDI+ has no PNG encoder";
        return false;
    }
    // GDI+ keeps 24-bit pixels as blue, green, red in rows padded to four bytes.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bgr(stride * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = rgb.data() + static_cast<size_t>(y) * width * 3;
        uint8_t* out = bgr.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    Gdiplus::GpBitmap* bitmap = nullptr;
    Gdiplus::Status status = gdip::GdipCreateBitmapFromScan0(width, height, static_cast<INT>(stride),
                                                             PixelFormat24bppRGB, bgr.data(), &bitmap);
    if (status == Gdiplus::Ok) {
        status = gdip::GdipSaveImageToFile(bitmap, file.wstring().c_str(), &encoder, nullptr);
        gdip::GdipDisposeImage(bitmap);
    }
    if (status != Gdiplus::Ok) {
        error = "cannot write " + shown + ": GDI+ " + status_name(status);
        return false;
    }
    return true;
}

} // namespace render::detail
