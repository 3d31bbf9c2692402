/*
 * Reading a module's gauge name from its file. Every offset and count comes from the file, so each
 * read is checked against the file's size before it is made.
 */
#include "module_files.h"
#include "bitmap.h"
#include "module_check.h"
#include "gauge_registry.h"
#include "panel.h"
#include "panel_host.h"
#include "platform.h"
#include "text.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

namespace gaugehost {

namespace {

/* Little-endian reads that fail, rather than read past the end, on a short or hostile file. */
using Bytes = panel::ModuleBytes;

constexpr size_t gauge_name_limit = 255;

/* Gauges a module may name in its Linkage, read before the list is taken as unending. */
constexpr size_t gauge_table_limit = 16;

/* 32-bit Windows layouts of the two records read: Linkage's gauge table, the header's name and elements. */
constexpr uint32_t pe_linkage_gauge_table = 24;
constexpr uint32_t pe_header_gauge_name = 4;
constexpr uint32_t pe_header_elements = 8;

/* What the host checks of a library's records once loaded, as read from its file. */
struct Records {
    bool imports = false, linkage = false; /* both exported */
    uint32_t module_id = 0;                /* Linkage's first field */
    uint32_t import_id = 0;                /* the id of ImportTable's first entry */
    bool lists_gauge = false;              /* a first gauge header with a root element */
};

/* A 32-bit Windows image in its file: its headers checked, its virtual addresses mapped to offsets. */
class PeFile {
public:
    explicit PeFile(const Bytes& file) : file_(file) {}

    bool open(std::string& error)
    {
        uint32_t pe = 0, signature = 0, machine = 0, optional_size = 0, magic = 0;
        if (!file_.u32(0x3C, pe) || !file_.u32(pe, signature) || signature != 0x00004550) {
            error = "not a PE file";
            return false;
        }
        if (!file_.u16(pe + 4, machine) || !file_.u16(pe + 6, sections_) ||
            !file_.u16(pe + 20, optional_size)) {
            error = "truncated PE header";
            return false;
        }
        optional_ = uint64_t(pe) + 24;
        if (machine != 0x14C || !file_.u16(optional_, magic) || magic != 0x10B) {
            error = "not a 32-bit x86 module";
            return false;
        }
        if (!file_.u32(optional_ + 28, image_base_) || !file_.u32(optional_ + 92, directories_)) {
            error = "truncated PE header";
            return false;
        }
        section_table_ = optional_ + optional_size;
        return true;
    }

    /* Data directory `index` (0 exports, 2 resources); false when the image has none. */
    bool directory(uint32_t index, uint32_t& rva) const
    {
        return index < directories_ && file_.u32(optional_ + 96 + 8 * uint64_t(index), rva) && rva != 0;
    }

    /* A virtual address of the image, as the file offset that holds it. */
    bool offset_of(uint32_t rva, uint64_t& out) const
    {
        for (uint32_t i = 0; i < sections_; ++i) {
            const uint64_t entry = section_table_ + uint64_t(i) * 40;
            uint32_t virtual_size = 0, address = 0, raw_size = 0, raw = 0;
            if (!file_.u32(entry + 8, virtual_size) || !file_.u32(entry + 12, address) ||
                !file_.u32(entry + 16, raw_size) || !file_.u32(entry + 20, raw))
                return false;
            if (rva >= address && rva - address < std::min(virtual_size, raw_size)) {
                out = uint64_t(raw) + (rva - address);
                return true;
            }
        }
        return false;
    }

