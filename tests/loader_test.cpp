/*
 * The .gau files as the Windows loader and the simulator see them: the export directory, the
 * imported libraries, the face bitmap resource and the version resource.
 */
#include "module_fixture.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace {

/* Every .gau of the registry, the test-only probe with the shipped ones: each is made the same way. */
class LoaderTest : public ::testing::TestWithParam<gauges::Registered> {
protected:
    // Loading through LoadLibraryA puts the file to the real Windows loader, so the tests read the
    // image as it is mapped in memory. A failed assertion here makes the test framework skip the
    // test body, which can therefore rely on base_ and nt_ being set.
    void SetUp() override
    {
        path_ = testing_support::module_path(GetParam().module);
        library_ = LoadLibraryA(path_.c_str());
        ASSERT_NE(library_, nullptr) << path_;
        // The module handle is the address the image is mapped at: the DOS header lies there, and
        // relative addresses in the headers count from it.
        base_ = reinterpret_cast<const uint8_t*>(library_);
        auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
        // The 32-bit header layout is fixed here, so the test program must be a 32-bit process
        // itself; a 64-bit one could not load such a DLL.
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + dos->e_lfanew);
    }
    // Runs even when SetUp failed, hence the check for a null handle. After FreeLibrary each
    // pointer taken from base_ is dead.
    void TearDown() override
    {
        if (library_)
            FreeLibrary(library_);
    }
    // Adding the relative address to the base is right only for a mapped image; in the file on
    // disk the sections lie at other offsets.
    template <typename T> const T* at(DWORD rva) const { return reinterpret_cast<const T*>(base_ + rva); }
    const IMAGE_DATA_DIRECTORY& directory(int index) const
    {
        return nt_->OptionalHeader.DataDirectory[index];
    }

    std::string path_;
    HMODULE library_ = nullptr;
    const uint8_t* base_ = nullptr;
    const IMAGE_NT_HEADERS32* nt_ = nullptr;
};

TEST_P(LoaderTest, IsA32BitDll)
{
    EXPECT_EQ(nt_->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt_->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(nt_->FileHeader.TimeDateStamp, 0u) << "no time stamp, so rebuilds give the same bytes";
}

TEST_P(LoaderTest, ExportsExactlyTheTwoRecordsByOrdinal)
{
    // A zero address means there is no such directory. Without this stop, at() would return the
    // image base and the DOS header would be read as an export table.
    ASSERT_NE(directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress, 0u);
    auto* exports = at<IMAGE_EXPORT_DIRECTORY>(directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    EXPECT_STREQ(at<char>(exports->Name), (std::string(GetParam().module) + ".gau").c_str());
    EXPECT_EQ(exports->Base, 1u);
    ASSERT_EQ(exports->NumberOfFunctions, 2u);
    ASSERT_EQ(exports->NumberOfNames, 2u);
    const DWORD* names = at<DWORD>(exports->AddressOfNames);
    // Runs in step with the names: entry i belongs to name i and holds an index into the function
    // table, not the ordinal itself.
    const WORD* ordinals = at<WORD>(exports->AddressOfNameOrdinals);
    std::map<std::string, int> by_name;
    // The ordinal is the index plus Base, so with Base 1 index 0 becomes ordinal 1. The map makes
    // the comparison independent of the order of the names.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        by_name[at<char>(names[i])] = ordinals[i] + int(exports->Base);
    EXPECT_EQ(by_name, (std::map<std::string, int>{ { "ImportTable", 1 }, { "Linkage", 2 } }));
    // MAKEINTRESOURCEA puts the number where a name pointer is expected, which GetProcAddress
    // takes as a look-up by ordinal. Both ways must reach the same record.
    EXPECT_EQ(GetProcAddress(library_, MAKEINTRESOURCEA(1)), GetProcAddress(library_, "ImportTable"));
    EXPECT_EQ(GetProcAddress(library_, MAKEINTRESOURCEA(2)), GetProcAddress(library_, "Linkage"));
}

/* A panel folder holds no compiler run-time libraries, so nothing else may be imported. */
TEST_P(LoaderTest, ImportsOnlySystemLibraries)
{
    std::set<std::string> imported;
    auto* entry = at<IMAGE_IMPORT_DESCRIPTOR>(directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    // The descriptor array carries no count; an entry of zeros ends it.
    for (; entry->Name; ++entry) {
        std::string name = at<char>(entry->Name);
        // Windows ignores case in library names, so they are brought to upper case before the
        // comparison.
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::toupper(c)); });
        imported.insert(name);
    }
    // KERNEL32 and MSVCRT may be imported but need not be; USER32 must be there as well.
    for (const std::string& name : imported)
        EXPECT_TRUE(name == "KERNEL32.DLL" || name == "USER32.DLL" || name == "MSVCRT.DLL") << name;
    EXPECT_TRUE(imported.count("USER32.DLL")) << "wsprintfA comes from USER32";
}

