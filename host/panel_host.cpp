/*
 * The panel host's operations and module loading.
 */
#include "panel_host.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace panel {

namespace {

// Loads gauge modules, hands them a table of host operations and answers the calls they make
// through it. A module calls a plain function from that table, which records the call and, where
// the host has work to do, passes it to the single Host. Installing an element tree gives its
// images and strings storage owned by the host, which killing the tree releases. A mouse list has
// to be installed and then registered before a click can reach its handlers. Loading fills in the
// table pointer before module_init runs, and destroying a Module drops the host's references
// before module_deinit and the unload.
Host& host()
{
    return Host::instance();
}

void GAUGE_CALL op_element_list_query(ELEMENT_HEADER* root)
{
    host().record({ Op::element_list_query, root, nullptr, 0, nullptr });
}

void GAUGE_CALL op_element_list_install(ELEMENT_HEADER* root, uint32_t value)
{
    // The value goes into the record only; the host's install takes it as an unnamed parameter and
    // does not use it.
    host().record({ Op::element_list_install, root, nullptr, value, nullptr });
    host().element_list_install(root, value);
}

void GAUGE_CALL op_element_list_initialize(ELEMENT_HEADER* root)
{
    host().record({ Op::element_list_initialize, root, nullptr, 0, nullptr });
}

void GAUGE_CALL op_element_list_update(ELEMENT_HEADER* root)
{
    // Recording comes before the work, so calls that a string callback makes during the update
    // appear after the update that caused them.
    host().record({ Op::element_list_update, root, nullptr, 0, nullptr });
    host().element_list_update(root);
}

void GAUGE_CALL op_element_list_generate(ELEMENT_HEADER* root, uint32_t value)
{
    host().record({ Op::element_list_generate, root, nullptr, value, nullptr });
}

void GAUGE_CALL op_element_list_plot(ELEMENT_HEADER* root)
{
    host().record({ Op::element_list_plot, root, nullptr, 0, nullptr });
}

void GAUGE_CALL op_element_list_kill(ELEMENT_HEADER* root)
{
    host().record({ Op::element_list_kill, root, nullptr, 0, nullptr });
    host().element_list_kill(root);
}

void GAUGE_CALL op_mouse_list_install(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size)
{
    // The record keeps the module's pointer to the size, while the mouse list below copies the
    // point itself.
    host().record({ Op::mouse_list_install, rects, gauge, 0, size });
    host().mouse_list_install(rects, gauge, size);
}

void GAUGE_CALL op_mouse_list_register(MOUSERECT* rects, GAUGEHDR* gauge)
{
    host().record({ Op::mouse_list_register, rects, gauge, 0, nullptr });
    host().mouse_list_register(rects, gauge, true);
}

void GAUGE_CALL op_mouse_list_unregister(MOUSERECT* rects, GAUGEHDR* gauge)
{
    host().record({ Op::mouse_list_unregister, rects, gauge, 0, nullptr });
    // Registering and unregistering share one host method; the flag is the whole difference.
    host().mouse_list_register(rects, gauge, false);
}

void GAUGE_CALL op_initialize_var(MODULE_VAR* var)
{
    host().record({ Op::initialize_var, var, nullptr, var->token, nullptr });
    // Initializing a variable does the same as looking it up: the binding gets its current value
    // at once. Only the recorded operation differs.
    host().lookup_var(var);
}

void GAUGE_CALL op_lookup_var(MODULE_VAR* var)
{
    host().record({ Op::lookup_var, var, nullptr, var->token, nullptr });
    host().lookup_var(var);
}

#if !defined(_WIN32)
// False means the file could not be opened. An empty file gives true with no bytes, so callers
// have to check the size themselves.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
#endif

// Reads four bytes, lowest first, whatever the byte order of the machine: 00 01 00 00 gives 256.
// The caller must make sure that at + 3 is inside the vector, as nothing is checked here.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

} // namespace

