/*
 * The inspect report. Every field is printed from the module's records as the host reads them;
 * pointers into the module's data are named by what they point at (element 1, mouse list 1), and
 * code addresses by their offset from the module's base.
 */
#include "inspect.h"
#include "module_files.h"
#include "panel_host.h"
#include "scenario.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace gaugehost {

namespace {

// Digits is a minimum width padded with zeros, so hex(255, 8) gives 0x000000FF and hex(255) gives
// 0xFF; a longer value is not cut.
std::string hex(uint64_t value, int digits = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Seventeen significant digits are enough to read the same double back, so 0.1 prints as
// 0.10000000000000001.
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A COLORREF keeps red in its lowest byte, then green, then blue: 0x0000FF80 prints as rgb(128,
// 255, 0).
std::string colour(COLORREF value)
{
    const uint32_t c = uint32_t(value);
    return hex(c, 8) + " rgb(" + std::to_string(c & 0xFF) + ", " + std::to_string((c >> 8) & 0xFF) + ", " +
           std::to_string((c >> 16) & 0xFF) + ")";
}

/* The names of the set bits among `names`, then any bits left over. */
std::string flags(uint32_t value, const std::vector<std::pair<uint32_t, const char*>>& names)
{
    std::string out = hex(value);
    uint32_t rest = value;
    for (const auto& [bit, name] : names)
        if (value & bit) {
            out += std::string(" ") + name;
            rest &= ~bit;
        }
    // The leftover bits are printed only when some name matched, because otherwise the leading hex
    // already shows them. With only bit 0x4 named, 0x5 ends in "and 0x1", while 0x3 prints as 0x3
    // alone.
    if (rest && rest != value)
        out += " and " + hex(rest);
    return out;
}

// VAR_NONE is tested before the table is searched, so an empty slot reads as "none" and a token
// unknown to the host still gets a printable answer.
std::string variable_name(uint32_t token)
{
    if (token == VAR_NONE)
        return "none";
    for (const Variable& variable : variables())
        if (variable.token == token)
            return variable.name;
    return "not in the host's table";
}

std::string c_string(const char* text)
{
    // At most 256 bytes are read, which bounds the scan when a module's string has no terminator.
    return text ? quote(std::string(text, strnlen(text, 256))) : "null";
}

// Takes one module through install, initialize and kill, and prints its records on the way. The
// pointer names come from elements_ and mouse_lists_, so both must be filled before the first
// section is printed. The host's call log is shared state: it is cleared and copied around each
// step so that install and kill are reported apart. The module and the stream are held by
// reference and must outlive the object.
class Report {
public:
    Report(panel::Module& module, std::ostream& out) : module_(module), out_(out)
    {
#if defined(_WIN32)
        // On Windows a module handle is the address at which the module is loaded.
        base_ = reinterpret_cast<uintptr_t>(module.handle());
#else
        Dl_info info{};
        // dladdr finds the shared object that contains the linkage record and gives its load
        // address. If it fails, base_ stays 0 and the offsets print as whole addresses.
        if (dladdr(module.linkage(), &info) && info.dli_fbase)
            base_ = reinterpret_cast<uintptr_t>(info.dli_fbase);
#endif
    }

    void print()
    {
        panel::Host& host = panel::Host::instance();
        // Without this, calls left in the log by earlier work would be listed as the gauge's
        // install calls.
        host.clear_calls();
        module_.install(0);
        // Copied before initialize() runs, so that nothing logged from there on appears under
        // install.
        install_calls_ = host.calls();
        module_.initialize();
        // The position of an element in this vector is the number it has throughout the report.
        elements_ = panel::element_tree(module_.root());
        // Mouse lists are numbered in the order they were installed, before any output, so every
        // section uses the same numbers.
        for (const panel::HostCall& call : install_calls_)
            if (call.op == panel::Op::mouse_list_install)
                mouse_list_name(static_cast<const MOUSERECT*>(call.subject));

        // These sections read live records, images and registrations, so they come before kill(),
        // while the gauge is still installed.
        header();
        linkage();
        gauge_header();
        elements();
        mouse_rectangles();
        out_ << "host calls at install\n";
        calls(install_calls_);

        // Drops the calls logged since install, leaving only those of kill() to be copied below.
        host.clear_calls();
        module_.kill();
        const std::vector<panel::HostCall> kill_calls = host.calls();
        // Leaves the shared log empty for the next user of the host.
        host.clear_calls();
        out_ << "host calls at kill\n";
        calls(kill_calls);
        resources();
    }

private:
    // A template because the routines have different function pointer types; each is reduced to an
    // address. With the base at 0x10000000, a routine at 0x10001230 prints as base + 0x1230, which
    // does not change when the module loads elsewhere.
    template <typename F> std::string code(F function) const
    {
        if (!function)
            return "none";
        const auto address = reinterpret_cast<uintptr_t>(function);
        return "code at module base + " + hex(address - base_);
    }

    // Only compares addresses and never reads through the pointer, so it can also name the
    // subjects of calls logged during kill. Known objects are tried first, and the offset from the
    // base is the fallback.
    std::string data(const void* pointer) const
    {
        if (!pointer)
            return "null";
        for (size_t i = 0; i < elements_.size(); ++i)
            if (pointer == elements_[i])
                return "element " + std::to_string(i);
        if (pointer == module_.gauge())
            return "this gauge";
        if (auto found = mouse_lists_.find(static_cast<const MOUSERECT*>(pointer));
            found != mouse_lists_.end())
            return "mouse list " + std::to_string(found->second);
        return "data at module base + " + hex(reinterpret_cast<uintptr_t>(pointer) - base_);
    }

    void mouse_list_name(const MOUSERECT* list)
    {
        // A list installed twice keeps its first number. The right side of the assignment is
        // evaluated before operator[] inserts the key, so the first list gets 0 + 1 = 1 and the
        // next 2. mouse_rectangles() depends on the numbers running from 1 without gaps.
        if (!mouse_lists_.count(list))
            mouse_lists_[list] = int(mouse_lists_.size()) + 1;
    }

    void header()
    {
        const std::string path = module_.path();
        // Accepts either kind of separator, and only the part after the last one is printed, so
        // the report does not vary with the folder. A path without a separator is printed whole.
        const size_t slash = path.find_last_of("/\\");
        out_ << "gauge " << c_string(module_.gauge()->gauge_name) << "\n";
        out_ << "module file " << (slash == std::string::npos ? path : path.substr(slash + 1)) << "\n";
    }

    void linkage()
    {
        const MODULE_LINKAGE* linkage = module_.linkage();
        const MODULE_IMPORT* imports = module_.imports();
        out_ << "linkage\n";
        out_ << "  module_id " << hex(linkage->module_id) << "\n";
        out_ << "  module_init " << code(linkage->module_init) << "\n";
        out_ << "  module_deinit " << code(linkage->module_deinit) << "\n";
        out_ << "  flags " << hex(linkage->flags) << "\n";
        out_ << "  module_priority " << linkage->module_priority << "\n";
        out_ << "  module_version " << linkage->module_version << "\n";
        // Compares identity, not content: the slot must hold the very address that module_.gauge()
        // returns.
        out_ << "  gauge_table[0] "
             << (linkage->gauge_table[0] == module_.gauge() ? "this gauge" : "another gauge") << "\n";
        out_ << "  gauge_table[1] " << (linkage->gauge_table[1] ? "another gauge" : "null") << "\n";
        out_ << "import table\n";
        const PANEL_SERVICES* services = panel::Host::instance().services();
        // Three outcomes: the exact table this host hands out, some other non-null pointer, or
        // null.
        out_ << "  panels id " << hex(imports->panels.id) << ", services "
             << (imports->panels.services == services ? "the host's table"
                 : imports->panels.services           ? "set"
                                                      : "null")
             << "\n";
        out_ << "  end id " << hex(imports->end.id) << ", services "
             << (imports->end.services ? "set" : "null") << "\n";
    }

    void gauge_header()
    {
        const GAUGEHDR* gauge = module_.gauge();
        out_ << "gauge header\n";
        out_ << "  gauge_header_version " << gauge->gauge_header_version << "\n";
        out_ << "  gauge_name " << c_string(gauge->gauge_name) << "\n";
        out_ << "  elements_list[0] " << data(gauge->elements_list[0]) << "\n";
        out_ << "  query_routine " << code(gauge->query_routine) << "\n";
        out_ << "  install_routine " << code(gauge->install_routine) << "\n";
        out_ << "  initialize_routine " << code(gauge->initialize_routine) << "\n";
        out_ << "  update_routine " << code(gauge->update_routine) << "\n";
        out_ << "  generate_routine " << code(gauge->generate_routine) << "\n";
        out_ << "  draw_routine " << code(gauge->draw_routine) << "\n";
        out_ << "  kill_routine " << code(gauge->kill_routine) << "\n";
        out_ << "  reserved1 " << (gauge->reserved1 ? "set" : "null") << "\n";
        out_ << "  size_x_mm " << gauge->size_x_mm << "\n";
        out_ << "  size_y_mm " << gauge->size_y_mm << "\n";
        out_ << "  x_adjust " << number(gauge->x_adjust) << "\n";
        out_ << "  y_adjust " << number(gauge->y_adjust) << "\n";
        out_ << "  user_data " << (gauge->user_data ? "set" : "null") << "\n";
        out_ << "  user_area";
        // Only presence is shown for these pointers, since their values can differ from run to
        // run.
        for (void* area : gauge->user_area)
            out_ << " " << (area ? "set" : "null");
        out_ << "\n";
        out_ << "  flags " << hex(gauge->flags) << "\n";
    }

    void elements()
    {
        out_ << "elements\n";
        for (size_t i = 0; i < elements_.size(); ++i) {
            const ELEMENT_HEADER* element = elements_[i];
            const uint32_t type = element->element_type;
            out_ << "  element " << i << ": "
                 << (type == ELEMENT_TYPE_STATIC_IMAGE ? "static image"
                     : type == ELEMENT_TYPE_STRING     ? "string"
                                                       : "of another kind")
                 << " (element_type " << type << ")\n";
            out_ << "    resource_id " << element->resource_id << "\n";
            out_ << "    position " << element->position.x << " " << element->position.y << "\n";
            out_ << "    size " << element->size.x << " " << element->size.y << "\n";
            out_ << "    gauge " << data(element->gauge) << "\n";
            out_ << "    previous_element "
                 << (element->previous_element ? data(element->previous_element) : "none") << "\n";
            out_ << "    next_element";
            // next_element points to an array of element pointers closed by a null. A missing
            // array prints "none", while an array holding only its terminator prints "null".
            if (!element->next_element) {
                out_ << " none";
            } else {
                for (ELEMENT_HEADER** next = element->next_element; *next; ++next)
                    out_ << " " << data(*next);
                out_ << " null";
            }
            out_ << "\n";
            out_ << "    failure";
            if (!element->failure) {
                out_ << " none";
            } else {
                const FAILURE_RECORD* record = element->failure;
                // The list ends at a record whose key and action are both zero. The limit of 64
                // stops the walk if no such record turns up.
                for (int n = 0; n < 64 && (record->key || record->action); ++n, ++record)
                    out_ << " key " << record->key << " action " << record->action << ",";
                out_ << " end";
            }
            out_ << "\n";
            out_ << "    image_flags "
                 << flags(element->image_flags, { { IMAGE_USE_TRANSPARENCY, "IMAGE_USE_TRANSPARENCY" },
                                                  { IMAGE_USE_ERASE, "IMAGE_USE_ERASE" },
                                                  { IMAGE_USE_BRIGHT, "IMAGE_USE_BRIGHT" } })
                 << "\n";
            // The type must be checked before the cast, because the fields beyond the common
            // header differ by kind. An element of another kind gets the common fields only.
            if (type == ELEMENT_TYPE_STATIC_IMAGE)
                image(reinterpret_cast<const STATIC_IMAGE_ELEMENT*>(element));
            else if (type == ELEMENT_TYPE_STRING)
                string(reinterpret_cast<const STRING_ELEMENT*>(element));
        }
    }

    void image(const STATIC_IMAGE_ELEMENT* element)
    {
        out_ << "    image ";
        if (!element->image)
            out_ << "null";
        else
            out_ << "the host's, " << element->image->size.x << " x " << element->image->size.y << ", "
                 << element->image->bits_per_pixel << " bits per pixel";
        out_ << "\n";
    }

    void string(const STRING_ELEMENT* element)
    {
        // All three slots are printed, used or not; a slot holding VAR_NONE shows as "none".
        for (int i = 0; i < 3; ++i)
            out_ << "    source_var[" << i << "] token " << element->source_var[i].token << " "
                 << variable_name(element->source_var[i].token) << "\n";
        out_ << "    callback " << code(element->callback) << "\n";
        out_ << "    string " << (element->string ? "the host's buffer" : "null") << "\n";
        out_ << "    fg_color " << colour(element->fg_color) << "\n";
        out_ << "    bg_color " << colour(element->bg_color) << "\n";
        out_ << "    hilite_color " << colour(element->hilite_color) << "\n";
        out_ << "    font_name " << c_string(element->font_name) << "\n";
        out_ << "    font_weight " << element->font_weight << "\n";
        // The cast makes the stream print a number even if the field is a character-sized type.
        out_ << "    font_charset " << unsigned(element->font_charset) << "\n";
        out_ << "    draw_text_flags "
             << flags(element->draw_text_flags, { { GAUGE_DT_CENTER, "DT_CENTER" },
                                                  { GAUGE_DT_VCENTER, "DT_VCENTER" },
                                                  { GAUGE_DT_SINGLELINE, "DT_SINGLELINE" } })
             << "\n";
        out_ << "    max_chars " << element->max_chars << "\n";
    }

    void mouse_rectangles()
    {
        out_ << "mouse rectangles\n";
        if (mouse_lists_.empty())
            out_ << "  none\n";
        const std::vector<MOUSERECT*> registered =
            panel::Host::instance().registered_mouse_lists(module_.gauge());
        // The map iterates in address order, so it is turned round into a vector in number order:
        // the list numbered 2 goes to index 1. This needs the numbers to cover 1 to size() exactly
        // once.
        std::vector<const MOUSERECT*> lists(mouse_lists_.size());
        for (const auto& [list, index] : mouse_lists_)
            lists[size_t(index) - 1] = list;
        for (size_t i = 0; i < lists.size(); ++i) {
            // Installing and registering are separate host calls, so a list that was installed may
            // be missing from the registered ones.
            bool is_registered = false;
            for (const MOUSERECT* list : registered)
                is_registered = is_registered || list == lists[i];
            out_ << "  mouse list " << i + 1 << (is_registered ? ", registered" : ", not registered") << "\n";
            const MOUSERECT* rect = lists[i];
            // The loop normally ends at the end-of-list record; 256 is the limit for a list that
            // lacks one.
            for (int n = 0; n < 256; ++n, ++rect) {
                static const char* const kinds[] = { "end of list", "parent", "child", "end of parent" };
                const uint32_t kind = rect->rect_type;
                // rect_type is the index into kinds, so the order of those names must follow the
                // numeric values. The check against 4 keeps an unknown type from indexing past the
                // array.
                out_ << "    rect " << n << ": " << (kind < 4 ? kinds[kind] : "of another kind")
                     << " (rect_type " << kind << "), box " << rect->box.x << " " << rect->box.y << " "
                     << rect->box.width << " " << rect->box.height << ", cursor " << rect->cursor
                     << (rect->cursor == CURSOR_HAND ? " hand" : "") << ", help_id " << rect->help_id
                     << ", mouse_flags "
                     << flags(rect->mouse_flags, { { MOUSE_LEFTSINGLE, "MOUSE_LEFTSINGLE" } })
                     << ", event_id " << rect->event_id << ", handler " << code(rect->handler)
                     << ", extra_data " << (rect->extra_data ? "set" : "null") << "\n";
                // Tested after printing, so the terminating record appears in the report too.
                if (kind == MOUSE_RECT_EOL)
                    break;
            }
        }
    }

    // Used for both the install and the kill log. What value, gauge and size mean depends on the
    // operation, so each group of cases prints only the fields that apply to it.
    void calls(const std::vector<panel::HostCall>& calls)
    {
        if (calls.empty())
            out_ << "  none\n";
        for (const panel::HostCall& call : calls) {
            out_ << "  " << panel::op_name(call.op);
            switch (call.op) {
            case panel::Op::element_list_install:
            case panel::Op::element_list_generate:
                out_ << " " << data(call.subject) << ", value " << call.value;
                break;
            case panel::Op::initialize_var:
            case panel::Op::lookup_var:
                // For these two operations the value is a variable token, so it is printed with
                // its name.
                out_ << " token " << call.value << " " << variable_name(call.value);
                break;
            case panel::Op::mouse_list_install: {
                out_ << " " << data(call.subject) << ", " << data(call.gauge) << ", size ";
                // The root is viewed as a static image so that the size pointer can be matched
                // against its image's size field. The type test comes first in the condition below
                // and, through short-circuiting, keeps the image field from being read on another
                // kind of element.
                const auto* face = reinterpret_cast<const STATIC_IMAGE_ELEMENT*>(module_.root());
                if (!call.size)
                    out_ << "null";
                else if (face->header.element_type == ELEMENT_TYPE_STATIC_IMAGE && face->image &&
                         call.size == &face->image->size)
                    out_ << "of element 0's image";
                else
                    out_ << "elsewhere";
                break;
            }
            case panel::Op::mouse_list_register:
            case panel::Op::mouse_list_unregister:
                out_ << " " << data(call.subject) << ", " << data(call.gauge);
                break;
            // The remaining operations are described by their subject alone.
            default: out_ << " " << data(call.subject); break;
            }
            out_ << "\n";
        }
    }

    void resources()
    {
        out_ << "resources\n";
        std::vector<uint8_t> dib;
        std::string error;
        // Reads little-endian values byte by byte, so neither alignment nor the machine's byte
        // order matters. There is no bounds check here; the size test below must pass before
        // either reader is used.
        auto u16 = [&](size_t at) { return uint32_t(dib[at]) | uint32_t(dib[at + 1]) << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        if (!module_.read_bitmap(4096, dib, error)) {
            // The bitmap header takes 40 bytes, and the last field read, at offset 36, ends at
            // byte 39. Anything shorter is reported by size only.
            out_ << "  bitmap 4096: " << error << "\n";
        } else if (dib.size() < 40) {
            out_ << "  bitmap 4096: " << dib.size() << " bytes, too short for its header\n";
        } else {
            // In a DIB a negative height means the rows run from the top down: -200 prints as 200,
            // top-down. The value is widened to 64 bits before negation, because the smallest
            // 32-bit integer has no positive counterpart in 32 bits.
            const auto height = int32_t(u32(8));
            out_ << "  bitmap 4096: " << int32_t(u32(4)) << " x " << (height < 0 ? -int64_t(height) : height)
                 << ", " << (height < 0 ? "top-down" : "bottom-up") << ", header " << u32(0)
                 << " bytes, planes " << u16(12) << ", " << u16(14) << " bits per pixel, compression "
                 << u32(16) << ", colours used " << u32(32) << ", important " << u32(36) << ", "
                 << int32_t(u32(24)) << " x " << int32_t(u32(28)) << " pixels per metre, " << dib.size()
                 << " bytes\n";
        }
        version();
    }

#if defined(_WIN32)
    /* A node of the version resource: length, value length, type, key, value, children. */
    struct Node {
        // All four are offsets from the start of the whole resource, not from the node, and end is
        // one past the last byte.
        size_t begin = 0, end = 0, value = 0, children = 0;
        uint32_t value_length = 0, type = 0;
        std::string key;
    };

    // Parses the node at `at`, which must fit before `limit`. False means that no well-formed node
    // starts there, and the loops in version() use it as their stopping condition.
    static bool node(const std::vector<uint8_t>& bytes, size_t at, size_t limit, Node& out)
    {
        auto u16 = [&](size_t i) { return uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8; };
        // The three 16-bit header words take six bytes and must be in range before they are read.
        if (at + 6 > limit)
            return false;
        const uint32_t length = u16(at);
        // A length below six could not cover the header, and a length of zero would keep a
        // caller's loop on the same spot.
        if (length < 6 || at + length > limit)
            return false;
        out.begin = at;
        out.end = at + length;
        out.value_length = u16(at + 2);
        out.type = u16(at + 4);
        out.key.clear();
        size_t i = at + 6;
        // The key is zero-terminated UTF-16; characters outside ASCII become question marks.
        for (; i + 1 < out.end && u16(i) != 0; i += 2)
            out.key += char(u16(i) < 0x80 ? u16(i) : '?');
        i += 2;
        // Values start on a four-byte boundary counted from the start of the resource. For the
        // root, the header and the 15 characters of VS_VERSION_INFO end at 36, the terminator at
        // 38, and the value begins at 40.
        out.value = (i + 3) & ~size_t(3);
        // Text nodes (type 1) give their value length in 16-bit units, others in bytes. A root
        // with a 52-byte value at 40 therefore has its children at 92.
        const size_t value_bytes = out.type == 1 ? size_t(out.value_length) * 2 : out.value_length;
        out.children = (out.value + value_bytes + 3) & ~size_t(3);
        // Callers may read value_length bytes from value without a further check, because a value
        // that overruns its node is rejected here.
        return out.value + value_bytes <= out.end;
    }

    static std::string text_value(const std::vector<uint8_t>& bytes, const Node& n)
    {
        std::string text;
        // Stops at the node's end, at the stated length or at a zero character, whichever comes
        // first, so the terminator is not part of the text.
        for (size_t i = n.value; i + 1 < n.end && i < n.value + size_t(n.value_length) * 2; i += 2) {
            const uint32_t c = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
            if (c == 0)
                break;
            text += char(c < 0x80 ? c : '?');
        }
        return text;
    }

    void version()
    {
        auto library = static_cast<HMODULE>(module_.handle());
        HRSRC found = FindResourceA(library, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */);
        HGLOBAL loaded = found ? LoadResource(library, found) : nullptr;
        // A failed lookup or load carries through as null to the single test below.
        const auto* begin = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
        if (!begin) {
            out_ << "  version: none\n";
            return;
        }
        // Copied into a vector so that offset 0 is the start of the resource, as the alignment in
        // node() requires, and size() is the outer limit.
        const std::vector<uint8_t> bytes(begin, begin + SizeofResource(library, found));
        auto u32 = [&](size_t i) {
            return uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                   uint32_t(bytes[i + 3]) << 24;
        };
        Node root;
        if (!node(bytes, 0, bytes.size(), root) || root.key != "VS_VERSION_INFO") {
            out_ << "  version: not a version resource\n";
            return;
        }
        // The fixed block is 52 bytes long and opens with this signature. The length is tested
        // first, so the signature is read only when the bytes are there.
        if (root.value_length >= 52 && u32(root.value) == 0xFEEF04BD) {
            auto version = [&](size_t at) {
                // Each half packs two 16-bit parts: 0x00010002 and 0x00030004 print as 1.2.3.4.
                const uint32_t high = u32(at), low = u32(at + 4);
                return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                       std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
            };
            const size_t f = root.value;
            out_ << "  version fixed: file " << version(f + 8) << ", product " << version(f + 16)
                 << ", flags mask " << hex(u32(f + 24)) << ", flags " << hex(u32(f + 28)) << ", os "
                 << hex(u32(f + 32)) << ", type " << hex(u32(f + 36)) << ", subtype " << hex(u32(f + 40))
                 << "\n";
        }
        Node block;
        // Siblings follow one another on four-byte boundaries, so each step rounds the previous
        // end up. The walk has three levels, block, table and entry, each limited by the end of
        // its parent.
        for (size_t at = root.children; node(bytes, at, root.end, block); at = (block.end + 3) & ~size_t(3)) {
            Node table;
            for (size_t t = block.children; node(bytes, t, block.end, table);
                 t = (table.end + 3) & ~size_t(3)) {
                if (block.key == "StringFileInfo") {
                    Node entry;
                    for (size_t e = table.children; node(bytes, e, table.end, entry);
                         e = (entry.end + 3) & ~size_t(3))
                        out_ << "  version string " << table.key << " " << entry.key << " "
                             << quote(text_value(bytes, entry)) << "\n";
                } else if (block.key == "VarFileInfo" && table.key == "Translation") {
                    // The value is an array of four-byte pairs with the language in the low half
                    // and the code page in the high half: 0x04B00409 prints as language 0x0409,
                    // code page 1200. A trailing partial pair is ignored.
                    for (size_t v = table.value; v + 4 <= table.value + table.value_length; v += 4)
                        out_ << "  version translation language " << hex(u32(v) & 0xFFFF, 4) << ", code page "
                             << (u32(v) >> 16) << "\n";
                }
            }
        }
    }
#else
    void version()
    {
        out_ << "  version: none, a native module carries no version resource (its .gau does)\n";
    }
#endif

    panel::Module& module_;
    std::ostream& out_;
    // Subtracted from every address that is printed as an offset.
    uintptr_t base_ = 0;
    std::vector<panel::HostCall> install_calls_;
    // Pointers into the module's own records, not owned here.
    std::vector<ELEMENT_HEADER*> elements_;
    // Maps a list's address to its number, counted from 1.
    std::map<const MOUSERECT*, int> mouse_lists_;
};

} // namespace

// Runs the whole life cycle, so the module has been killed by the time this returns.
void inspect(panel::Module& module, std::ostream& out)
{
    Report(module, out).print();
}

// Returns 0 once the report is printed and 2 when the module is not found or does not load, in
// line with the exit statuses of run_cli. Errors go to err, so out holds nothing but the report.
int inspect_gauge(const std::string& gauge, const std::string& modules_dir, std::ostream& out,
                  std::ostream& err)
{
    const std::string path = find_module(modules_dir, gauge);
    if (path.empty()) {
        err << "gaugehost: no module for gauge \"" << gauge << "\" in " << modules_dir << "\n";
        return 2;
    }
    std::string error;
    // The unique_ptr owns the module and releases it on return, after the report has finished with
    // it.
    std::unique_ptr<panel::Module> module = panel::Host::instance().load(path, error);
    if (!module) {
        err << "gaugehost: cannot load gauge \"" << gauge << "\": " << error << "\n";
        return 2;
    }
    inspect(*module, out);
    return 0;
}

} // namespace gaugehost
