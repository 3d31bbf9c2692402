/*
 * Natively: dlopen with RTLD_NOLOAD finds a library only while it is loaded, and loads nothing.
 */
#include "unload.h"

#include <dlfcn.h>

namespace platform {

bool library_still_loaded(const std::string& path)
{
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    /* The look-up counted as a load; this gives it back. */
    dlclose(library);
    return true;
}

} // namespace platform