    /* The same for an address of the image loaded at its preferred base. */
    bool offset_of_address(uint32_t address, uint64_t& out) const
    {
        return address >= image_base_ && offset_of(address - image_base_, out);
    }

private:
    const Bytes& file_;
    uint32_t sections_ = 0, image_base_ = 0, directories_ = 0;
    uint64_t optional_ = 0, section_table_ = 0;
};

bool pe_gauge_names(const Bytes& file, std::vector<std::string>& names, std::string& error, Records& records)
{
    PeFile pe(file);
    if (!pe.open(error))
        return false;
    uint32_t export_rva = 0;
    if (!pe.directory(0, export_rva)) {
        error = "no export directory";
        return false;
    }
    uint64_t exports = 0, functions = 0, linkage = 0;
    uint32_t base = 0, count = 0, functions_rva = 0, linkage_rva = 0;
    if (!pe.offset_of(export_rva, exports) || !file.u32(exports + 16, base) ||
        !file.u32(exports + 20, count) || !file.u32(exports + 28, functions_rva) ||
        !pe.offset_of(functions_rva, functions)) {
        error = "unreadable export directory";
        return false;
    }
    /* The simulator finds ImportTable as ordinal 1 and Linkage as ordinal 2. */
    uint32_t imports_rva = 0;
    uint64_t imports = 0;
    records.imports = base <= 1 && 1 - base < count &&
                      file.u32(functions + 4 * uint64_t(1 - base), imports_rva) &&
                      pe.offset_of(imports_rva, imports) && file.u32(imports, records.import_id);
    if (base > 2 || 2 - base >= count || !file.u32(functions + 4 * uint64_t(2 - base), linkage_rva) ||
        !pe.offset_of(linkage_rva, linkage)) {
        error = "no Linkage export (ordinal 2)";
        return false;
    }
    records.linkage = file.u32(linkage, records.module_id);
    for (size_t i = 0; i < gauge_table_limit; ++i) {
        uint32_t header_va = 0, name_va = 0;
        uint64_t header = 0, name_at = 0;
        std::string name;
        /* The list ends at a null entry; past the first, an entry that cannot be read ends it too. */
        if (!file.u32(linkage + pe_linkage_gauge_table + 4 * i, header_va) ||
            !pe.offset_of_address(header_va, header) || !file.u32(header + pe_header_gauge_name, name_va) ||
            !pe.offset_of_address(name_va, name_at) || !file.string(name_at, gauge_name_limit, name)) {
            if (i > 0)
                break;
            error = "Linkage names no readable gauge header";
            return false;
        }
        if (i == 0) {
            uint32_t elements_va = 0, root_va = 0;
            uint64_t elements = 0;
            records.lists_gauge = file.u32(header + pe_header_elements, elements_va) &&
                                  pe.offset_of_address(elements_va, elements) &&
                                  file.u32(elements, root_va) && root_va != 0;
        }
        names.push_back(std::move(name));
    }
    return true;
}

/* Resource types and the face's id, as the host asks for them. */
constexpr uint32_t resource_type_bitmap = 2;
constexpr uint32_t face_bitmap_id = 4096;
constexpr uint32_t resource_subdirectory = 0x80000000;

/*
 * In the resource directory at `directory` (a file offset), the OffsetToData of the entry with
 * numeric id `id`, or of the first entry when `id` is negative.
 */
bool resource_entry(const Bytes& file, uint64_t directory, int64_t id, uint32_t& to)
{
    uint32_t named = 0, numbered = 0;
    if (!file.u16(directory + 12, named) || !file.u16(directory + 14, numbered))
        return false;
    for (uint32_t i = 0; i < named + numbered; ++i) {
        const uint64_t entry = directory + 16 + 8 * uint64_t(i);
        uint32_t name = 0;
        if (!file.u32(entry, name) || !file.u32(entry + 4, to))
            return false;
        if (id < 0 || ((name & resource_subdirectory) == 0 && name == uint64_t(id)))
            return true;
    }
    return false;
}

/* The face, bitmap resource 4096, as the system's resource loader would hand it to the host. */
bool pe_face(const Bytes& file, std::vector<uint8_t>& dib, std::string& error)
{
    PeFile pe(file);
    if (!pe.open(error))
        return false;
    uint32_t resource_rva = 0, type = 0, named = 0, language = 0, data_rva = 0, data_size = 0;
    uint64_t root = 0, data = 0;
    if (!pe.directory(2, resource_rva) || !pe.offset_of(resource_rva, root)) {
        error = "no resources";
        return false;
    }
    if (!resource_entry(file, root, resource_type_bitmap, type) || !(type & resource_subdirectory) ||
        !resource_entry(file, root + (type & ~resource_subdirectory), face_bitmap_id, named) ||
        !(named & resource_subdirectory) ||
        !resource_entry(file, root + (named & ~resource_subdirectory), -1, language) ||
        (language & resource_subdirectory)) {
        error = "no bitmap resource 4096";
        return false;
    }
    if (!file.u32(root + language, data_rva) || !file.u32(root + language + 4, data_size) ||
        !pe.offset_of(data_rva, data) || !file.copy(data, data_size, dib)) {
        error = "bitmap resource 4096 lies outside the file";
        return false;
    }
    return true;
}

/*
 * x86-64 layouts: the pointers are 8 bytes, so the records are wider than on Windows. A 64-bit
 * build lays the records out so itself, which it checks; a 32-bit one cannot.
 */
constexpr uint64_t elf_linkage_gauge_table = 40;
constexpr uint64_t elf_header_gauge_name = 8;
constexpr uint64_t elf_header_elements = 16;
static_assert(sizeof(void*) != 8 || offsetof(MODULE_LINKAGE, gauge_table) == elf_linkage_gauge_table);
static_assert(sizeof(void*) != 8 || offsetof(GAUGEHDR, gauge_name) == elf_header_gauge_name);
static_assert(sizeof(void*) != 8 || offsetof(GAUGEHDR, elements_list) == elf_header_elements);

bool elf_gauge_names(const Bytes& file, std::vector<std::string>& names, std::string& error, Records& records)
{
    uint32_t machine = 0, section_size = 0, section_count = 0, segment_size = 0, segment_count = 0;
    uint64_t sections = 0, segments = 0;
    if (!file.u16(18, machine) || machine != 62 || !file.u64(0x20, segments) || !file.u64(0x28, sections) ||
        !file.u16(0x36, segment_size) || !file.u16(0x38, segment_count) || !file.u16(0x3A, section_size) ||
        !file.u16(0x3C, section_count) || section_size < 64 || segment_size < 56) {
        error = "not an x86-64 shared object";
        return false;
    }
    auto section = [&](uint32_t i, uint32_t& type, uint64_t& offset, uint64_t& size, uint32_t& link) {
        const uint64_t entry = sections + uint64_t(i) * section_size;
        return file.u32(entry + 4, type) && file.u64(entry + 0x18, offset) && file.u64(entry + 0x20, size) &&
               file.u32(entry + 0x28, link);
    };
    /* An address of the loaded image, as the file offset of a loaded segment that holds it. */
    auto offset_of = [&](uint64_t address, uint64_t& out) {
        for (uint32_t i = 0; i < segment_count; ++i) {
            const uint64_t entry = segments + uint64_t(i) * segment_size;
            uint32_t type = 0;
            uint64_t offset = 0, virtual_address = 0, file_size = 0;
            if (!file.u32(entry, type) || !file.u64(entry + 8, offset) ||
                !file.u64(entry + 0x10, virtual_address) || !file.u64(entry + 0x20, file_size))
                return false;
            if (type == 1 /* PT_LOAD */ && address >= virtual_address &&
                address - virtual_address < file_size) {
                out = offset + (address - virtual_address);
                return true;
            }
        }
        return false;
    };
    /* Linkage's and ImportTable's addresses from the dynamic symbols. */
    uint64_t linkage = 0, imports = 0;
    bool found = false;
    for (uint32_t i = 0; i < section_count && !found; ++i) {
        uint32_t type = 0, link = 0, string_type = 0, unused = 0;
        uint64_t offset = 0, size = 0, strings = 0, strings_size = 0;
        if (!section(i, type, offset, size, link) || type != 11 /* SHT_DYNSYM */)
            continue;
        if (!section(link, string_type, strings, strings_size, unused))
            break;
        for (uint64_t at = offset; at + 24 <= offset + size; at += 24) {
            uint32_t name_offset = 0;
            std::string symbol;
            if (!file.u32(at, name_offset) || name_offset >= strings_size ||
                !file.string(strings + name_offset, 64, symbol))
                break;
            if (symbol == "ImportTable" && file.u64(at + 8, imports))
                records.imports = true;
            if (symbol == "Linkage" && file.u64(at + 8, linkage))
                found = true;
        }
    }
    uint64_t at = 0;
    records.imports = records.imports && offset_of(imports, at) && file.u32(at, records.import_id);
    if (!found) {
        error = "no Linkage symbol";
        return false;
    }
    records.linkage = offset_of(linkage, at) && file.u32(at, records.module_id);
    /*
     * In a shared object a pointer field holds its target only after relocation: the target is the
     * addend of the relative relocation at the field's address, or the stored value without one.
     */
    auto pointer_at = [&](uint64_t address, uint64_t& out) {
        for (uint32_t i = 0; i < section_count; ++i) {
            uint32_t type = 0, link = 0;
            uint64_t offset = 0, size = 0;
            if (!section(i, type, offset, size, link) || type != 4 /* SHT_RELA */)
                continue;
            for (uint64_t at = offset; at + 24 <= offset + size; at += 24) {
                uint64_t where = 0, info = 0, addend = 0;
                if (!file.u64(at, where) || !file.u64(at + 8, info) || !file.u64(at + 16, addend))
                    return false;
                if (where == address && (info & 0xFFFFFFFF) == 8 /* R_X86_64_RELATIVE */) {
                    out = addend;
                    return true;
                }
            }
        }
        uint64_t stored = 0;
        return offset_of(address, stored) && file.u64(stored, out) && out != 0;
    };
    for (size_t i = 0; i < gauge_table_limit; ++i) {
        uint64_t header = 0, name_address = 0, name_at = 0;
        std::string name;
        if (!pointer_at(linkage + elf_linkage_gauge_table + 8 * i, header) ||
            !pointer_at(header + elf_header_gauge_name, name_address) || !offset_of(name_address, name_at) ||
            !file.string(name_at, gauge_name_limit, name)) {
            /* The list ends at a null entry, which holds neither a relocation nor a stored address. */
            if (i > 0)
                break;
            error = "Linkage names no readable gauge header";
            return false;
        }
        uint64_t elements = 0, root = 0;
        if (i == 0)
            records.lists_gauge =
                pointer_at(header + elf_header_elements, elements) && pointer_at(elements, root);
        names.push_back(std::move(name));
    }
    return true;
}

} // namespace

namespace {

bool gauge_names(const Bytes& file, std::vector<std::string>& names, std::string& error, Records& records)
{
    names.clear();
    records = Records();
    uint8_t magic[6] = {};
    const bool six = file.read(0, 6, magic);
    if (file.size() >= 2 && file.read(0, 2, magic) && magic[0] == 'M' && magic[1] == 'Z')
        return pe_gauge_names(file, names, error, records);
    if (six && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
        if (magic[4] != 2 || magic[5] != 1) {
            error = "not a 64-bit little-endian ELF file";
            return false;
        }
        return elf_gauge_names(file, names, error, records);
    }
    error = "neither a Windows DLL nor an ELF shared object";
    return false;
}

bool gauge_names(const Bytes& file, std::vector<std::string>& names, std::string& error)
{
    Records records;
    return gauge_names(file, names, error, records);
}

/* What the host would refuse the library for once loaded, or empty; for a file the reader could follow. */
std::string refusal_of(const Records& records)
{
    return panel::gauge_module_refusal(records.imports && records.linkage, records.module_id,
                                       records.import_id, records.lists_gauge);
}

} // namespace

bool read_gauge_names(const std::vector<uint8_t>& bytes, std::vector<std::string>& names, std::string& error)
{
    return gauge_names(Bytes(bytes), names, error);
}

bool read_gauge_name(const std::vector<uint8_t>& bytes, std::string& name, std::string& error)
{
    std::vector<std::string> names;
    if (!read_gauge_names(bytes, names, error))
        return false;
    name = names.front();
    return true;
}

namespace {

/* A module file opened for reads of its headers and records only; refused when far larger than any module. */
bool open_module(const std::string& path, Bytes& file, std::string& error)
{
    std::string why;
    if (!file.open(path, why)) {
        error = panel::quote(path) + " cannot be read: " + why;
        return false;
    }
    error = panel::module_size_problem(file.size());
    return error.empty();
}

/* A small file read whole: a native module's face bitmap. */
bool read_small_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    Bytes file;
    std::string why;
    if (!file.open(path, why)) {
        error = why;
        return false;
    }
    if (!file.copy(0, file.size(), bytes)) {
        error = panel::module_size_problem(file.size());
        if (error.empty())
            error = "it cannot be read";
        return false;
    }
    return true;
}

} // namespace