/*
 * Resource 4096 in US English, as a device-independent bitmap with its colour table and rows, as
 * large as the registry gives the face. A face is drawn in 24 bits, but for the read-outs' black box
 * in 8 (their tests and the timer's hold each gauge to its depth).
 */
TEST_P(LoaderTest, FaceBitmapResource)
{
    HRSRC found = FindResourceExA(library_, MAKEINTRESOURCEA(2) /* RT_BITMAP */, MAKEINTRESOURCEA(4096),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr);
    // A bitmap resource has no file header, so the data starts at the BITMAPINFOHEADER. The
    // pointer leads into the mapped image: there is nothing to free, and it lasts until the
    // library is unloaded.
    const auto* dib = static_cast<const uint8_t*>(LockResource(LoadResource(library_, found)));
    DWORD size = SizeofResource(library_, found);
    ASSERT_GE(size, sizeof(BITMAPINFOHEADER));
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    const gauges::Registered& gau = GetParam();
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biWidth, gau.face_width);
    EXPECT_EQ(header->biHeight, gau.face_height) << "positive: rows stored bottom-up";
    EXPECT_EQ(header->biPlanes, 1);
    ASSERT_TRUE(header->biBitCount == 8 || header->biBitCount == 24) << header->biBitCount;
    EXPECT_EQ(header->biCompression, DWORD(BI_RGB));
    if (header->biBitCount == 8) {
        EXPECT_EQ(header->biXPelsPerMeter, 0);
        EXPECT_EQ(header->biYPelsPerMeter, 0);
        EXPECT_EQ(header->biClrUsed, 256u);
        EXPECT_EQ(header->biClrImportant, 256u);
        // Header, 256 colours of 4 bytes and 512 bytes of pixels: 40 + 1024 + 512 = 1576. It is an
        // assertion because the loops below read up to that end.
        ASSERT_EQ(size, 40u + 256 * 4 + 32 * 16);
        const auto* palette = reinterpret_cast<const RGBQUAD*>(dib + 40);
        for (int i = 0; i < 256; ++i) {
            SCOPED_TRACE(i);
            // The first 216 entries are a cube of six levels per colour in steps of 51, blue
            // changing fastest, then red, then green. Entry 47 = 36 + 6 + 5 has blue 5 * 51 = 255,
            // red 51 and green 51. The 40 entries after the cube are black.
            bool cube = i < 216;
            EXPECT_EQ(palette[i].rgbBlue, cube ? 51 * (i % 6) : 0);
            EXPECT_EQ(palette[i].rgbRed, cube ? 51 * ((i / 6) % 6) : 0);
            EXPECT_EQ(palette[i].rgbGreen, cube ? 51 * (i / 36) : 0);
            EXPECT_EQ(palette[i].rgbReserved, 0);
        }
        const uint8_t* pixels = dib + 40 + 256 * 4;
        // Index 0 is the cube's black corner, so zero bytes are black pixels.
        EXPECT_TRUE(std::all_of(pixels, pixels + 512, [](uint8_t p) { return p == 0; })) << "solid black";
    } else {
        EXPECT_EQ(header->biXPelsPerMeter, 2834);
        EXPECT_EQ(header->biYPelsPerMeter, 2834);
        // Each row is padded to a multiple of four bytes by the integer division: a width of 50
        // needs 150 bytes, and 153 / 4 * 4 gives 152.
        EXPECT_EQ(size, 40u + DWORD(gau.face_width * 3 + 3) / 4 * 4 * gau.face_height);
    }
}

TEST_P(LoaderTest, VersionResource)
{
    DWORD ignored = 0;
    // The version calls read the file by its path, not through the loaded library. A size of 0
    // means they found no version resource.
    DWORD size = GetFileVersionInfoSizeA(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path_.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointers VerQueryValueA returns lead into info, so that buffer must stay unchanged while
    // they are in use.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers, high word first: 0x00010000 followed by 0 is version
    // 1.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0x10004u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are exactly one pair of language and code page.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const std::pair<const char*, const char*> strings[] = {
        { "FileDescription", "Flight Simulator 98 Gauge" },
        { "FileVersion", "1.0.0" },
        { "ProductVersion", "1.0.0" },
    };
    for (auto [key, expected] : strings) {
        SCOPED_TRACE(key);
        char* value = nullptr;
        // The table's name is the translation pair in hexadecimal: language 0409, then code page
        // 1200, which is 04b0.
        std::string query = std::string("\\StringFileInfo\\040904b0\\") + key;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_STREQ(value, expected);
    }
}

// Test names may hold no dots, so test_name takes them out of the module's name.
INSTANTIATE_TEST_SUITE_P(Gau, LoaderTest, ::testing::ValuesIn(testing_support::registered_gauges()),
                         [](const auto& info) { return testing_support::test_name(info.param.module); });

} // namespace
