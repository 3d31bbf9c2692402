/*
 * Reading a module's records from its file, through the parts of the image its header walk found.
 * Every offset and count comes from the file, so each read is checked against the file's size
 * before it is made.
 */
#include "module_walk.h"
#include "../../frame/panel_abi.h"
#include "text.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <system_error>

namespace panel {

namespace {

using Bytes = ModuleBytes;
using hosttext::quote;

constexpr size_t gauge_name_limit = max_gauge_name;

/* How far a name is read on past the limit to tell a long name from no name. */
constexpr size_t long_name_limit = 65536;

/* Gauges a module may name in its Linkage, read before the list is taken as unending. */
constexpr size_t gauge_table_limit = 16;

/* 32-bit Windows layouts of the two records read: Linkage's gauge table, the header's name and elements. */
constexpr uint32_t pe_linkage_gauge_table = 24;
constexpr uint32_t pe_header_gauge_name = 4;
constexpr uint32_t pe_header_elements = 8;
constexpr uint32_t pe_header_routines = 12;

/* Data directory `index` (0 exports, 2 resources); false when the image has none. */
bool directory(const ModuleImage& image, uint32_t index, uint32_t& rva)
{
    if (index >= image.directories.size())
        return false;
    rva = image.directories[index];
    return rva != 0;
}

/* An address of the image loaded at its preferred base, as the file offset that holds it. */
bool offset_of_address(const ModuleImage& image, uint32_t address, uint64_t& out)
{
    return address >= image.image_base && image.offset_of(address - image.image_base, out);
}

/*
 * The first gauge's name, the one a load takes, into `records`: false with a message when it is
 * longer than the host reads, as the loader refuses it, which a cut name would hide.
 */
bool first_gauge_name(const Bytes& file, uint64_t name_at, ModuleRecords& records, std::string& error)
{
    std::string name;
    records.long_name =
        !file.string(name_at, gauge_name_limit, name) && file.string(name_at, long_name_limit, records.gauge);
    if (records.long_name) {
        records.gauge.resize(gauge_name_limit);
        error = "the name of its gauge is longer than " + std::to_string(gauge_name_limit) + " characters";
        return false;
    }
    records.gauge = std::move(name);
    return true;
}

bool pe_gauge_names(const Bytes& file, const ModuleImage& pe, std::vector<std::string>& names,
                    std::string& error, ModuleRecords& records)
{
    uint32_t export_rva = 0;
    if (!directory(pe, 0, export_rva)) {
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
        const bool named = file.u32(linkage + pe_linkage_gauge_table + 4 * i, header_va) &&
                           offset_of_address(pe, header_va, header) &&
                           file.u32(header + pe_header_gauge_name, name_va) &&
                           offset_of_address(pe, name_va, name_at);
        if (i == 0 && named) {
            uint32_t elements_va = 0, root_va = 0, routine = 0;
            uint64_t elements = 0;
            records.lists_gauge = file.u32(header + pe_header_elements, elements_va) &&
                                  offset_of_address(pe, elements_va, elements) &&
                                  file.u32(elements, root_va) && root_va != 0;
            for (uint32_t r = 0; r < 7; ++r)
                if (file.u32(header + pe_header_routines + 4 * r, routine) && routine != 0)
                    records.routines |= 1u << r;
            if (!first_gauge_name(file, name_at, records, error))
                return false;
        }
        /* The list ends at a null entry; past the first, an entry that cannot be read ends it too. */
        if (!named || !file.string(name_at, gauge_name_limit, name)) {
            if (i > 0)
                break;
            error = "Linkage names no readable gauge header";
            return false;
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
bool pe_face(const Bytes& file, const ModuleImage& pe, std::vector<uint8_t>& dib, std::string& error)
{
    uint32_t resource_rva = 0, type = 0, named = 0, language = 0, data_rva = 0, data_size = 0;
    uint64_t root = 0, data = 0;
    if (!directory(pe, 2, resource_rva) || !pe.offset_of(resource_rva, root)) {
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
constexpr uint64_t elf_header_routines = 24;
static_assert(sizeof(void*) != 8 || offsetof(MODULE_LINKAGE, gauge_table) == elf_linkage_gauge_table);
static_assert(sizeof(void*) != 8 || offsetof(GAUGEHDR, gauge_name) == elf_header_gauge_name);
static_assert(sizeof(void*) != 8 || offsetof(GAUGEHDR, elements_list) == elf_header_elements);
static_assert(sizeof(void*) != 8 || offsetof(GAUGEHDR, query_routine) == elf_header_routines);
static_assert(sizeof(void*) != 8 || offsetof(GAUGEHDR, kill_routine) == elf_header_routines + 6 * 8);

constexpr uint32_t elf_section_dynamic_symbols = 11;
constexpr uint32_t elf_section_relocations = 4;
constexpr uint32_t elf_relocation_relative = 8;

bool elf_gauge_names(const Bytes& file, const ModuleImage& elf, std::vector<std::string>& names,
                     std::string& error, ModuleRecords& records)
{
    const std::vector<ModuleImage::Section>& sections = elf.sections;
    /* Linkage's and ImportTable's addresses from the dynamic symbols. */
    uint64_t linkage = 0, imports = 0;
    bool found = false;
    for (size_t i = 0; i < sections.size() && !found; ++i) {
        if (sections[i].type != elf_section_dynamic_symbols)
            continue;
        if (sections[i].link >= sections.size())
            break;
        const ModuleImage::Section& strings = sections[sections[i].link];
        const uint64_t offset = sections[i].offset, size = sections[i].size;
        for (uint64_t at = offset; at + 24 <= offset + size; at += 24) {
            uint32_t name_offset = 0;
            std::string symbol;
            if (!file.u32(at, name_offset) || name_offset >= strings.size ||
                !file.string(strings.offset + name_offset, 64, symbol))
                break;
            if (symbol == "ImportTable" && file.u64(at + 8, imports))
                records.imports = true;
            if (symbol == "Linkage" && file.u64(at + 8, linkage))
                found = true;
        }
    }
    uint64_t at = 0;
    records.imports = records.imports && elf.offset_of(imports, at) && file.u32(at, records.import_id);
    if (!found) {
        error = "no Linkage symbol";
        return false;
    }
    records.linkage = elf.offset_of(linkage, at) && file.u32(at, records.module_id);
    /*
     * In a shared object a pointer field holds its target only after relocation: the target is the
     * addend of the relative relocation at the field's address, or the stored value without one.
     */
    auto pointer_at = [&](uint64_t address, uint64_t& out) {
        for (const ModuleImage::Section& section : sections) {
            if (section.type != elf_section_relocations)
                continue;
            for (uint64_t at = section.offset; at + 24 <= section.offset + section.size; at += 24) {
                uint64_t where = 0, info = 0, addend = 0;
                if (!file.u64(at, where) || !file.u64(at + 8, info) || !file.u64(at + 16, addend))
                    return false;
                if (where == address && (info & 0xFFFFFFFF) == elf_relocation_relative) {
                    out = addend;
                    return true;
                }
            }
        }
        uint64_t stored = 0;
        return elf.offset_of(address, stored) && file.u64(stored, out) && out != 0;
    };
    for (size_t i = 0; i < gauge_table_limit; ++i) {
        uint64_t header = 0, name_address = 0, name_at = 0;
        std::string name;
        const bool named = pointer_at(linkage + elf_linkage_gauge_table + 8 * i, header) &&
                           pointer_at(header + elf_header_gauge_name, name_address) &&
                           elf.offset_of(name_address, name_at);
        if (i == 0 && named) {
            uint64_t elements = 0, root = 0, routine = 0;
            records.lists_gauge =
                pointer_at(header + elf_header_elements, elements) && pointer_at(elements, root);
            for (uint32_t r = 0; r < 7; ++r)
                if (pointer_at(header + elf_header_routines + 8 * r, routine))
                    records.routines |= 1u << r;
            if (!first_gauge_name(file, name_at, records, error))
                return false;
        }
        /* The list ends at a null entry, which holds neither a relocation nor a stored address. */
        if (!named || !file.string(name_at, gauge_name_limit, name)) {
            if (i > 0)
                break;
            error = "Linkage names no readable gauge header";
            return false;
        }
        names.push_back(std::move(name));
    }
    return true;
}

/* A file's size and its time of last change: a file written since shows as another. */
struct Stamp {
    uint64_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const Stamp&) const = default;
};

bool stamp_of(const std::string& path, Stamp& stamp)
{
    std::error_code ec;
    const std::filesystem::path file(path);
    stamp.size = uint64_t(std::filesystem::file_size(file, ec));
    if (ec)
        return false;
    stamp.time = std::filesystem::last_write_time(file, ec);
    return !ec;
}

struct Kept {
    Stamp stamp;
    std::shared_ptr<const WalkedModule> walked;
};

/* The walks of this run, by path. A run looks at a few folders of modules, so they stay small. */
std::map<std::string, Kept>& kept_walks()
{
    static std::map<std::string, Kept> walks;
    return walks;
}

uint64_t run_count = 0;

} // namespace

std::string WalkedModule::refusal() const
{
    if (!checked)
        return {};
    return gauge_module_refusal(records);
}

void walk_module(const ModuleBytes& file, const std::string& name, bool face, WalkedModule& walked)
{
    const ModuleKind native = native_module_kind();
    ModuleKind kind = native;
    const bool known = module_kind_of(file, kind);
    std::string error;
    const bool walks = check_module(file, kind, name, error, walked.image);
    /* A module of the other kind is walked for its records, and refused as this build's check refuses it. */
    if (kind == native) {
        walked.checked = walks;
        walked.check_error = walks ? "" : error;
    } else {
        check_module(file, native, name, walked.check_error);
    }
    if (!known) {
        walked.names_error = "neither a Windows DLL nor an ELF shared object";
        return;
    }
    if (!walks) {
        walked.names_error = error;
        return;
    }
    walked.named =
        kind == ModuleKind::pe32
            ? pe_gauge_names(file, walked.image, walked.names, walked.names_error, walked.records)
            : elf_gauge_names(file, walked.image, walked.names, walked.names_error, walked.records);
    if (face && kind == ModuleKind::pe32)
        pe_face(file, walked.image, walked.face, walked.face_error);
}

void forget_module_walks()
{
    kept_walks().clear();
    ++run_count;
}

uint64_t module_walk_run()
{
    return run_count;
}

std::shared_ptr<const WalkedModule> walk_module_file(const std::string& path, bool again)
{
    Stamp stamp;
    const bool stamped = stamp_of(path, stamp);
    std::map<std::string, Kept>& walks = kept_walks();
    if (stamped && !again)
        if (const auto kept = walks.find(path); kept != walks.end() && kept->second.stamp == stamp)
            return kept->second.walked;
    auto walked = std::make_shared<WalkedModule>();
    ModuleBytes file;
    std::string why;
    if (!file.open(path, why)) {
        walked->open_error = quote(path) + " cannot be read: " + why;
    } else if (const std::string problem = module_size_problem(file.size()); !problem.empty()) {
        walked->too_large = true;
        walked->open_error = problem;
    } else {
        walked->opened = true;
        walk_module(file, quote(path), true, *walked);
    }
    if (stamped)
        walks[path] = { stamp, walked };
    else
        walks.erase(path);
    return walked;
}

bool check_module_file(const std::string& path, std::string& error)
{
    const std::shared_ptr<const WalkedModule> walked = walk_module_file(path);
    if (!walked->opened)
        error =
            walked->too_large ? quote(path) + " is not a module: " + walked->open_error : walked->open_error;
    else if (!walked->checked)
        error = walked->check_error;
    return walked->opened && walked->checked;
}

} // namespace panel