bool read_gauge_name_of(const std::string& path, std::string& name, std::string& error)
{
    Bytes file;
    std::vector<std::string> names;
    if (!open_module(path, file, error) || !gauge_names(file, names, error))
        return false;
    name = names.front();
    return true;
}

bool read_module_file(const std::string& path, ModuleFile& module, std::string& error)
{
    module = ModuleFile();
    Bytes file;
    Records records;
    if (!open_module(path, file, error))
        return false;
    /* What the host would refuse a library for is said in its words, whether or not the names were read. */
    const bool named = gauge_names(file, module.gauges, error, records);
    std::string unloadable;
    if (panel::check_module(file, panel::native_module_kind(), panel::quote(path), unloadable))
        module.refusal = refusal_of(records);
    if (!named) {
        if (!module.refusal.empty())
            error = module.refusal;
        return false;
    }
    bitmap::Dib dib;
    uint8_t magic = 0;
    if (file.read(0, 1, &magic) && magic == 'M') {
        module.face_where = path;
        module.face_kind = panel::ModuleKind::pe32;
        std::vector<uint8_t> face;
        if (pe_face(file, face, module.face_error) && bitmap::parse_dib(face, dib, module.face_error))
            module.face = { dib.width, dib.height };
        return true;
    }
    /* A native module's face is the bitmap file beside it, where the native host reads it from. */
    module.face_where = path;
    module.face_kind = panel::ModuleKind::elf64;
    std::vector<uint8_t> face;
    if (read_small_file(panel::face_file(path), face, module.face_error) &&
        bitmap::parse_file(face, dib, module.face_error))
        module.face = { dib.width, dib.height };
    return true;
}

