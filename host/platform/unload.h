/*
 * Whether a library is still in the process after the host let go of it: a reload starts a gauge
 * from its module's state at load only when the library really left (natively dlclose keeps it
 * while another handle holds it; on Windows FreeLibrary while another load counts).
 */
#pragma once

#include <string>

namespace platform {

/* True while the library loaded from `path` is still in the process. */
bool library_still_loaded(const std::string& path);

} // namespace platform
