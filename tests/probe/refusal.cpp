/*
 * A library that looks like a gauge module but for one thing, which the host must refuse it for:
 * the build gives each copy its flaw through the values below. Its records are otherwise a gauge
 * module's, so the refusal names the flaw and nothing else. The host calls none of its routines.
 *
 *   REFUSAL_LINKAGE_EXPORT  MODULE_EXPORT, or nothing to keep Linkage hidden (natively; on Windows
 *                           the library's .def leaves it out)
 *   REFUSAL_MODULE_ID       the module id Linkage gives
 *   REFUSAL_IMPORT_ID       the id of ImportTable's first entry
 *   REFUSAL_LISTS_GAUGE     1 when Linkage lists the gauge, 0 for an empty gauge table
 *   REFUSAL_LOADER_REFUSES  1 for a library the system loader itself refuses: on Windows its
 *                           entry point fails the attach, natively it needs a symbol nothing defines
 */
#include "../../frame/panel_abi.h"

#if REFUSAL_LOADER_REFUSES && defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return reason != DLL_PROCESS_ATTACH;
}
#elif REFUSAL_LOADER_REFUSES
extern "C" int refusal_missing_symbol();

/* Kept by the export, so the library asks the loader for the symbol. */
extern "C" MODULE_EXPORT int refusal_needs_missing_symbol()
{
    return refusal_missing_symbol();
}
#endif

extern "C" {

static STATIC_IMAGE_ELEMENT refusal_face = {
    .header = {
        .element_type = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = 4096,
    },
};

static ELEMENT_HEADER* refusal_elements[] = { &refusal_face.header, nullptr };

static GAUGEHDR refusal_gauge = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = "velmora.refused",
    .elements_list = refusal_elements,
    .size_x_mm = 40,
};

MODULE_EXPORT MODULE_IMPORT ImportTable = {
    .panels = { .id = REFUSAL_IMPORT_ID, .services = nullptr },
    .end = { .id = 0, .services = nullptr },
};

REFUSAL_LINKAGE_EXPORT MODULE_LINKAGE Linkage = {
    .module_id = REFUSAL_MODULE_ID,
    .module_init = nullptr,
    .module_deinit = nullptr,
    .flags = 0,
    .module_priority = 0,
    .module_version = 0,
    .gauge_table = { REFUSAL_LISTS_GAUGE ? &refusal_gauge : nullptr, nullptr },
};

} /* extern "C" */