std::string face_problem(const ModuleFile& module)
{
    if (module.face_error.empty() && module.face.width > 0 && module.face.height > 0)
        return {};
    return panel::face_problem(module.face_where, module.face_kind,
                               module.face_error.empty() ? "it has no pixels" : module.face_error);
}

std::string module_for_gauge_name(const std::string& gauge)
{
    for (const gauges::Registered& registered : gauges::registry)
        if (registered.shipped && gauge == registered.gauge)
            return registered.module;
    return gauge;
}

std::string join_path(const std::string& dir, const std::string& file)
{
    return platform::join_path(dir, file);
}

namespace {

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/* What a look through the modules folder learnt of each module file of this platform's kind. */
struct Listed {
    std::string file;  /* its name in the folder */
    std::string gauge; /* the gauge its Linkage names first; empty when unreadable */
    std::string why;   /* why it is not taken for a module; empty when it is */
    bool too_large = false;
};

/* The folder's module files in name order, each read no further than its headers and gauge name. */
std::vector<Listed> list_modules(const std::string& dir)
{
    namespace fs = std::filesystem;
    const std::string suffix = panel::module_file_name("");
    std::vector<Listed> files;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (ends_with(file, suffix) && it->is_regular_file(ec))
            files.push_back({ .file = file });
    }
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.file < b.file; });
    for (Listed& listed : files) {
        const std::string path = join_path(dir, listed.file);
        Bytes file;
        std::vector<std::string> names;
        std::string error;
        if (!open_module(path, file, listed.why)) {
            listed.too_large = file.size() > panel::module_size_limit;
            continue;
        }
        if (!panel::check_module(file, panel::native_module_kind(), panel::quote(path), listed.why))
            continue;
        Records records;
        if (gauge_names(file, names, error, records))
            listed.gauge = names.front();
        /* Refused here in the words the host would refuse it in once loaded. */
        if (const std::string refusal = refusal_of(records); !refusal.empty())
            listed.why = panel::quote(path) + ": " + refusal;
    }
    return files;
}

