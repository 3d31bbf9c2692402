/*
 * The services table: the host operations the modules call. It is one constant table of small
 * handlers; each records its call (when recording is on), hands the work to the host, and lets
 * nothing the work throws out into module code.
 */
#include "services.h"
#include "panel_host.h"

#include <cstdio>
#include <new>

namespace panel {

/*
 * The host the handlers serve, set as it is made, before any module can have the table: a handler
 * reaches it without the first-use check of Host::instance() and the construction behind that,
 * which would cost every call the registers it saves.
 */
Host* serving = nullptr;

namespace {

Host& host()
{
    return *serving;
}

/* Out of line, so that an operation that does not fail keeps no room for the words. */
[[gnu::cold, gnu::noinline]] void failed(const char* operation, const char* why) noexcept
{
    char what[96];
    std::snprintf(what, sizeof what, "%s: %s", operation, why);
    host().fail(what);
}

/*
 * Runs a host operation a module called. Module code has no unwind tables, so nothing thrown may
 * pass into it: whatever the operation throws fails it here, as the host's own failure, and the
 * call returns to the module as if made.
 */
template <typename Work> void serve(const char* operation, Work work) noexcept
{
    try {
        work();
    } catch (const std::bad_alloc&) {
        failed(operation, "out of memory");
    } catch (...) {
        failed(operation, "failed");
    }
}

void GAUGE_CALL op_element_list_query(ELEMENT_HEADER* root)
{
    serve("element query", [&] { host().record(Op::element_list_query, root, nullptr, 0, nullptr); });
}

void GAUGE_CALL op_element_list_install(ELEMENT_HEADER* root, uint32_t value)
{
    serve("element install", [&] {
        host().record(Op::element_list_install, root, nullptr, value, nullptr);
        host().element_list_install(root);
    });
}

void GAUGE_CALL op_element_list_initialize(ELEMENT_HEADER* root)
{
    serve("element initialize",
          [&] { host().record(Op::element_list_initialize, root, nullptr, 0, nullptr); });
}

void GAUGE_CALL op_element_list_update(ELEMENT_HEADER* root)
{
    serve("element update", [&] {
        host().record(Op::element_list_update, root, nullptr, 0, nullptr);
        host().element_list_update(root);
    });
}

void GAUGE_CALL op_element_list_generate(ELEMENT_HEADER* root, uint32_t value)
{
    serve("element generate",
          [&] { host().record(Op::element_list_generate, root, nullptr, value, nullptr); });
}

void GAUGE_CALL op_element_list_plot(ELEMENT_HEADER* root)
{
    serve("element plot", [&] { host().record(Op::element_list_plot, root, nullptr, 0, nullptr); });
}

void GAUGE_CALL op_element_list_kill(ELEMENT_HEADER* root)
{
    serve("element kill", [&] {
        host().record(Op::element_list_kill, root, nullptr, 0, nullptr);
        host().element_list_kill(root);
    });
}

void GAUGE_CALL op_mouse_list_install(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size)
{
    serve("mouse list install", [&] {
        host().record(Op::mouse_list_install, rects, gauge, 0, size);
        host().mouse_list_install(rects, gauge, size);
    });
}

void GAUGE_CALL op_mouse_list_register(MOUSERECT* rects, GAUGEHDR* gauge)
{
    serve("mouse list register", [&] {
        host().record(Op::mouse_list_register, rects, gauge, 0, nullptr);
        host().mouse_list_register(rects, gauge, true);
    });
}

void GAUGE_CALL op_mouse_list_unregister(MOUSERECT* rects, GAUGEHDR* gauge)
{
    serve("mouse list unregister", [&] {
        host().record(Op::mouse_list_unregister, rects, gauge, 0, nullptr);
        host().mouse_list_register(rects, gauge, false);
    });
}

void GAUGE_CALL op_initialize_var(MODULE_VAR* binding)
{
    serve("variable initialize", [&] {
        host().record(Op::initialize_var, binding, nullptr, binding->token, nullptr);
        host().lookup_var(binding);
    });
}

void GAUGE_CALL op_lookup_var(MODULE_VAR* binding)
{
    serve("variable look-up", [&] {
        host().record(Op::lookup_var, binding, nullptr, binding->token, nullptr);
        host().lookup_var(binding);
    });
}

} // namespace

const PANEL_SERVICES host_services = {
    .element_list_query = op_element_list_query,
    .element_list_install = op_element_list_install,
    .element_list_initialize = op_element_list_initialize,
    .element_list_update = op_element_list_update,
    .element_list_generate = op_element_list_generate,
    .element_list_plot = op_element_list_plot,
    .element_list_kill = op_element_list_kill,
    .mouse_list_install = op_mouse_list_install,
    .mouse_list_register = op_mouse_list_register,
    .mouse_list_unregister = op_mouse_list_unregister,
    .initialize_var = op_initialize_var,
    .lookup_var = op_lookup_var,
};

const char* op_name(Op op)
{
    switch (op) {
    case Op::element_list_query: return "element_list_query";
    case Op::element_list_install: return "element_list_install";
    case Op::element_list_initialize: return "element_list_initialize";
    case Op::element_list_update: return "element_list_update";
    case Op::element_list_generate: return "element_list_generate";
    case Op::element_list_plot: return "element_list_plot";
    case Op::element_list_kill: return "element_list_kill";
    case Op::mouse_list_install: return "mouse_list_install";
    case Op::mouse_list_register: return "mouse_list_register";
    case Op::mouse_list_unregister: return "mouse_list_unregister";
    case Op::initialize_var: return "initialize_var";
    case Op::lookup_var: return "lookup_var";
    }
    return "?";
}

/* The handlers reach the host through `serving`, so the host exists before anyone has its table. */
const PANEL_SERVICES* Host::services()
{
    instance();
    return &host_services;
}

} // namespace panel
