/*
 * Checking a module file's headers before the system loader maps it. Every offset and size comes
 * from the file, so each is compared with the file's size in 64 bits, where no sum of two 32-bit
 * fields or of a 64-bit field and a bounded one can wrap.
 */
#include "module_check.h"
#include "../../frame/panel_abi.h"
#include "platform.h"
#include "text.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace panel {

namespace {

using hosttext::quote;

/* Large enough for every header a module has, small enough to be no cost to read. */
constexpr size_t window_size = 64 * 1024;

} // namespace

// The path is looked at before the stream is opened, so a missing file and a folder each get a
// reason of their own. from_file_ and size_ are set only once everything has succeeded, so after a
// failed open the object still reports the size it had before. The size is taken once here, and
// every later range test relies on it.
bool ModuleBytes::open(const std::string& path, std::string& why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(path), ec);
    if (!fs::exists(status)) {
        why = "it does not exist";
        return false;
    }
    if (fs::is_directory(status)) {
        why = "it is a folder";
        return false;
    }
    const uintmax_t size = fs::file_size(fs::path(path), ec);
    file_.open(fs::path(path), std::ios::binary);
    if (ec || !file_) {
        why = "it cannot be opened";
        return false;
    }
    from_file_ = true;
    size_ = uint64_t(size);
    return true;
}

// The caller must pass an offset below size_, or the subtraction wraps. read keeps to this,
// because it fills only while bytes inside the file are still wanted. Near the end the window is
// shorter than window_size: at byte 65,536 of a 70,000-byte file it holds 4,464 bytes.
bool ModuleBytes::fill(uint64_t at) const
{
    const uint64_t count = std::min<uint64_t>(window_size, size_ - at);
    window_.resize(size_t(count));
    // A read that failed earlier leaves its error state on the stream, and seekg would then fail
    // for a good offset too.
    file_.clear();
    if (!file_.seekg(std::streamoff(at)) ||
        !file_.read(reinterpret_cast<char*>(window_.data()), std::streamsize(count))) {
        // The buffer may be partly overwritten by now. Emptied, it matches no offset, so the next
        // read fills it again instead of serving those bytes under the old window_at_.
        window_.clear();
        return false;
    }
    window_at_ = at;
    return true;
}

// The whole range is tested before a byte is copied, so a range past the end leaves `out`
// untouched. If the file itself fails to deliver midway, `out` may already hold the first part.
bool ModuleBytes::read(uint64_t at, size_t count, uint8_t* out) const
{
    // Comparing what is left after `at` avoids the sum at + count, which could wrap. With 100
    // bytes, 4 from byte 98 are refused since only 2 are left; the first test keeps the
    // subtraction from wrapping.
    if (at > size_ || size_ - at < count)
        return false;
    if (!from_file_) {
        std::memcpy(out, memory_.data() + at, count);
        return true;
    }
    // A range may straddle windows, so it is copied in parts. Four bytes at 65,534, with the
    // window at 0, take 2 from its end; `at` is then 65,536, fill moves the window there, and the
    // other 2 follow.
    while (count > 0) {
        // The window starts out empty, so the first read lands here too. The order matters: the
        // subtraction is meaningful only once `at` is known not to lie before the window.
        if (at < window_at_ || at - window_at_ >= window_.size())
            if (!fill(at))
                return false;
        const size_t offset = size_t(at - window_at_);
        const size_t part = std::min(count, window_.size() - offset);
        std::memcpy(out, window_.data() + offset, part);
        out += part;
        at += part;
        count -= part;
    }
    return true;
}

bool ModuleBytes::u16(uint64_t at, uint32_t& out) const
{
    uint8_t b[2];
    if (!read(at, 2, b))
        return false;
    // Building the number from bytes gives the same value on a host of either byte order and needs
    // no alignment of `at`. When the read fails, `out` keeps what the caller put there.
    out = uint32_t(b[0]) | uint32_t(b[1]) << 8;
    return true;
}