/* The holders of `gauge`: the file named after its module wins, else the first in name order. */
void choose(const std::string& dir, const std::string& gauge, const std::vector<Listed>& files,
            FoundModule& found)
{
    const std::string named = panel::module_file_name(module_for_gauge_name(gauge));
    std::vector<std::string> holders;
    for (const Listed& listed : files)
        if (listed.why.empty() && listed.gauge == gauge)
            holders.push_back(listed.file);
    if (holders.empty())
        return;
    auto winner = std::find(holders.begin(), holders.end(), named);
    found.how = holders.size() == 1 ? "the one module file in the folder that holds the gauge"
                : winner != holders.end()
                    ? "named after its module, of " + std::to_string(holders.size()) +
                          " files in the folder that hold the gauge"
                    : "the first in name order of " + std::to_string(holders.size()) +
                          " files in the folder that hold the gauge, none named after its module";
    if (winner == holders.end())
        winner = holders.begin();
    found.path = join_path(dir, *winner);
    found.gauge = gauge;
    for (const std::string& holder : holders)
        if (holder != *winner)
            found.others.push_back(join_path(dir, holder));
}

/* Notes for files the look skipped that a user would take for the module: too large, or named as it. */
void note_skipped(const std::string& dir, const std::string& named, const std::vector<Listed>& files,
                  FoundModule& found)
{
    for (const Listed& listed : files) {
        const std::string path = join_path(dir, listed.file);
        if (listed.why.empty() || path == found.path)
            continue;
        if (listed.too_large)
            found.notes.push_back("skipping " + panel::quote(path) + ": " + listed.why);
        else if (listed.file == named && !found.path.empty())
            found.notes.push_back(listed.why + "; skipped for another file that holds the gauge");
        else if (found.path.empty())
            found.notes.push_back(listed.why + "; skipped, so not looked in for the gauge");
    }
}

