/*
 * A loaded module: its routines as the host calls them, its tree, and what its file holds.
 */
#include "panel_host.h"
#include "module_check.h"
#include "bitmap.h"
#include "platform.h"

#include <cstring>

namespace panel {

// linkage_ is null when load gave the module up before registering it, so the host has nothing to
// forget and module_deinit is not called.
Module::~Module()
{
    if (linkage_) {
        // Comes before module_deinit and the close, since it walks the gauge's element tree
        // through the module's own records.
        Host::instance().forget_module(this);
        if (linkage_->module_deinit) {
            const NotedCall noted(notes_[int(Call::module_deinit)]);
            linkage_->module_deinit();
        }
    }
    if (handle_)
        platform::close_library(handle_);
}

// A null name gives an empty string, and one with no terminator in its first 256 characters is cut
// there.
std::string Module::gauge_name() const
{
    const char* name = gauge()->gauge_name;
    return name ? std::string(name, strnlen(name, 256)) : std::string();
}

const STATIC_IMAGE_ELEMENT* Module::face() const
{
    ELEMENT_HEADER* element = root();
    return element->element_type == ELEMENT_TYPE_STATIC_IMAGE
               ? reinterpret_cast<const STATIC_IMAGE_ELEMENT*>(element)
               : nullptr;
}

std::vector<STRING_ELEMENT*> Module::strings() const
{
    std::vector<STRING_ELEMENT*> out;
    for (ELEMENT_HEADER* element : element_tree(root()))
        if (element->element_type == ELEMENT_TYPE_STRING)
            out.push_back(reinterpret_cast<STRING_ELEMENT*>(element));
    return out;
}

STRING_ELEMENT* Module::string_element() const
{
    for (ELEMENT_HEADER* element : element_tree(root()))
        if (element->element_type == ELEMENT_TYPE_STRING)
            return reinterpret_cast<STRING_ELEMENT*>(element);
    return nullptr;
}

// Empty when the tree has no string element or the first one, depth first, has no buffer.
std::string Module::text() const
{
    return element_text(string_element());
}

// Each id is read and parsed once, failures included: a second request for a bad id gets the same
// entry with its error. Installed images point into the entry's bytes, so it must not change once
// handed out.
std::shared_ptr<const ModuleBitmap> Module::bitmap(int32_t id) const
{
    for (const auto& [read, bitmap] : bitmaps_)
        if (read == id)
            return bitmap;
    auto bitmap = std::make_shared<ModuleBitmap>();
    std::string why;
    // Parsing is tried only after a successful read, so `why` comes from whichever step failed.
    if (!platform::read_bitmap(handle_, path_, id, bitmap->dib, why) ||
        !bitmap::parse_dib(bitmap->dib, bitmap->checked, why)) {
        bitmap->dib.clear();
        bitmap->checked = {};
        bitmap->error = face_problem(path_, native_module_kind(), why);
    }
    bitmaps_.emplace_back(id, bitmap);
    return bitmap;
}

bool Module::read_version(std::vector<uint8_t>& bytes, std::string& why) const
{
    return platform::read_version(handle_, bytes, why);
}

uintptr_t Module::base() const
{
    return platform::base_address(handle_, linkage_);
}

bool Module::call_entry(uint32_t reason, void* reserved, int& result) const
{
    const NotedCall noted(notes_[int(Call::entry_point)]);
    return platform::call_entry(handle_, reason, reserved, result);
}

} // namespace panel
