/*
 * Reading a module's gauge names and face from its file, through the file's one header walk
 * (module_walk.h), without loading it.
 */
#include "module_files.h"
#include "bitmap.h"
#include "module_walk.h"
#include "platform.h"
#include "text.h"

#include <span>

namespace gaugehost {

namespace {

/* The file's names, or the reason none can be read. */
bool names_of(const panel::WalkedModule& walked, std::vector<std::string>& names, std::string& error)
{
    names = walked.names;
    error = walked.named ? "" : walked.names_error;
    return walked.named;
}

/* A small file read whole: a native module's face bitmap. */
bool read_small_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    panel::ModuleBytes file;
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

bool read_gauge_names(const std::vector<uint8_t>& bytes, std::vector<std::string>& names, std::string& error)
{
    panel::WalkedModule walked;
    walk_module(panel::ModuleBytes(bytes), "the file", false, walked);
    return names_of(walked, names, error);
}

bool read_gauge_name(const std::vector<uint8_t>& bytes, std::string& name, std::string& error)
{
    std::vector<std::string> names;
    if (!read_gauge_names(bytes, names, error))
        return false;
    name = names.front();
    return true;
}

bool read_gauge_name_of(const std::string& path, std::string& name, std::string& error)
{
    const std::shared_ptr<const panel::WalkedModule> walked = panel::walk_module_file(path);
    std::vector<std::string> names;
    if (!walked->opened) {
        error = walked->open_error;
        return false;
    }
    if (!names_of(*walked, names, error))
        return false;
    name = names.front();
    return true;
}

bool read_module_file(const std::string& path, ModuleFile& module, std::string& error, bool again)
{
    module = ModuleFile();
    const std::shared_ptr<const panel::WalkedModule> walked = panel::walk_module_file(path, again);
    if (!walked->opened) {
        error = walked->open_error;
        return false;
    }
    /* What the host would refuse a library for is said in its words, whether or not the names were read. */
    module.refusal = walked->refusal();
    if (!names_of(*walked, module.gauges, error)) {
        if (!module.refusal.empty())
            error = module.refusal;
        return false;
    }
    bitmap::Dib dib;
    module.face_where = path;
    if (walked->image.kind == panel::ModuleKind::pe32) {
        module.face_kind = panel::ModuleKind::pe32;
        module.face_error = walked->face_error;
        if (module.face_error.empty() && bitmap::parse_dib(walked->face, dib, module.face_error))
            module.face = { dib.width, dib.height };
        return true;
    }
    /* A native module's face is the bitmap file beside it, where the native host reads it from. */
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

std::string join_path(const std::string& dir, const std::string& file)
{
    return platform::join_path(dir, file);
}

} // namespace gaugehost