/*
 * Names that differ from `name` only in case, for a message about one that is not there. Of the
 * files that hold such a gauge, the one a load would take is named: the file named after its module.
 */
void case_hint(const std::string& name, const std::vector<Listed>& files, FoundModule& found)
{
    const std::string suffix = panel::module_file_name("");
    std::vector<const Listed*> order;
    for (const Listed& listed : files)
        if (!listed.gauge.empty() &&
            listed.file == panel::module_file_name(module_for_gauge_name(listed.gauge)))
            order.push_back(&listed);
    for (const Listed& listed : files)
        order.push_back(&listed);
    for (const Listed* each : order) {
        const Listed& listed = *each;
        const std::string module = listed.file.substr(0, listed.file.size() - suffix.size());
        const std::string nears[] = { listed.gauge, module };
        for (size_t i = 0; i < 2; ++i)
            if (!nears[i].empty() && nears[i] != name && hosttext::lower(nears[i]) == hosttext::lower(name)) {
                found.hint = "names are case-sensitive: " + panel::quote(listed.file) +
                             (i == 0 ? " holds gauge " : " is module ") + panel::quote(nears[i]);
                return;
            }
    }
}

} // namespace

FoundModule locate_module(const std::string& dir, const std::string& name, bool gauge_only)
{
    FoundModule found;
    const std::vector<Listed> files = list_modules(dir);
    auto listed = [&](const std::string& file) -> const Listed* {
        for (const Listed& entry : files)
            if (entry.file == file)
                return &entry;
        return nullptr;
    };
    if (const size_t bang = name.find('!'); bang != std::string::npos && !gauge_only) {
        /* MODULE!GAUGE, as a panel file writes it: that module's file, which must hold that gauge. */
        const std::string file = panel::module_file_name(name.substr(0, bang));
        found.gauge = name.substr(bang + 1);
        if (const Listed* entry = listed(file)) {
            found.path = join_path(dir, file);
            found.how = "named by its module";
            if (!entry->why.empty())
                found.error = entry->why;
            else if (!entry->gauge.empty() && entry->gauge != found.gauge)
                found.error = panel::quote(found.path) + " holds gauge " + panel::quote(entry->gauge) +
                              ", not " + panel::quote(found.gauge);
        } else {
            case_hint(name.substr(0, bang), files, found);
        }
        note_skipped(dir, file, files, found);
        return found;
    }
    const std::string named = panel::module_file_name(module_for_gauge_name(name));
    choose(dir, name, files, found);
    if (found.path.empty() && !gauge_only) {
        /* A module's own name: that file, whatever gauge it holds. */
        if (const Listed* entry = listed(panel::module_file_name(name)); entry && entry->why.empty()) {
            found.path = join_path(dir, entry->file);
            found.gauge = entry->gauge;
            found.how = "the module of that name";
        }
    }
    if (found.path.empty()) {
        /* A file that cannot be followed may still be the module asked for; loading it tells why not. */
        const Listed* entry = listed(named);
        if (entry && (!entry->why.empty() || entry->gauge.empty())) {
            found.path = join_path(dir, named);
            found.gauge = name;
            found.how = "the file the naming rule gives";
            found.error = entry->why;
        }
    }
    note_skipped(dir, named, files, found);
    if (found.path.empty())
        case_hint(name, files, found);
    return found;
}

