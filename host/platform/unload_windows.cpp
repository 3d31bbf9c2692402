/*
 * On Windows: GetModuleHandleEx finds a module only while it is loaded, and with the flag that
 * leaves its count alone, loads nothing and holds nothing.
 */
#include "unload.h"

#include <windows.h>

namespace platform {

bool library_still_loaded(const std::string& path)
{
    HMODULE module = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) && module;
}

} // namespace platform
