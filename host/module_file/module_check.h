/*
 * A module file checked before the system loader sees it. The loaders map a library's segments
 * from the file as its headers describe them, so a file cut short faults inside the loader
 * instead of failing; every range the loader maps is checked against the file here first. The
 * checks read bytes only, so either kind of module can be checked on either platform.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace panel {

/* The largest file taken for a module; a gauge module is a few kilobytes. */
constexpr uint64_t module_size_limit = uint64_t(64) << 20;

/*
 * A module file's bytes, read as asked for and never whole: in memory, or from a file through one
 * cached window. Every read that would reach past the end fails instead.
 */
class ModuleBytes {
public:
    ModuleBytes() = default;
    explicit ModuleBytes(std::span<const uint8_t> bytes) : memory_(bytes), size_(bytes.size()) {}
    ModuleBytes(const ModuleBytes&) = delete;
    ModuleBytes& operator=(const ModuleBytes&) = delete;

    /* Opens the file; false with a reason in words ("does not exist", ...). */
    bool open(const std::string& path, std::string& why);

    uint64_t size() const { return size_; }
    /* `count` bytes from `at`, all inside the file. */
    bool read(uint64_t at, size_t count, uint8_t* out) const;
    /* Little-endian numbers. */
    bool u16(uint64_t at, uint32_t& out) const;
    bool u32(uint64_t at, uint32_t& out) const;
    bool u64(uint64_t at, uint64_t& out) const;
    /* A NUL-terminated string of at most `limit` characters. */
    bool string(uint64_t at, size_t limit, std::string& out) const;
    /* `count` bytes from `at` as a copy; a count over the size limit is refused unread. */
    bool copy(uint64_t at, uint64_t count, std::vector<uint8_t>& out) const;

private:
    bool fill(uint64_t at) const;

    std::span<const uint8_t> memory_;
    mutable std::ifstream file_;
    bool from_file_ = false;
    uint64_t size_ = 0;
    /* The window of the file last read, so that the many small reads of a header walk are few. */
    mutable std::vector<uint8_t> window_;
    mutable uint64_t window_at_ = 0;
};

/* The kinds of module file: x86-64 ELF shared objects natively, 32-bit x86 Windows DLLs on Windows. */
enum class ModuleKind { elf64, pe32 };

/* The kind this build's host loads. */
ModuleKind native_module_kind();

/* The file a module of this name has on this platform: NAME.gau on Windows, NAME.so natively. */
std::string module_file_name(const std::string& module);

/*
 * What the one walk of a module's headers learnt: where each part of the loaded image lies in the
 * file, so that a reader of the module's records follows addresses without walking the headers again.
 */
struct ModuleImage {
    ModuleKind kind = ModuleKind::elf64;
    /* A part of the image the file holds: a PE section or an ELF loadable segment. */
    struct Part {
        uint64_t address; /* in the image: relative to its base for PE, as linked for ELF */
        uint64_t size;    /* the bytes of it the file holds */
        uint64_t offset;  /* where they are in the file */
    };
    std::vector<Part> parts;
    /* PE: the preferred base and the data directories' addresses (0 for one the image lacks). */
    uint32_t image_base = 0;
    std::vector<uint32_t> directories;
    /* ELF: the section headers that lie in the file, for the dynamic symbols and relocations. */
    struct Section {
        uint32_t type, link;
        uint64_t offset, size;
    };
    std::vector<Section> sections;

    /* An address of the image (for PE relative to its base), as the file offset that holds it. */
    bool offset_of(uint64_t address, uint64_t& out) const;
};

/*
 * The headers of a module of `kind` against the file: the form, word size and machine, the kind of
 * library, and every range of the file the loader maps lying inside it. False with a sentence that
 * starts with `name` ("\"x.so\" is cut short: its segment 2 ends at byte 11234 of a 9000-byte file").
 * What the walk found is left in `image`.
 */
bool check_module(const ModuleBytes& file, ModuleKind kind, const std::string& name, std::string& error,
                  ModuleImage& image);
bool check_module(const ModuleBytes& file, ModuleKind kind, const std::string& name, std::string& error);

/* The kind of module the file's first bytes say it is; false for neither. */
bool module_kind_of(const ModuleBytes& file, ModuleKind& kind);

/*
 * The same for a file: opened, its size within module_size_limit, its headers checked for this
 * build's kind; messages start with the quoted path.
 */
bool check_module_file(const std::string& path, std::string& error);

/* The longest gauge name the host takes. */
constexpr size_t max_gauge_name = 255;

/* What the host checks of a library's records, as read from the loaded library or from its file. */
struct ModuleRecords {
    bool imports = false, linkage = false; /* both exported */
    uint32_t module_id = 0;                /* Linkage's first field */
    uint32_t import_id = 0;                /* the id of ImportTable's first entry */
    bool lists_gauge = false;              /* a first gauge header with a root element */
    std::string gauge;                     /* that gauge's name, as far as max_gauge_name */
    bool long_name = false;                /* its name runs on past max_gauge_name characters */
    uint32_t routines = 0;                 /* a bit for each of its seven routines set, query's the lowest */
};

/*
 * What the host refuses a library for once it is loaded, from what its records hold: both records
 * exported, the module id, the panels entry of ImportTable, a gauge with a root element, a name of
 * at most max_gauge_name characters, all seven routines. Empty for a gauge module. The host asks it
 * of the loaded records, and check, a scenario's check and the module search of the records in the
 * file, so all say the same.
 */
std::string gauge_module_refusal(const ModuleRecords& records);

/* The bitmap file beside a native module, which its resource script embeds and the native host reads. */
std::string face_file(const std::string& path);

/*
 * "cannot read its face bitmap WHERE: WHY" for the module at `path`: WHERE the quoted .bmp beside a
 * native module, "(bitmap resource 4096 of PATH)" for a .gau. Host and file reader say it alike.
 */
std::string face_problem(const std::string& path, ModuleKind kind, const std::string& why);

/* Why a file of `size` bytes is not taken for a module, or empty when its size is fine. */
std::string module_size_problem(uint64_t size);

} // namespace panel
