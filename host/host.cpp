/*
 * The host: the element and mouse-list operations behind the services table, the variables, clicks
 * and module loading.
 */
#include "panel_host.h"
#include "module_check.h"
#include "bitmap.h"
#include "panel.h"
#include "platform.h"
#include "services.h"
#include "variables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

namespace panel {

namespace {

/* A tree a module could get wrong (a cycle, a runaway list) ends here instead of hanging the host. */
constexpr size_t max_elements = 4096;

bool inside(const PIXBOX& box, int x, int y)
{
    return int64_t(x) >= box.x && int64_t(x) < int64_t(box.x) + box.width && int64_t(y) >= box.y &&
           int64_t(y) < int64_t(box.y) + box.height;
}

/* The part of `box` inside `around`, which lies on the face; of zero size when they do not meet. */
PIXBOX intersect(const PIXBOX& box, const PIXBOX& around)
{
    const int64_t left = std::max<int64_t>(box.x, around.x);
    const int64_t top = std::max<int64_t>(box.y, around.y);
    const int64_t right = std::min(int64_t(box.x) + box.width, int64_t(around.x) + around.width);
    const int64_t bottom = std::min(int64_t(box.y) + box.height, int64_t(around.y) + around.height);
    if (right <= left || bottom <= top)
        return { 0, 0, 0, 0 };
    return { int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top) };
}

/*
 * Walks a mouse list as nested parents: a parent opens inside the one open around it (a parent of
 * zero size stands for all of it, the whole face at the outside), an end-of-parent entry closes the
 * innermost, and a child counts only where every parent around it holds it, so a child outside
 * every parent, as after a closed one, is reached nowhere. Each parent, and each child inside a
 * parent, is handed to `visit` in list order with the part of the face it reaches, until `visit`
 * answers true; at most a list's worth of entries.
 */
template <typename Visit> void walk_mouse_list(const MOUSERECT* rects, PIXPOINT face, Visit visit)
{
    const PIXBOX whole = { 0, 0, face.x, face.y };
    std::vector<PIXBOX> open;
    const MOUSERECT* rect = rects;
    for (size_t n = 0; n < max_elements && rect->rect_type != MOUSE_RECT_EOL; ++n, ++rect) {
        switch (rect->rect_type) {
        case MOUSE_RECT_PARENT: {
            const PIXBOX around = open.empty() ? whole : open.back();
            const bool all = rect->box.width == 0 && rect->box.height == 0;
            open.push_back(all ? around : intersect(rect->box, around));
            if (visit(*rect, open.back()))
                return;
            break;
        }
        case MOUSE_RECT_END_PARENT:
            if (!open.empty())
                open.pop_back();
            break;
        case MOUSE_RECT_CHILD:
            if (!open.empty() && visit(*rect, intersect(rect->box, open.back())))
                return;
            break;
        default: break;
        }
    }
}

/* The file's name without its folder and suffix, as the host's messages name the module. */
std::string module_name(const std::string& path)
{
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    const std::string suffix = platform::module_suffix();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

} // namespace

/* Depth first in list order; an element met a second time is not walked again. */
std::vector<ELEMENT_HEADER*> element_tree(ELEMENT_HEADER* root)
{
    std::vector<ELEMENT_HEADER*> out;
    std::unordered_set<const ELEMENT_HEADER*> seen;
    std::vector<ELEMENT_HEADER*> pending{ root };
    while (!pending.empty() && out.size() < max_elements) {
        ELEMENT_HEADER* element = pending.back();
        pending.pop_back();
        if (!element || !seen.insert(element).second)
            continue;
        out.push_back(element);
        if (!element->next_element)
            continue;
        std::vector<ELEMENT_HEADER*> children;
        for (ELEMENT_HEADER** next = element->next_element; *next && children.size() < max_elements; ++next)
            children.push_back(*next);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return out;
}

std::string element_text(const STRING_ELEMENT* element)
{
    if (!element || !element->string)
        return {};
    return std::string(element->string, strnlen(element->string, element->max_chars + 1));
}

Host::Host()
{
    serving = this;
    clear_vars();
}

Host& Host::instance()
{
    static Host the_host;
    return the_host;
}

void Host::clear_vars()
{
    small_vars_.fill(0.0);
    large_vars_.clear();
    for (const Variable& variable : variables())
        set_var(variable.token, variable.initial);
}

void Host::keep(const HostCall& call)
{
    calls_.push_back(call);
}

double Host::large_var(uint32_t token) const
{
    const auto found = large_vars_.find(token);
    return found == large_vars_.end() ? 0.0 : found->second;
}

void Host::forget_tree(const ELEMENT_HEADER* root)
{
    ++trees_changed_;
    std::erase_if(trees_, [root](const std::unique_ptr<Tree>& tree) { return tree->root == root; });
}

Module* Host::module_of(const GAUGEHDR* gauge) const
{
    for (Module* module : modules_)
        if (module->gauge() == gauge)
            return module;
    return nullptr;
}

/*
 * Links each element to the one walked before it, loads each image from its module's bitmap
 * resource, and gives each string element a zero-filled buffer of max_chars + 1 bytes followed by
 * the guard, with its source variables current, before anything calls its callback.
 *
 * What can fail (memory, the fences) is done first, on the host's own memory, and the module's
 * elements are changed only after, by steps that cannot fail: an install that throws leaves the
 * tree as it was. A buffer that cannot be had is failed alone, in the host's words: its element is
 * left without one, and its callback is not called.
 */
void Host::element_list_install(ELEMENT_HEADER* root)
{
    auto tree = std::make_unique<Tree>();
    tree->root = root;
    const Module* holder = module_of(root->gauge);
    const Module* module = holder ? holder : call_note ? call_note->module : nullptr;
    const std::vector<ELEMENT_HEADER*> elements = element_tree(root);
    /* Each buffer and its guard bytes in whole pages, then a page for its fence. */
    const size_t page = platform::page_size();
    auto run_of = [page](const STRING_ELEMENT* string) {
        return (uint64_t(string->max_chars) + 1 + text_guard_size + page - 1) / page;
    };
    struct Served {
        STRING_ELEMENT* string;
        uint32_t number; /* in tree order, root 0 */
        bool served;
        uint8_t* fence;
    };
    std::vector<Served> strings;
    std::vector<std::unique_ptr<Image>> images;
    for (uint32_t number = 0; number < elements.size(); ++number)
        if (elements[number]->element_type == ELEMENT_TYPE_STRING)
            strings.push_back({ reinterpret_cast<STRING_ELEMENT*>(elements[number]), number, true, nullptr });
    char what[128];
    /* The buffers share one run of pages; one too large for the memory there is is left out, the largest
     * first. */
    for (;;) {
        uint64_t pages = 0;
        for (const Served& entry : strings)
            if (entry.served)
                pages += run_of(entry.string) + 1;
        if (pages == 0)
            break;
        if (pages <= SIZE_MAX / page && (tree->pages.base = platform::map_pages(size_t(pages)))) {
            tree->pages.count = size_t(pages);
            break;
        }
        Served* largest = nullptr;
        for (Served& entry : strings)
            if (entry.served && (!largest || entry.string->max_chars > largest->string->max_chars))
                largest = &entry;
        largest->served = false;
        std::snprintf(what, sizeof what, "element install: out of memory for a %llu-character text buffer",
                      static_cast<unsigned long long>(uint64_t(largest->string->max_chars) + 1));
        fail(what);
    }
    auto* next_run = static_cast<uint8_t*>(tree->pages.base);
    for (Served& entry : strings) {
        if (!entry.served)
            continue;
        entry.fence = next_run + size_t(run_of(entry.string)) * page;
        next_run = entry.fence + page;
        /* Unfenced, a write past the buffer would go on into the next one unseen. */
        if (!platform::fence_page(entry.fence)) {
            entry.served = false;
            std::snprintf(what, sizeof what,
                          "element install: the page after element %u's text buffer cannot be made no-access",
                          unsigned(entry.number));
            fail(what);
        }
    }
    for (ELEMENT_HEADER* element : elements) {
        if (element->element_type != ELEMENT_TYPE_STATIC_IMAGE)
            continue;
        auto image = std::make_unique<Image>();
        Module* module = module_of(element->gauge);
        if (!module) {
            image->error = "the element names a gauge no loaded module holds";
        } else if (image->bitmap = module->bitmap(element->resource_id); image->bitmap->error.empty()) {
            const bitmap::Dib& dib = image->bitmap->checked;
            image->image.size = { dib.width, dib.height };
            image->image.bits_per_pixel = uint32_t(dib.bits_per_pixel);
            image->image.dib = image->bitmap->dib.data();
            image->image.dib_size = uint32_t(image->bitmap->dib.size());
        } else {
            image->error = image->bitmap->error;
        }
        images.push_back(std::move(image));
    }
    /* Room for all that the steps below add, so that none of them allocates. */
    tree->strings.reserve(strings.size());
    trees_.reserve(trees_.size() + 1);
    for (const Served& entry : strings)
        if (entry.served)
            texts_.try_emplace(entry.string);
    for (ELEMENT_HEADER* element : elements)
        if (element->element_type == ELEMENT_TYPE_STATIC_IMAGE)
            images_.try_emplace(reinterpret_cast<STATIC_IMAGE_ELEMENT*>(element));

    ELEMENT_HEADER* previous = nullptr;
    auto next_string = strings.begin();
    auto next_image = images.begin();
    for (ELEMENT_HEADER* element : elements) {
        element->previous_element = previous;
        previous = element;
        if (element->element_type == ELEMENT_TYPE_STATIC_IMAGE) {
            auto* image_element = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(element);
            std::unique_ptr<Image>& image = images_.find(image_element)->second;
            image = std::move(*next_image++);
            image_element->image = &image->image;
        } else if (element->element_type == ELEMENT_TYPE_STRING) {
            const Served& entry = *next_string++;
            STRING_ELEMENT* string = entry.string;
            if (!entry.served) {
                /* A buffer of an earlier install goes with its tree below. */
                if (const auto kept = texts_.find(string); kept != texts_.end())
                    kept->second = Text();
                string->string = nullptr;
                continue;
            }
            Text& text = texts_.find(string)->second;
            text.size = size_t(string->max_chars) + 1;
            text.buffer = entry.fence - text_guard_size - text.size;
            std::memset(text.buffer + text.size, text_guard_byte, text_guard_size);
            text.result = 0.0;
            text.overrun = false;
            string->string = reinterpret_cast<char*>(text.buffer);
            for (MODULE_VAR& source : string->source_var)
                if (source.token != VAR_NONE)
                    source.value = var(source.token);
            tree->strings.push_back(
                { string, &text, note_of(module, Call::string_callback, entry.number), entry.fence });
        }
    }
    forget_tree(root);
    trees_.push_back(std::move(tree));
}

/*
 * Each string element's source variables are made current, then its callback is called with the
 * first of them that names a variable (0 when none does). A callback that installs or kills a gauge
 * ends the walk: what it walked may be gone.
 */
void Host::element_list_update(ELEMENT_HEADER* root)
{
    const Tree* tree = nullptr;
    for (const std::unique_ptr<Tree>& installed : trees_)
        if (installed->root == root) {
            tree = installed.get();
            break;
        }
    if (!tree)
        return;
    for (const TreeString& entry : tree->strings) {
        STRING_ELEMENT* string = entry.element;
        double value = 0.0;
        bool first = true;
        for (MODULE_VAR& source : string->source_var) {
            if (source.token == VAR_NONE)
                continue;
            source.value = var(source.token);
            if (first) {
                value = source.value;
                first = false;
            }
        }
        if (!string->callback)
            continue;
        /* A callback that kills or installs a gauge frees the tree and buffers walked here. */
        const uint64_t before = trees_changed_;
        double result;
        {
            const NotedCall noted(entry.note);
            result = string->callback(value);
        }
        if (trees_changed_ != before)
            return;
        entry.text->result = result;
        check_guards(*tree, entry.note);
    }
}

/* The last guard byte changed tells how far the writes reached; one that wrote the guard's own
 * value there is not seen. */
void Host::check_guards(const Tree& tree, const CallNote& note)
{
    for (const TreeString& entry : tree.strings) {
        Text& text = *entry.text;
        if (text.overrun)
            continue;
        const uint8_t* guard = text.buffer + text.size;
        size_t changed = text_guard_size;
        while (changed > 0 && guard[changed - 1] == text_guard_byte)
            --changed;
        if (changed == 0)
            continue;
        text.overrun = true;
        const Overrun overrun{
            .note = note, .element = entry.note.what >> 8, .size = text.size, .reach = text.size + changed
        };
        /* Called from module code, so nothing thrown may leave: an overrun not kept is still handled. */
        try {
            overruns_.push_back(overrun);
        } catch (...) {
        }
        if (overrun_handler_)
            overrun_handler_(overrun);
    }
}

void Host::element_list_kill(ELEMENT_HEADER* root)
{
    for (ELEMENT_HEADER* element : element_tree(root)) {
        if (element->element_type == ELEMENT_TYPE_STATIC_IMAGE) {
            auto* image_element = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(element);
            image_element->image = nullptr;
            images_.erase(image_element);
        } else if (element->element_type == ELEMENT_TYPE_STRING) {
            auto* string = reinterpret_cast<STRING_ELEMENT*>(element);
            string->string = nullptr;
            texts_.erase(string);
        }
        element->previous_element = nullptr;
    }
    forget_tree(root);
}

void Host::mouse_list_install(MOUSERECT* rects, GAUGEHDR* gauge, const PIXPOINT* size)
{
    const PIXPOINT face = size ? *size : PIXPOINT{ 0, 0 };
    for (MouseList& list : mouse_lists_)
        if (list.rects == rects && list.gauge == gauge) {
            list.size = face;
            return;
        }
    mouse_lists_.push_back({ rects, gauge, face, false });
}

void Host::mouse_list_register(MOUSERECT* rects, GAUGEHDR* gauge, bool registered)
{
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

const MOUSERECT* Host::hit(const GAUGEHDR* gauge, int x, int y, uint32_t mouse_flags) const
{
    const MOUSERECT* list = nullptr;
    return hit(gauge, x, y, mouse_flags, list);
}

const MOUSERECT* Host::hit(const GAUGEHDR* gauge, int x, int y, uint32_t mouse_flags,
                           const MOUSERECT*& in) const
{
    for (const MouseList& list : mouse_lists_) {
        if (list.gauge != gauge || !list.registered)
            continue;
        if (x < 0 || y < 0 || x >= list.size.x || y >= list.size.y)
            continue;
        const MOUSERECT* found = nullptr;
        walk_mouse_list(list.rects, list.size, [&](const MOUSERECT& rect, const PIXBOX& reach) {
            if (rect.rect_type == MOUSE_RECT_CHILD && inside(reach, x, y) &&
                (rect.mouse_flags & mouse_flags) && rect.handler)
                found = &rect;
            return found != nullptr;
        });
        if (found) {
            in = list.rects;
            return found;
        }
    }
    return nullptr;
}

int Host::click(const GAUGEHDR* gauge, int x, int y, uint32_t mouse_flags)
{
    const MOUSERECT* list = nullptr;
    const MOUSERECT* rect = hit(gauge, x, y, mouse_flags, list);
    if (!rect)
        return 0;
    PIXPOINT relative{ x - rect->box.x, y - rect->box.y };
    const CallNote note = note_of(module_of(gauge), Call::mouse_handler, uint32_t(rect - list));
    {
        const NotedCall noted(note);
        rect->handler(&relative, mouse_flags);
    }
    /* A handler may write any of its gauge's texts; the trees are looked up anew, since it may
     * have installed or killed one. */
    for (size_t i = 0; i < trees_.size(); ++i)
        if (trees_[i]->root->gauge == gauge)
            check_guards(*trees_[i], note);
    return 1;
}

/* The child under the point asks first, then the first parent holding it; any mouse event counts. */
int32_t Host::cursor_at(const GAUGEHDR* gauge, int x, int y) const
{
    if (const MOUSERECT* rect = hit(gauge, x, y, ~uint32_t(0)); rect && rect->cursor != CURSOR_NONE)
        return rect->cursor;
    for (const MouseList& list : mouse_lists_) {
        if (list.gauge != gauge || !list.registered || x < 0 || y < 0 || x >= list.size.x || y >= list.size.y)
            continue;
        int32_t cursor = CURSOR_NONE;
        walk_mouse_list(list.rects, list.size, [&](const MOUSERECT& rect, const PIXBOX& reach) {
            if (rect.rect_type == MOUSE_RECT_PARENT && rect.cursor != CURSOR_NONE && inside(reach, x, y))
                cursor = rect.cursor;
            return cursor != CURSOR_NONE;
        });
        if (cursor != CURSOR_NONE)
            return cursor;
    }
    return CURSOR_NONE;
}

std::vector<ChildReach> Host::reachable_children(const GAUGEHDR* gauge) const
{
    std::vector<ChildReach> out;
    for (const MouseList& list : mouse_lists_) {
        if (list.gauge != gauge || !list.registered)
            continue;
        walk_mouse_list(list.rects, list.size, [&](const MOUSERECT& rect, const PIXBOX& reach) {
            if (rect.rect_type == MOUSE_RECT_CHILD)
                out.push_back({ &rect, reach });
            return false;
        });
    }
    return out;
}

bool Host::text_guard_intact(const STRING_ELEMENT* element) const
{
    auto found = texts_.find(element);
    if (found == texts_.end() || !found->second.buffer)
        return true;
    const uint8_t* guard = found->second.buffer + found->second.size;
    return std::all_of(guard, guard + text_guard_size, [](uint8_t byte) { return byte == text_guard_byte; });
}

std::string Host::image_error(const STATIC_IMAGE_ELEMENT* element) const
{
    auto found = images_.find(element);
    return found == images_.end() || !found->second ? std::string() : found->second->error;
}

double Host::callback_result(const STRING_ELEMENT* element) const
{
    auto found = texts_.find(element);
    return found == texts_.end() ? 0.0 : found->second.result;
}

std::string Host::take_failure()
{
    std::string failure(failure_, failure_size_);
    failure_size_ = 0;
    return failure;
}

void Host::fail(const char* what) noexcept
{
    if (failure_size_ > 0)
        return;
    const Module* module = call_note ? call_note->module : nullptr;
    const int written = std::snprintf(failure_, sizeof failure_, "%s%s%s",
                                      module ? module->label_.c_str() : "", module ? ": " : "", what);
    failure_size_ = written < 0 ? 0 : std::min(size_t(written), sizeof failure_ - 1);
}

void Host::forget_module(Module* module)
{
    GAUGEHDR* gauge = module->gauge();
    std::erase_if(mouse_lists_, [gauge](const MouseList& list) { return list.gauge == gauge; });
    for (ELEMENT_HEADER* element : element_tree(module->root())) {
        images_.erase(reinterpret_cast<STATIC_IMAGE_ELEMENT*>(element));
        texts_.erase(reinterpret_cast<STRING_ELEMENT*>(element));
    }
    forget_tree(module->root());
    std::erase(modules_, module);
}

/*
 * The checks the simulator makes before it trusts a module: both records exported, the module id,
 * the panels entry in ImportTable, and a gauge with an element list. Only then is the table handed
 * over and module_init called.
 */
std::unique_ptr<Module> Host::load(const std::string& path, std::string& error)
{
    /* The system loaders take an empty name for the running program itself. */
    if (path.empty()) {
        error = "no module file named";
        return nullptr;
    }
    /* The system loaders fault, rather than fail, on a file cut short. */
    if (!check_module_file(path, error))
        return nullptr;
    std::unique_ptr<Module> module(new Module);
    module->path_ = path;
    for (uint32_t call = 0; call <= uint32_t(Call::entry_point); ++call)
        module->notes_[call] = note_of(module.get(), Call(call));
    std::string why;
    module->handle_ = platform::open_library(path, why);
    if (!module->handle_) {
        error = quote(path) + ": " + why;
        return nullptr;
    }
    module->imports_ = static_cast<MODULE_IMPORT*>(platform::find_record(module->handle_, 1, "ImportTable"));
    module->linkage_ = static_cast<MODULE_LINKAGE*>(platform::find_record(module->handle_, 2, "Linkage"));
    /* The records the rule is stated for, read as a check of the file reads them. */
    ModuleRecords records{
        .imports = module->imports_ != nullptr,
        .linkage = module->linkage_ != nullptr,
        .module_id = module->linkage_ ? module->linkage_->module_id : 0,
        .import_id = module->imports_ ? module->imports_->panels.id : 0,
    };
    if (const GAUGEHDR* listed = module->linkage_ ? module->linkage_->gauge_table[0] : nullptr) {
        records.lists_gauge = listed->elements_list && listed->elements_list[0];
        if (listed->gauge_name) {
            const size_t length = strnlen(listed->gauge_name, max_gauge_name + 1);
            records.gauge.assign(listed->gauge_name, std::min(length, max_gauge_name));
            records.long_name = length > max_gauge_name;
        }
        const bool routines[] = { listed->query_routine != nullptr,      listed->install_routine != nullptr,
                                  listed->initialize_routine != nullptr, listed->update_routine != nullptr,
                                  listed->generate_routine != nullptr,   listed->draw_routine != nullptr,
                                  listed->kill_routine != nullptr };
        for (uint32_t i = 0; i < 7; ++i)
            if (routines[i])
                records.routines |= 1u << i;
    }
    if (const std::string refusal = gauge_module_refusal(records); !refusal.empty()) {
        error = quote(path) + ": " + refusal;
        module->linkage_ = nullptr;
        return nullptr;
    }
    const std::string name = module_name(path);
    /* Escaped as quote escapes, without the quotes: the fault report puts it where a file name stands. */
    module->label_ = quote(name).substr(1);
    module->label_.pop_back();
    platform::library_span(module->handle_, module->linkage_, module->begin_, module->end_);
    module->gauge_ = module->linkage_->gauge_table[0];
    module->imports_->panels.services = &host_services;
    modules_.push_back(module.get());
    if (module->linkage_->module_init) {
        const NotedCall noted(module->notes_[int(Call::module_init)]);
        module->linkage_->module_init();
    }
    return module;
}

Host::Pages::~Pages()
{
    if (base)
        platform::unmap_pages(base, count);
}

} // namespace panel