const char* op_name(Op op)
{
    // With no default label, a compiler that warns about switches can point out an Op added
    // without a name. A value outside the enumeration falls through to "?".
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

// Walks the tree depth first with its own stack instead of recursion. For a root with children A
// and B, where A has a child C, the result is root, A, C, B. A null root gives an empty list. The
// links must not form a cycle, or the walk would not end.
std::vector<ELEMENT_HEADER*> element_tree(ELEMENT_HEADER* root)
{
    std::vector<ELEMENT_HEADER*> out;
    std::vector<ELEMENT_HEADER*> pending{ root };
    while (!pending.empty()) {
        ELEMENT_HEADER* element = pending.back();
        pending.pop_back();
        if (!element)
            continue;
        out.push_back(element);
        if (!element->next_element)
            continue;
        std::vector<ELEMENT_HEADER*> children;
        // next_element is an array of pointers closed by a null one, so the children have to be
        // collected going forward before their order can be turned round.
        for (ELEMENT_HEADER** next = element->next_element; *next; ++next)
            children.push_back(*next);
        // The stack is popped from its end, so the children go on in reverse for the first child
        // to come off first.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return out;
}

std::string module_file_name(const std::string& module)
{
#if defined(_WIN32)
    return module + ".gau";
#else
    return module + ".so";
#endif
}

Host& Host::instance()
{
    // Built at the first call and shared by all later ones, so the address of its services table
    // stays the same for every module that holds it.
    static Host the_host;
    return the_host;
}

Host::Host()
{
    services_.element_list_query = op_element_list_query;
    services_.element_list_install = op_element_list_install;
    services_.element_list_initialize = op_element_list_initialize;
    services_.element_list_update = op_element_list_update;
    services_.element_list_generate = op_element_list_generate;
    services_.element_list_plot = op_element_list_plot;
    services_.element_list_kill = op_element_list_kill;
    services_.mouse_list_install = op_mouse_list_install;
    services_.mouse_list_register = op_mouse_list_register;
    services_.mouse_list_unregister = op_mouse_list_unregister;
    services_.initialize_var = op_initialize_var;
    services_.lookup_var = op_lookup_var;
}

// A token that was never set reads as 0.0 and is not added to the map.
double Host::var(uint32_t token) const
{
    auto found = vars_.find(token);
    return found == vars_.end() ? 0.0 : found->second;
}

Module* Host::module_of(const GAUGEHDR* gauge) const
{
    for (Module* module : modules_)
        if (module->gauge() == gauge)
            return module;
    return nullptr;
}

void Host::element_list_install(ELEMENT_HEADER* root, uint32_t)
{
    ELEMENT_HEADER* previous = nullptr;
    for (ELEMENT_HEADER* element : element_tree(root)) {
        // This links to the element visited just before, which is not necessarily the parent: in
        // the order root, A, C, B, element B points back to C, its sibling's child.
        element->previous_element = previous;
        previous = element;
        if (element->element_type == ELEMENT_TYPE_STATIC_IMAGE) {
            auto* image_element = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(element);
            // The image lives in its own allocation, so the pointer handed to the element stays
            // good when the map grows or the unique_ptr is moved into it.
            auto image = std::make_unique<Image>();
            Module* module = module_of(element->gauge);
            std::string error;
            // The header fields read below lie within the first 40 bytes, the size of a
            // BITMAPINFOHEADER, so shorter data is turned away before any of them is touched.
            if (module && module->read_bitmap(element->resource_id, image->dib, error) &&
                image->dib.size() >= 40) {
                int32_t width = int32_t(le32(image->dib, 4));
                int32_t height = int32_t(le32(image->dib, 8));
                // A negative height in a bitmap header marks rows stored top down. The size handed
                // out is the plain extent, so a height of -200 becomes 200.
                image->image.size = { width, height < 0 ? -height : height };
                image->image.bits_per_pixel = image->dib[14] | image->dib[15] << 8;
                image->image.dib = image->dib.data();
                image->image.dib_size = uint32_t(image->dib.size());
            }
            // The element gets an image even when the bitmap could not be read; its fields then
            // keep the values they were created with.
            image_element->image = &image->image;
            // Installing the same element again replaces its entry and frees the earlier image,
            // after the element has already been pointed at the new one.
            images_[image_element] = std::move(image);
        } else if (element->element_type == ELEMENT_TYPE_STRING) {
            auto* string = reinterpret_cast<STRING_ELEMENT*>(element);
            Text& text = texts_[string];
            // Room for max_chars characters and a terminator, all zero, so the text starts out
            // empty. With max_chars 3 that is 4 bytes, followed by 16 guard bytes, 20 in all.
            text.buffer.assign(string->max_chars + 1, 0);
            text.buffer.insert(text.buffer.end(), text_guard_size, text_guard_byte);
            // Taken only after the guard bytes are appended, since that insert may move the
            // buffer.
            string->string = reinterpret_cast<char*>(text.buffer.data());
            // The sources are filled already at install, so they hold current values before the
            // first update.
            for (MODULE_VAR& source : string->source_var)
                if (source.token != VAR_NONE)
                    source.value = var(source.token);
        }
    }
}

void Host::element_list_update(ELEMENT_HEADER* root)
{
    for (ELEMENT_HEADER* element : element_tree(root)) {
        if (element->element_type != ELEMENT_TYPE_STRING)
            continue;
        auto* string = reinterpret_cast<STRING_ELEMENT*>(element);
        double value = 0.0;
        bool found = false;
        // All bound sources are refreshed before the callback runs, so it can read any of them
        // from the element. Its argument is the first bound one: with VAR_NONE, then 5.0, then
        // 7.0, it gets 5.0. With none bound it gets 0.0.
        for (MODULE_VAR& source : string->source_var) {
            if (source.token == VAR_NONE)
                continue;
            source.value = var(source.token);
            if (!found) {
                value = source.value;
                found = true;
            }
        }
        if (!string->callback)
            continue;
        double result = string->callback(value);
        // Stored through a fresh look-up after the callback has returned, so no reference into the
        // map is held while module code runs.
        texts_[string].result = result;
    }
}

void Host::element_list_kill(ELEMENT_HEADER* root)
{
    for (ELEMENT_HEADER* element : element_tree(root)) {
        if (element->element_type == ELEMENT_TYPE_STATIC_IMAGE) {
            auto* image_element = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(element);
            // The element's pointer is cleared before the storage behind it is freed, so it does
            // not dangle; strings are handled the same way below.
            image_element->image = nullptr;
            images_.erase(image_element);
        } else if (element->element_type == ELEMENT_TYPE_STRING) {
            auto* string = reinterpret_cast<STRING_ELEMENT*>(element);
            string->string = nullptr;
            texts_.erase(string);
        }
        element->previous_element = nullptr;
    }
}

// A list is identified by its rectangles together with its gauge. Installing the same pair again
// only updates the size and leaves its registration as it was. A new pair starts unregistered, so
// clicks pass it by until it is registered.
void Host::mouse_list_install(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size)
{
    for (MouseList& list : mouse_lists_)
        if (list.rects == rects && list.gauge == gauge) {
            list.size = *size;
            return;
        }
    mouse_lists_.push_back({ rects, gauge, *size, false });
}

void Host::mouse_list_register(MOUSERECT* rects, GAUGEHDR* gauge, bool registered)
{
    // A pair that was never installed is ignored. Unregistering keeps the entry, so the list can
    // be registered again without another install.
    for (MouseList& list : mouse_lists_)
        if (list.rects == rects && list.gauge == gauge)
            list.registered = registered;
}

std::vector<MOUSERECT*> Host::registered_mouse_lists(const GAUGEHDR* gauge) const
{
    std::vector<MOUSERECT*> out;
    for (const MouseList& list : mouse_lists_)
        if (list.gauge == gauge && list.registered)
            out.push_back(list.rects);
    return out;
}

void Host::lookup_var(MODULE_VAR* var)
{
    var->value = this->var(var->token);
}

// The far edges are outside: a box at x 10 with width 5 holds 10 to 14. A box of zero width or
// height therefore holds no point.
static bool inside(const PIXBOX& box, int x, int y)
{
    return x >= box.x && x <= box.x + box.width - 1 && y >= box.y && y <= box.y + box.height - 1;
}

/*
 * A parent rectangle of zero size stands for the whole face. Children are tried in list order and
 * the first whose box holds the point and whose flags take the click gets it.
 */
int Host::click(GAUGEHDR* gauge, int x, int y, uint32_t mouse_flags)
{
    for (const MouseList& list : mouse_lists_) {
        if (list.gauge != gauge || !list.registered)
            continue;
        // The face runs from 0 to size - 1, so a size of 100 takes 0 to 99. Each list is checked
        // against the size it was installed with.
        if (x < 0 || y < 0 || x >= list.size.x || y >= list.size.y)
            continue;
        bool in_parent = false;
        // The walk stops only at MOUSE_RECT_EOL, so each list has to end with one.
        for (MOUSERECT* rect = list.rects; rect->rect_type != MOUSE_RECT_EOL; ++rect) {
            switch (rect->rect_type) {
            case MOUSE_RECT_PARENT:
                in_parent = (rect->box.width == 0 && rect->box.height == 0) || inside(rect->box, x, y);
                break;
            case MOUSE_RECT_END_PARENT: in_parent = false; break;
            case MOUSE_RECT_CHILD:
                // Child boxes are compared in face coordinates, not relative to the parent. One
                // mouse flag in common is enough, and a child that fails any of these tests leaves
                // the click to later rectangles.
                if (in_parent && inside(rect->box, x, y) && (rect->mouse_flags & mouse_flags) &&
                    rect->handler) {
                    // The handler gets the point measured from its own box: a click at x 13 in a
                    // box at x 10 arrives as 3.
                    PIXPOINT relative{ x - rect->box.x, y - rect->box.y };
                    rect->handler(&relative, mouse_flags);
                    // Returning at once limits a click to one handler, and the loop does not go
                    // back to mouse_lists_, which the handler may have changed by calling the
                    // host.
                    return 1;
                }
                break;
            default: break;
            }
        }
    }
    return 0;
}

bool Host::text_guard_intact(const STRING_ELEMENT* element) const
{
    auto found = texts_.find(element);
    // An element without a buffer has nothing to overrun and counts as intact.
    if (found == texts_.end())
        return true;
    const std::vector<uint8_t>& buffer = found->second.buffer;
    return std::all_of(buffer.end() - text_guard_size, buffer.end(),
                       [](uint8_t byte) { return byte == text_guard_byte; });
}

double Host::callback_result(const STRING_ELEMENT* element) const
{
    auto found = texts_.find(element);
    return found == texts_.end() ? 0.0 : found->second.result;
}

// Has to run while the library is still loaded, because the element tree it walks belongs to the
// module.
void Host::forget_module(Module* module)
{
    GAUGEHDR* gauge = module->gauge();
    std::erase_if(mouse_lists_, [gauge](const MouseList& list) { return list.gauge == gauge; });
    for (ELEMENT_HEADER* element : element_tree(module->root())) {
        // Elements are erased from both maps without looking at their type; the casts only form
        // the key, and erasing a key that is not there does nothing.
        images_.erase(reinterpret_cast<STATIC_IMAGE_ELEMENT*>(element));
        texts_.erase(reinterpret_cast<STRING_ELEMENT*>(element));
    }
    std::erase(modules_, module);
}

std::unique_ptr<Module> Host::load(const std::string& path, std::string& error)
{
    std::unique_ptr<Module> module(new Module);
    module->path_ = path;
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library) {
        error = path + ": cannot load (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // Stored straight away, so that every later failure unloads the library through the Module
    // destructor.
    module->handle_ = library;
    /* The simulator finds the two records by ordinal. */
    module->imports_ = reinterpret_cast<MODULE_IMPORT*>(GetProcAddress(library, MAKEINTRESOURCEA(1)));
    module->linkage_ = reinterpret_cast<MODULE_LINKAGE*>(GetProcAddress(library, MAKEINTRESOURCEA(2)));
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
    // keeps one module's exports out of the symbol resolution of modules loaded after it; they all
    // export the same two names.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        error = dlerror();
        return nullptr;
    }
    module->handle_ = library;
    module->imports_ = static_cast<MODULE_IMPORT*>(dlsym(library, "ImportTable"));
    module->linkage_ = static_cast<MODULE_LINKAGE*>(dlsym(library, "Linkage"));
#endif
    auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        // Clearing the linkage tells the destructor to unload only. The module was not yet listed
        // with the host and its module_init has not run, so there is nothing to forget and no
        // module_deinit to call.
        module->linkage_ = nullptr;
        return nullptr;
    };
    if (!module->imports_ || !module->linkage_)
        return fail("not a gauge module (no ImportTable or Linkage export)");
    if (module->linkage_->module_id != MODULE_ID_GAUGES)
        return fail("not a gauge module (module id " + std::to_string(module->linkage_->module_id) + ")");
    if (module->imports_->panels.id != IMPORT_ID_PANELS)
        return fail("ImportTable does not ask for the panel services");
    // The checks go from the table to the gauge to its first element, each one guarding the next
    // dereference.
    if (!module->linkage_->gauge_table[0] || !module->linkage_->gauge_table[0]->elements_list ||
        !module->linkage_->gauge_table[0]->elements_list[0])
        return fail("the module lists no gauge");
    // The table and the module's entry in the host must both be in place before module_init, which
    // may already call host operations.
    module->imports_->panels.services = &services_;
    modules_.push_back(module.get());
    if (module->linkage_->module_init)
        module->linkage_->module_init();
    return module;
}

