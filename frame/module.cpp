/*
 * The module frame. The gauge routines do no work of their own: each hands the root element to the
 * host operation of the same kind, fetching the host's table at the moment of the call.
 */
#include "module.h"
#include "win32.h"

extern "C" {

/* The modules read only the first entry of the element list. */
static ELEMENT_HEADER* gauge_root(void)
{
    return gauge_elements[0];
}

static void GAUGE_CALL module_init(void) {}
static void GAUGE_CALL module_deinit(void) {}

static void GAUGE_CALL gauge_query(void)
{
    module_services()->element_list_query(gauge_root());
}

static void GAUGE_CALL gauge_install(uint32_t install_value)
{
    module_services()->element_list_install(gauge_root(), install_value);
    gauge_install_steps();
}

static void GAUGE_CALL gauge_initialize(void)
{
    module_services()->element_list_initialize(gauge_root());
}
static void GAUGE_CALL gauge_update(void)
{
    module_services()->element_list_update(gauge_root());
}

static void GAUGE_CALL gauge_generate(uint32_t generate_value)
{
    module_services()->element_list_generate(gauge_root(), generate_value);
}

static void GAUGE_CALL gauge_draw(void)
{
    module_services()->element_list_plot(gauge_root());
}

static void GAUGE_CALL gauge_kill(void)
{
    gauge_kill_steps();
    module_services()->element_list_kill(gauge_root());
}

GAUGEHDR gauge_header = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = gauge_name,
    .elements_list = gauge_elements,
    .query_routine = gauge_query,
    .install_routine = gauge_install,
    .initialize_routine = gauge_initialize,
    .update_routine = gauge_update,
    .generate_routine = gauge_generate,
    .draw_routine = gauge_draw,
    .kill_routine = gauge_kill,
    .reserved1 = nullptr,
    .size_x_mm = 40,
};

MODULE_EXPORT MODULE_IMPORT ImportTable = {
    .panels = { .id = IMPORT_ID_PANELS, .services = nullptr },
    .end = { .id = 0, .services = nullptr },
};

MODULE_EXPORT MODULE_LINKAGE Linkage = {
    .module_id = MODULE_ID_GAUGES,
    .module_init = module_init,
    .module_deinit = module_deinit,
    .flags = 0,
    .module_priority = 0,
    .module_version = 0,
    .gauge_table = { &gauge_header, nullptr },
};

/* Reached through the run-time's start-up code; the module never refuses to load. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

} /* extern "C" */