bool ModuleBytes::u32(uint64_t at, uint32_t& out) const
{
    uint8_t b[4];
    if (!read(at, 4, b))
        return false;
    out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool ModuleBytes::u64(uint64_t at, uint64_t& out) const
{
    uint32_t low = 0, high = 0;
    // The low half comes first in the file. `out` is written only when both halves were read, so
    // it never holds half a number.
    if (!u32(at, low) || !u32(at + 4, high))
        return false;
    out = uint64_t(low) | uint64_t(high) << 32;
    return true;
}

bool ModuleBytes::string(uint64_t at, size_t limit, std::string& out) const
{
    out.clear();
    // The bound is `<=` so that the terminator of a string of exactly `limit` characters is still
    // looked at. With a limit of 3, "abc" is accepted and "abcd" fails after its fourth character.
    // Reaching the end of the file without a NUL fails as well, and in both cases `out` keeps the
    // characters read so far.
    for (uint64_t i = at; i < size_ && out.size() <= limit; ++i) {
        uint8_t c = 0;
        if (!read(i, 1, &c))
            return false;
        if (c == 0)
            return true;
        out.push_back(char(c));
    }
    return false;
}

bool ModuleBytes::copy(uint64_t at, uint64_t count, std::vector<uint8_t>& out) const
{
    // The limit is tested before the resize, so a wild count from a header allocates nothing.
    if (count > module_size_limit || at > size_ || size_ - at < count)
        return false;
    out.resize(size_t(count));
    return count == 0 || read(at, size_t(count), out.data());
}

namespace {

/* "is cut short: its WHAT ends at byte END of a SIZE-byte file", for a range that ends past the file. */
std::string cut_short(const std::string& name, const std::string& what, uint64_t end, uint64_t size)
{
    return name + " is cut short: its " + what + " ends at byte " + std::to_string(end) + " of a " +
           std::to_string(size) + "-byte file";
}

/* Whether [at, at + count) lies within `size` bytes; `end` is where it ends, at most 2^64 - 1. */
bool inside(uint64_t at, uint64_t count, uint64_t size, uint64_t& end)
{
    end = at + count;
    // Testing the count first keeps size - count from wrapping, and no sum is used for the
    // verdict. `end` is only for messages: 8 bytes at 2^64 - 4 would give 4, which is below `at`
    // and so becomes the top value.
    if (count > size || at > size - count) {
        /* A sum past 64 bits is reported at its top. */
        if (end < at)
            end = UINT64_MAX;
        return false;
    }
    return true;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

constexpr uint32_t elf_header_size = 64;
constexpr uint32_t elf_segment_entry = 56;
constexpr uint32_t elf_type_shared = 3;
constexpr uint32_t elf_machine_x86_64 = 62;
constexpr uint32_t elf_segment_load = 1;
constexpr uint32_t elf_section_entry = 64;

// The tests run from the outside in: the fixed header, then the class and byte order that decide
// how its fields are read, then the machine and type, then the segments. On failure `image` may
// hold the segments passed so far, so it is of use only after true.
bool check_elf(const ModuleBytes& file, const std::string& name, std::string& error, ModuleImage& image)
{
    const uint64_t size = file.size();
    uint64_t end = 0;
    if (!inside(0, elf_header_size, size, end)) {
        error = cut_short(name, "ELF header", end, size);
        return false;
    }
    uint8_t ident[6];
    uint32_t type = 0, machine = 0, entry_size = 0, count = 0, section_size = 0, section_count = 0;
    uint64_t table = 0, section_table = 0;
    file.read(0, sizeof ident, ident);
    file.u16(16, type);
    file.u16(18, machine);
    file.u64(0x20, table);
    file.u64(0x28, section_table);
    file.u16(0x36, entry_size);
    file.u16(0x38, count);
    file.u16(0x3A, section_size);
    file.u16(0x3C, section_count);
    // The offsets read above are those of the 64-bit layout, so the table fields mean nothing in a
    // file of another class. This is therefore settled before any of them is used.
    if (ident[4] != 2) {
        error = name +
                (ident[4] == 1 ? " is a 32-bit ELF file"
                               : " has an unknown ELF class " + std::to_string(ident[4])) +
                "; this host loads 64-bit x86-64 shared objects";
        return false;
    }
    // u16 reads little-endian, so a big-endian x86-64 number 62 (0x3E) would come out as 0x3E00,
    // or 15872. Testing the byte order first gives the true reason instead of an odd machine
    // number.
    if (ident[5] != 1) {
        error = name + " is a big-endian ELF file; this host loads little-endian x86-64 shared objects";
        return false;
    }
    if (machine != elf_machine_x86_64) {
        error = name + " is built for ELF machine " + std::to_string(machine) + ", not x86-64 (62)";
        return false;
    }
    if (type != elf_type_shared) {
        error = name + " is an ELF file of type " + std::to_string(type) +
                (type == 2   ? " (a program)"
                 : type == 1 ? " (an object file)"
                             : "") +
                ", not a shared object (3)";
        return false;
    }
    // The loop below reads fields at fixed places up to byte 0x28 of an entry, and the table's
    // length is count times this size, so only the exact size is taken.
    if (entry_size != elf_segment_entry) {
        error =
            name + " has program headers of " + std::to_string(entry_size) + " bytes, not the 56 of x86-64";
        return false;
    }
    // A table at byte 64 with 9 entries ends at 64 + 9 * 56 = 568. Once the whole table is known
    // to be inside, the loop can read each entry without a range test of its own.
    if (!inside(table, uint64_t(count) * entry_size, size, end)) {
        error = cut_short(name, "program header table", end, size);
        return false;
    }
    bool loads = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = table + uint64_t(i) * entry_size;
        uint32_t segment_type = 0;
        uint64_t offset = 0, address = 0, file_size = 0;
        file.u32(entry, segment_type);
        file.u64(entry + 8, offset);
        file.u64(entry + 0x10, address);
        file.u64(entry + 0x20, file_size);
        /* A segment of no bytes maps none; every other one the loader maps or reads from the file. */
        if (file_size > 0 && !inside(offset, file_size, size, end)) {
            error = cut_short(name, "segment " + std::to_string(i), end, size);
            return false;
        }
        if (segment_type == elf_segment_load) {
            loads = true;
            // The size kept is the bytes in the file, not the segment's size in memory, so
            // offset_of finds nothing for an address in the zero-filled tail. A loadable segment
            // of no bytes still counts as one but can hold no address.
            image.parts.push_back({ .address = address, .size = file_size, .offset = offset });
        }
    }
    if (!loads) {
        error = name + " has no loadable segment";
        return false;
    }
    /* The loader reads no section header, so those the file cannot hold are left out, not refused. */
    for (uint32_t i = 0; section_size >= elf_section_entry && i < section_count; ++i) {
        const uint64_t entry = section_table + uint64_t(i) * section_size;
        // Stopping here, rather than skipping one entry, keeps each place in image.sections equal
        // to the section's index in the file. A `link` is such an index, and a gap would make it
        // point at the wrong section.
        if (!inside(entry, elf_section_entry, size, end))
            break;
        ModuleImage::Section section{};
        file.u32(entry + 4, section.type);
        file.u64(entry + 0x18, section.offset);
        file.u64(entry + 0x20, section.size);
        file.u32(entry + 0x28, section.link);
        image.sections.push_back(section);
    }
    return true;
}

constexpr uint32_t dos_header_size = 64;
constexpr uint32_t pe_file_header_size = 24; /* the signature and the COFF file header */
constexpr uint32_t pe_machine_i386 = 0x14C;
constexpr uint32_t pe_magic_pe32 = 0x10B;
constexpr uint32_t pe_magic_pe32_plus = 0x20B;
constexpr uint32_t pe_flag_dll = 0x2000;
constexpr uint32_t pe_optional_fields = 96; /* a PE32 optional header up to its data directories */
constexpr uint32_t pe_section_entry = 40;

// Indexed by directory number, so the order is fixed and there must be a name for each of the 16
// numbers the loop below can reach.
const char* const directory_names[] = {
    "export",         "import",       "resource",       "exception", "security",           "relocation",
    "debug",          "architecture", "global pointer", "TLS",       "load configuration", "bound import",
    "import address", "delay import", "runtime",        "reserved",
};

/*
 * The loader follows every data directory into the mapped image without a test of its own, so one
 * that reaches past the image faults it. The security directory alone is a file offset, not read
 * at load.
 */
bool directories_inside(const ModuleBytes& file, uint64_t optional, uint32_t optional_size,
                        const std::string& name, std::string& error, ModuleImage& image)
{
    uint32_t image_size = 0, count = 0;
    file.u32(optional + 56, image_size);
    file.u32(optional + 92, count);
    // check_pe has already refused an optional header shorter than 96 bytes, without which this
    // subtraction would wrap. A size of 224 leaves room for (224 - 96) / 8 = 16 entries, one of
    // 104 for a single entry, whatever `count` claims.
    const uint32_t room = (optional_size - pe_optional_fields) / 8;
    for (uint32_t i = 0; i < std::min({ count, room, uint32_t(16) }); ++i) {
        uint32_t rva = 0, length = 0;
        file.u32(optional + pe_optional_fields + 8 * uint64_t(i), rva);
        file.u32(optional + pe_optional_fields + 8 * uint64_t(i) + 4, length);
        uint64_t end = 0;
        // An entry with both fields zero stands for a directory the image lacks. These addresses
        // are held against the image's size in memory, not the file's: 0x200 bytes at 0x3000 end
        // at 12800 and are refused in a 12288-byte image.
        if (i != 4 && (rva || length) && !inside(rva, length, image_size, end)) {
            error = name + " has its " + directory_names[i] + " directory end at address " +
                    std::to_string(end) + " of a " + std::to_string(image_size) + "-byte image";
            return false;
        }
        // Absent directories and the untested security one are added too, so that the place in the
        // list stays the directory number. The list can be shorter than 16, so a reader must test
        // its length.
        image.directories.push_back(rva);
    }
    return true;
}

// Each header gives the place of the next: the MS-DOS header leads to the PE header, that to the
// optional header, and its size to the section table. Each is tested against the file before its
// fields are used. As with check_elf, `image` may be partly filled on failure.
bool check_pe(const ModuleBytes& file, const std::string& name, std::string& error, ModuleImage& image)
{
    const uint64_t size = file.size();
    uint64_t end = 0;
    if (!inside(0, dos_header_size, size, end)) {
        error = cut_short(name, "MS-DOS header", end, size);
        return false;
    }
    uint32_t pe = 0, signature = 0;
    file.u32(0x3C, pe);
    if (!inside(pe, pe_file_header_size, size, end)) {
        error = cut_short(name, "PE header", end, size);
        return false;
    }
    file.u32(pe, signature);
    if (signature != 0x00004550) {
        error = name + " has no PE signature at byte " + std::to_string(pe) +
                ": an MS-DOS program, not a Windows DLL";
        return false;
    }
    uint32_t machine = 0, sections = 0, optional_size = 0, characteristics = 0;
    file.u16(uint64_t(pe) + 4, machine);
    file.u16(uint64_t(pe) + 6, sections);
    file.u16(uint64_t(pe) + 20, optional_size);
    file.u16(uint64_t(pe) + 22, characteristics);
    if (machine != pe_machine_i386) {
        error = name + " is built for machine " + hex(machine) + ", not 32-bit x86 (0x14C)";
        return false;
    }
    // The sum is made in 64 bits because `pe` can be any 32-bit value from the file.
    const uint64_t optional = uint64_t(pe) + pe_file_header_size;
    if (!inside(optional, optional_size, size, end)) {
        error = cut_short(name, "optional header", end, size);
        return false;
    }
    uint32_t magic = 0;
    // With fewer than 2 bytes there is no magic to read; it stays 0 and the message says there is
    // no PE32 optional header. The magic is tested before the length, since the minimum of 96
    // holds for PE32 only.
    if (optional_size < 2 || !file.u16(optional, magic) || magic != pe_magic_pe32) {
        error = name +
                (magic == pe_magic_pe32_plus ? " has a 64-bit (PE32+) optional header"
                                             : " has no PE32 optional header") +
                "; this host loads 32-bit x86 DLLs";
        return false;
    }
    // This covers the fixed fields read from here on, the last being the directory count at bytes
    // 92 to 95, and the subtraction in directories_inside.
    if (optional_size < pe_optional_fields) {
        error = name + " has an optional header of " + std::to_string(optional_size) +
                " bytes, too short for PE32 (at least 96)";
        return false;
    }
    if (!(characteristics & pe_flag_dll)) {
        error = name + " is a Windows program, not a DLL";
        return false;
    }
    uint32_t headers = 0;
    file.u32(optional + 60, headers);
    if (!inside(0, headers, size, end)) {
        error = cut_short(name, "header area", end, size);
        return false;
    }
    file.u32(optional + 28, image.image_base);
    if (!directories_inside(file, optional, optional_size, name, error, image))
        return false;
    // The table follows the optional header at its stated size, not at a fixed place. With the PE
    // header at 128 and an optional size of 224 it starts at 128 + 24 + 224 = 376, and three
    // sections end it at 496.
    const uint64_t table = optional + optional_size;
    if (!inside(table, uint64_t(sections) * pe_section_entry, size, end)) {
        error = cut_short(name, "section table", end, size);
        return false;
    }
    for (uint32_t i = 0; i < sections; ++i) {
        const uint64_t entry = table + uint64_t(i) * pe_section_entry;
        uint32_t virtual_size = 0, address = 0, raw_size = 0, raw = 0;
        file.u32(entry + 8, virtual_size);
        file.u32(entry + 12, address);
        file.u32(entry + 16, raw_size);
        file.u32(entry + 20, raw);
        // A section without bytes in the file may carry any offset, so it is not tested. For
        // others the full raw size must be inside, though less may be recorded: with a virtual
        // size of 0x1234 and a raw size of 0x1400, 0x1400 bytes are tested and 0x1234 kept.
        if (raw_size > 0 && !inside(raw, raw_size, size, end)) {
            error = cut_short(name, "section " + std::to_string(i), end, size);
            return false;
        }
        /* The loader maps no more of a section than its virtual size; the rest of the file's is padding. */
        image.parts.push_back(
            { .address = address, .size = std::min(virtual_size, raw_size), .offset = raw });
    }
    return true;
}

} // namespace

ModuleKind native_module_kind()
{
    // The kind follows from the platform's suffix alone, so any suffix other than .gau counts as
    // ELF.
    return std::strcmp(platform::module_suffix(), ".gau") == 0 ? ModuleKind::pe32 : ModuleKind::elf64;
}

std::string module_file_name(const std::string& module)
{
    return module + platform::module_suffix();
}

// The first part that holds the address wins; `out` is untouched when none does. With a part at
// address 0x2000 of 0x200 bytes at offset 0x800, address 0x2010 gives 0x810 and 0x2200 is already
// outside. Only this one byte is vouched for: a record starting here may run past the part.
bool ModuleImage::offset_of(uint64_t address, uint64_t& out) const
{
    for (const Part& part : parts)
        if (address >= part.address && address - part.address < part.size) {
            out = part.offset + (address - part.address);
            return true;
        }
    return false;
}

// Only the leading bytes are looked at, so true does not mean that check_module would accept the
// file. `kind` is left as it was when neither form matches.
bool module_kind_of(const ModuleBytes& file, ModuleKind& kind)
{
    uint8_t magic[4] = {};
    static const uint8_t elf_magic[4] = { 0x7F, 'E', 'L', 'F' };
    if (file.read(0, 4, magic) && std::memcmp(magic, elf_magic, 4) == 0)
        kind = ModuleKind::elf64;
    else if (file.read(0, 2, magic) && magic[0] == 'M' && magic[1] == 'Z')
        kind = ModuleKind::pe32;
    else
        return false;
    return true;
}

bool check_module(const ModuleBytes& file, ModuleKind kind, const std::string& name, std::string& error)
{
    ModuleImage image;
    return check_module(file, kind, name, error, image);
}

bool check_module(const ModuleBytes& file, ModuleKind kind, const std::string& name, std::string& error,
                  ModuleImage& image)
{
    // Both walks append to the lists, so an image used before must be emptied first or it would
    // mix the parts of two files.
    image = ModuleImage{ .kind = kind };
    uint8_t magic[4] = {};
    static const uint8_t elf_magic[4] = { 0x7F, 'E', 'L', 'F' };
    const bool elf = file.read(0, 4, magic) && std::memcmp(magic, elf_magic, 4) == 0;
    const bool pe = file.size() >= 2 && file.read(0, 2, magic) && magic[0] == 'M' && magic[1] == 'Z';
    const char* wanted =
        kind == ModuleKind::elf64 ? "x86-64 ELF shared objects (.so)" : "32-bit x86 Windows DLLs (.gau)";
    if (file.size() == 0) {
        error = name + " is empty";
        return false;
    }
    /* Shorter than the first header of either kind: said alike whichever kind this build loads. */
    if (file.size() < std::min(elf_header_size, dos_header_size)) {
        error = name + " is not a module: a " + std::to_string(file.size()) +
                "-byte file is too short to hold the headers of one";
        return false;
    }
    if (!elf && !pe) {
        error = name + " is not a module: neither an ELF shared object nor a Windows DLL";
        return false;
    }
    // Exactly one of `elf` and `pe` is true by now, so this one comparison catches both an ELF
    // file where a DLL is wanted and the reverse.
    if (elf != (kind == ModuleKind::elf64)) {
        error = name + (elf ? " is an ELF file" : " is a Windows file") + "; this host loads " + wanted;
        return false;
    }
    return elf ? check_elf(file, name, error, image) : check_pe(file, name, error, image);
}

// The first failing test gives the reason, and the order matters: without the two exports the ids
// are not worth reporting, and the routines are named only for a gauge known to exist with a name
// of accepted length.
std::string gauge_module_refusal(const ModuleRecords& records)
{
    if (!records.imports || !records.linkage)
        return "not a gauge module (no ImportTable or Linkage export)";
    if (records.module_id != MODULE_ID_GAUGES)
        return "not a gauge module (module id " + std::to_string(records.module_id) + ")";
    if (records.import_id != IMPORT_ID_PANELS)
        return "ImportTable does not ask for the panel services";
    if (!records.lists_gauge)
        return "the module lists no gauge";
    if (records.long_name)
        return "the name of its gauge is longer than " + std::to_string(max_gauge_name) + " characters";
    /* A routine the host would call through a null pointer. */
    static const char* const routines[] = { "query",    "install", "initialize", "update",
                                            "generate", "draw",    "kill" };
    // Bit i belongs to routines[i], so the two orders must stay in step. A value of 0x5F lacks
    // only bit 5 and is reported as having no draw routine; 0x7F passes. Only the first missing
    // routine is named.
    for (uint32_t i = 0; i < 7; ++i)
        if (!(records.routines & (1u << i)))
            return "the gauge header of " + quote(records.gauge) + " has no " + routines[i] + " routine";
    return {};
}

std::string face_file(const std::string& path)
{
    const std::string suffix = platform::module_suffix();
    std::string file = path;
    // A path is shortened only if something stands before the suffix. Where the suffix is .so,
    // "fuel.so" gives "fuel.bmp", while a bare ".so" or a name with another ending keeps all of it
    // and gets .bmp added.
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
        file.resize(file.size() - suffix.size());
    return file + ".bmp";
}

std::string face_problem(const std::string& path, ModuleKind kind, const std::string& why)
{
    const std::string where =
        kind == ModuleKind::pe32 ? "(bitmap resource 4096 of " + quote(path) + ")" : quote(face_file(path));
    return "cannot read its face bitmap " + where + ": " + why;
}

std::string module_size_problem(uint64_t size)
{
    // The limit itself is allowed: 67,108,864 bytes pass and one more is refused, just as in
    // ModuleBytes::copy. read_small_file relies on that match, taking an empty answer to mean that
    // the copy failed for another reason than size.
    if (size <= module_size_limit)
        return {};
    return std::to_string(size) + " bytes is too large for a module (at most 64 MiB)";
}

} // namespace panel