Module::~Module()
{
    // The order matters: forgetting reads the element tree and module_deinit is module code, so
    // both need the library still mapped. A null linkage means that loading failed, and only the
    // unload remains.
    if (linkage_) {
        Host::instance().forget_module(this);
        if (linkage_->module_deinit)
            linkage_->module_deinit();
    }
    if (handle_) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
}

STRING_ELEMENT* Module::string_element() const
{
    for (ELEMENT_HEADER* element : element_tree(root()))
        if (element->element_type == ELEMENT_TYPE_STRING)
            return reinterpret_cast<STRING_ELEMENT*>(element);
    return nullptr;
}

std::string Module::text() const
{
    STRING_ELEMENT* element = string_element();
    if (!element || !element->string)
        return {};
    // The length is capped at the buffer's max_chars + 1 bytes, so a text without a terminator
    // does not run on into the guard bytes.
    return std::string(element->string, strnlen(element->string, element->max_chars + 1));
}

bool Module::read_bitmap(int32_t id, std::vector<uint8_t>& dib, std::string& error) const
{
#if defined(_WIN32)
    HMODULE library = static_cast<HMODULE>(handle_);
    HRSRC found = FindResourceA(library, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
    HGLOBAL loaded = found ? LoadResource(library, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) {
        error = path_ + ": no bitmap resource " + std::to_string(id);
        return false;
    }
    const auto* begin = static_cast<const uint8_t*>(bytes);
    // Copied out, because the resource memory belongs to the library and goes away with it. A
    // bitmap resource has no file header, so the bytes begin at the info header.
    dib.assign(begin, begin + SizeofResource(library, found));
    return true;
#else
    /* Natively the module's face is the bitmap file its resource script embeds, beside the module. */
    if (id != 4096) {
        error = path_ + ": no bitmap resource " + std::to_string(id);
        return false;
    }
    std::string file = path_;
    // The suffix is swapped, so face.so leads to face.bmp; a path without .so just gets .bmp
    // added.
    size_t dot = file.rfind(".so");
    if (dot != std::string::npos)
        file.resize(dot);
    file += ".bmp";
    std::vector<uint8_t> bytes;
    // The size test comes before the signature test, so a short file is never indexed. 54 bytes is
    // a 14-byte file header plus a 40-byte info header.
    if (!read_file(file, bytes) || bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') {
        error = file + ": missing or not a bitmap file";
        return false;
    }
    // Dropping the file header leaves the same layout as the Windows resource, so install reads
    // both at the same offsets.
    dib.assign(bytes.begin() + 14, bytes.end());
    return true;
#endif
}

bool Module::call_entry(uint32_t reason, void* reserved, int& result) const
{
#if defined(_WIN32)
    // On Windows a module handle is the address the image is loaded at, so the entry point can be
    // found through its headers. An entry address of zero means the library has none, and result
    // is then left untouched.
    const auto* base = static_cast<const uint8_t*>(handle_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (!nt->OptionalHeader.AddressOfEntryPoint)
        return false;
    typedef BOOL(WINAPI * Entry)(HINSTANCE, DWORD, LPVOID);
    auto entry =
        reinterpret_cast<Entry>(reinterpret_cast<uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
    result = entry(static_cast<HINSTANCE>(handle_), reason, reserved);
    return true;
#else
    (void)reason;
    (void)reserved;
    (void)result;
    return false;
#endif
}

} // namespace panel