std::string find_module(const std::string& dir, const std::string& gauge)
{
    return locate_module(dir, gauge, true).path;
}

std::string find_gauge_or_module(const std::string& dir, const std::string& name)
{
    return locate_module(dir, name, false).path;
}

namespace {

/* The longest part of a name a message shows; a line of megabytes is not echoed whole. */
constexpr size_t max_shown_name = 64;

std::string shown_name(const std::string& name)
{
    if (name.size() <= max_shown_name)
        return panel::quote(name);
    return panel::quote(name.substr(0, max_shown_name)) + "... (" + std::to_string(name.size()) + " bytes)";
}

} // namespace

std::string load_name_refusal(const std::string& name)
{
    /* The naming rule makes a file name of the gauge name, which must stay in the modules folder. */
    if (name.find_first_of("/\\:") != std::string::npos)
        return "bad gauge name " + shown_name(name) + ": a gauge name has no / \\ or :";
    if (const size_t bang = name.find('!'); bang != std::string::npos && bang + 1 == name.size())
        return "no gauge name after the \"!\" of " + shown_name(name) +
               ": MODULE!GAUGE names the module's file and the gauge it holds";
    return "";
}

std::string not_found_refusal(const std::string& dir, const std::string& name, const FoundModule& found)
{
    if (!found.path.empty())
        return "";
    const std::string hint = found.hint.empty() ? "" : "; " + found.hint;
    if (!std::filesystem::is_directory(std::filesystem::path(dir)))
        return "no module for gauge " + shown_name(name) + ": the modules folder " + panel::quote(dir) +
               " does not exist";
    if (name.find('!') != std::string::npos)
        return "no module file " + panel::quote(panel::module_file_name(name.substr(0, name.find('!')))) +
               " in " + panel::quote(dir) + " for " + shown_name(name) + hint;
    return "no module for gauge " + shown_name(name) + " in " + panel::quote(dir) + " (looked for " +
           shown_name(panel::module_file_name(module_for_gauge_name(name))) +
           " and for a module whose Linkage names the gauge)" + hint;
}

} // namespace gaugehost
