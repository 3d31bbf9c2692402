/*
 * The inspect report. Every field is printed from the module's records as the host reads them;
 * pointers into the module's data are named by what they point at (element 1, mouse list 1,
 * binding 1), and code addresses by their offset from the module's base. A field the host writes
 * is marked "(the host's)": what it shows is the host's doing, not the module's record.
 */
#include "inspect.h"
#include "bitmap.h"
#include "module_check.h"
#include "module_files.h"
#include "panel.h"
#include "panel_host.h"
#include "scenario.h"
#include "variables.h"
#include "version_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace gaugehost {

namespace {

// `digits` is the least number of digits after the 0x, filled with zeros: hex(255, 4) gives
// 0x00FF, while the default 0 gives the bare 0xFF. A 64-bit value takes at most 18 characters, so
// the buffer holds any of them.
std::string hex(uint64_t value, int digits = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Seventeen significant digits are enough to tell any two doubles apart, so two reports that agree
// here hold equal values. The cost is that 0.1 shows as 0.10000000000000001.
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A COLORREF keeps red in its lowest byte, so the hex reads in the opposite order to the rgb()
// beside it: 0x000080FF prints as rgb(255, 128, 0).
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
    // Left-over bits are spelled out only when some name matched; with no match the leading hex
    // has shown them all. With names for bits 0x1 and 0x4, a value of 0x9 gives 0x9, the first
    // name, then "and 0x8", while 0x8 gives just 0x8.
    if (rest && rest != value)
        out += " and " + hex(rest);
    return out;
}

// VAR_NONE is tested before the table, so that an unused slot reads as "none" and not as a token
// the host doesn't know.
std::string variable_name(uint32_t token)
{
    if (token == VAR_NONE)
        return "none";
    if (const panel::Variable* variable = panel::find_variable(token))
        return variable->name;
    return "not in the host's table";
}

// The text belongs to the module and may lack its terminator, so at most 256 characters are read;
// a longer text is cut there without a mark.
std::string c_string(const char* text)
{
    return text ? quote(std::string(text, strnlen(text, 256))) : "null";
}

const char host_filled[] = " (the host's)";

/* One variable binding the module handed the host, and when. */
struct Binding {
    // The address is what identifies a binding: two MODULE_VARs with the same token are two
    // bindings. It is compared and named here, not read through.
    const void* address = nullptr; /* the MODULE_VAR, in the module */
    uint32_t token = 0;
    bool initialised = false; /* by initialize_var at install */
    bool looked_up = false;   /* by lookup_var at the update */
};

/*
 * Every variable of the host's table at 1 for a scope, and back as it was after: TICK18 1 is a due
 * tick for a read-out fresh from its load, and a signal of 1 makes the ADF read-out look up all it
 * reads.
 */
class EveryVariableAtOne {
public:
    // Each value is saved before it is overwritten, in the order of panel::variables(), which the
    // destructor relies on to put it back.
    EveryVariableAtOne()
    {
        panel::Host& host = panel::Host::instance();
        for (const panel::Variable& variable : panel::variables()) {
            saved_.push_back(host.var(variable.token));
            host.set_var(variable.token, 1.0);
        }
    }
    ~EveryVariableAtOne()
    {
        // Entry i of saved_ belongs to entry i of the host's table, so the table must keep its
        // order and size while the scope lasts.
        for (size_t i = 0; i < saved_.size(); ++i)
            panel::Host::instance().set_var(panel::variables()[i].token, saved_[i]);
    }
    // Not copyable: a copy's destructor would write the saved values back a second time, over
    // whatever had been set since.
    EveryVariableAtOne(const EveryVariableAtOne&) = delete;
    EveryVariableAtOne& operator=(const EveryVariableAtOne&) = delete;

private:
    std::vector<double> saved_;
};

/* A text buffer's overrun is a problem inspect lists, not the end of the run it is in a scenario. */
class OverrunsListed {
public:
    // Taking the handler away comes first and yields the old one to restore. Clearing the record
    // then makes the overruns that print() reads those of this scope alone.
    OverrunsListed() : was_(panel::Host::instance().set_overrun_handler(nullptr))
    {
        panel::Host::instance().clear_overruns();
    }
    // The record is emptied before the old handler returns, so overruns already listed by inspect
    // are not left for whoever uses the host next.
    ~OverrunsListed()
    {
        panel::Host::instance().clear_overruns();
        panel::Host::instance().set_overrun_handler(was_);
    }
    // Not copyable, since the second of two destructors would set the handler again and clear
    // overruns recorded after the scope.
    OverrunsListed(const OverrunsListed&) = delete;
    OverrunsListed& operator=(const OverrunsListed&) = delete;

private:
    panel::OverrunHandler was_;
};

// Reports on one gauge that a panel has loaded. print() first gathers what the sections need: the
// install's calls, the calls of one update, the elements, the mouse lists and the bindings. Only
// then does it write, because data() names a pointer by looking it up in those collections, and a
// pointer asked for too early would come out as a bare offset. The sections add to problems_ as
// they go, and that list closes the report.
class Report {
public:
    // The panel, the module, `found` and the stream are held by reference and must outlive the
    // report. `index` is the gauge's place in the panel, needed again for the kill.
    Report(panel::Panel& panel, size_t index, const FoundModule& found, std::ostream& out)
        : panel_(panel), index_(index), module_(*panel.gauge(index).module), found_(found), out_(out)
    {
        base_ = module_.base();
    }

    /* `load_calls`: what the host recorded while the panel loaded the gauge. The number of problems named. */
    size_t print(const std::vector<panel::HostCall>& load_calls)
    {
        panel::Host& host = panel::Host::instance();
        install_calls_ = install_part(load_calls);
        // The load's calls are dropped once the install's are copied, so that host.calls() below
        // holds the update's look-ups and nothing earlier.
        host.clear_calls();
        update();
        // Overruns go first among the problems. The record covers both the load and the update, as
        // inspect_gauge clears it before loading.
        for (const panel::Overrun& overrun : host.overruns())
            problems_.push_back(panel::describe_overrun(overrun, false));
        elements_ = panel::element_tree(module_.root());
        // Mouse lists are numbered in the order they were installed, before anything is printed,
        // so that each section calls a list by the same number.
        for (const panel::HostCall& call : install_calls_)
            if (call.op == panel::Op::mouse_list_install)
                mouse_list_name(static_cast<const MOUSERECT*>(call.subject));
        // Install before update: the bindings initialised at install take the lowest numbers, and
        // one that the update looks up as well keeps its number and gains the second flag.
        note_bindings(install_calls_, &Binding::initialised);
        note_bindings(host.calls(), &Binding::looked_up);

        header();
        linkage();
        gauge_header();
        elements();
        mouse_rectangles();
        variable_bindings();
        out_ << "host calls at install\n";
        calls(install_calls_);

        // Without this the update's calls would be printed among those of the kill.
        host.clear_calls();
        // The kill comes after every section that prints the gauge's live records, so these still
        // show the installed state.
        panel_.kill(index_);
        // A copy, because the host's record is cleared on the next line.
        const std::vector<panel::HostCall> kill_calls = host.calls();
        host.clear_calls();
        out_ << "host calls at kill\n";
        calls(kill_calls);
        // Resources are read before the problems are printed, since a bad bitmap or version adds
        // to that list.
        resources();
        out_ << "problems\n";
        if (problems_.empty())
            out_ << "  none\n";
        for (const std::string& problem : problems_)
            out_ << "  " << problem << "\n";
        // inspect_gauge turns a count above zero into exit status 2.
        return problems_.size();
    }

private:
    /*
     * A load is query, install, initialize: the install's calls run from its element_list_install
     * up to the initialize that follows it.
     */
    static std::vector<panel::HostCall> install_part(const std::vector<panel::HostCall>& calls)
    {
        auto begin = calls.begin();
        // Anything recorded before the install, such as the query, is skipped. Where no install
        // was recorded, begin reaches the end and the result is empty.
        while (begin != calls.end() && begin->op != panel::Op::element_list_install)
            ++begin;
        auto end = calls.end();
        // Only the last call is looked at. For query, element_list_install, initialize_var,
        // element_list_initialize the result is the middle two. The test against begin keeps the
        // step back from running before an empty range.
        if (end != begin && (end - 1)->op == panel::Op::element_list_initialize)
            --end;
        return std::vector<panel::HostCall>(begin, end);
    }

    /* One host cycle with every variable at 1, so that every look-up of the gauge is made. */
    void update()
    {
        // Lives until the function returns, so the variables have their old values again before
        // the report is written.
        const EveryVariableAtOne ones;
        panel_.cycle();
    }

    // `when` picks the flag to set, which lets the install's calls and the update's share this one
    // pass. Calls of other kinds are skipped because their subject is no MODULE_VAR.
    void note_bindings(const std::vector<panel::HostCall>& calls, bool Binding::*when)
    {
        for (const panel::HostCall& call : calls) {
            if (call.op != panel::Op::initialize_var && call.op != panel::Op::lookup_var)
                continue;
            // For an unknown address binding() returns the size of the list, which is just the
            // index push_back gives the new entry. So the flag below is set on the right binding
            // whether it is old or new.
            const size_t found = binding(call.subject);
            if (found == bindings_.size())
                bindings_.push_back({ .address = call.subject, .token = call.value });
            bindings_[found].*when = true;
        }
    }

    /* The binding's index, or the number of bindings when it is none of them. */
    size_t binding(const void* address) const
    {
        size_t i = 0;
        while (i < bindings_.size() && bindings_[i].address != address)
            ++i;
        return i;
    }

    // Takes a function pointer of any signature. Subtracting the base removes the effect of where
    // the module was loaded: with a base of 0x10000000, a function at 0x10001230 prints as module
    // base + 0x1230.
    template <typename F> std::string code(F function) const
    {
        if (!function)
            return "none";
        const auto address = reinterpret_cast<uintptr_t>(function);
        return "code at module base + " + hex(address - base_);
    }

    // Tries the known records in turn and takes the first match; whatever is none of them is given
    // as an offset from the base. It depends on elements_, mouse_lists_ and bindings_ being
    // filled. Elements count from 0, mouse lists and bindings from 1.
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
        if (const size_t found = binding(pointer); found < bindings_.size())
            return "binding " + std::to_string(found + 1);
        return "data at module base + " + hex(reinterpret_cast<uintptr_t>(pointer) - base_);
    }

    void mouse_list_name(const MOUSERECT* list)
    {
        // A list installed twice keeps its first number. In the assignment the right side is
        // evaluated first, so size() is read before the new key is inserted: the first list gets
        // 1, the second 2.
        if (!mouse_lists_.count(list))
            mouse_lists_[list] = int(mouse_lists_.size()) + 1;
    }

    void header()
    {
        const std::string path = module_.path();
        // Either slash may separate directories, and only the part after the last one is printed,
        // so the report does not change with the place the modules are kept in. A path with
        // neither is printed whole.
        const size_t slash = path.find_last_of("/\\");
        out_ << "gauge " << c_string(module_.gauge()->gauge_name) << "\n";
        out_ << "module file " << (slash == std::string::npos ? path : path.substr(slash + 1)) << "\n";
        out_ << "  chosen as " << found_.how << "\n";
        for (const std::string& other : found_.others) {
            const size_t other_slash = other.find_last_of("/\\");
            const std::string name = other_slash == std::string::npos ? other : other.substr(other_slash + 1);
            out_ << "  also holding the gauge " << quote(name) << ", not loaded\n";
            // Each further holder is a problem too, so a gauge found in two module files makes
            // inspect end with status 2 even when its own records are in order.
            problems_.push_back("another module file holds the gauge: " + quote(name));
        }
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
        // Compared by address with the gauge under report, so a module whose first table entry is
        // some other gauge shows it here.
        out_ << "  gauge_table[0] "
             << (linkage->gauge_table[0] == module_.gauge() ? "this gauge" : "another gauge") << "\n";
        out_ << "  gauge_table[1] " << (linkage->gauge_table[1] ? "another gauge" : "null") << "\n";
        out_ << "import table\n";
        // The host's own table is what the module's pointer is compared with. A pointer that is
        // neither this nor null prints as "set", which tells that the module holds a different
        // table.
        const PANEL_SERVICES* services = panel::Host::instance().services();
        out_ << "  panels id " << hex(imports->panels.id) << ", services "
             << (imports->panels.services == services ? "the operations table"
                 : imports->panels.services           ? "set"
                                                      : "null")
             << host_filled << "\n";
        out_ << "  end id " << hex(imports->end.id) << ", services "
             << (imports->end.services ? "set" : "null") << "\n";
    }

    void gauge_header()
    {
        const GAUGEHDR* gauge = module_.gauge();
        out_ << "gauge header\n";
        out_ << "  gauge_header_version " << gauge->gauge_header_version << "\n";
        out_ << "  gauge_name " << c_string(gauge->gauge_name) << "\n";
        // Named through data(), so it reads "element 0" when it points at the first element of the
        // walked tree.
        out_ << "  elements_list[0] " << data(gauge->elements_list[0]) << "\n";
        out_ << "  query_routine " << code(gauge->query_routine) << "\n";
        out_ << "  install_routine " << code(gauge->install_routine) << "\n";
        out_ << "  initialize_routine " << code(gauge->initialize_routine) << "\n";
        out_ << "  update_routine " << code(gauge->update_routine) << "\n";
        out_ << "  generate_routine " << code(gauge->generate_routine) << "\n";
        out_ << "  draw_routine " << code(gauge->draw_routine) << "\n";
        out_ << "  kill_routine " << code(gauge->kill_routine) << "\n";
        // For pointers like this one only presence is printed, since the address itself could
        // differ from one run to the next.
        out_ << "  reserved1 " << (gauge->reserved1 ? "set" : "null") << "\n";
        out_ << "  size_x_mm " << gauge->size_x_mm << "\n";
        out_ << "  size_y_mm " << gauge->size_y_mm << "\n";
        out_ << "  x_adjust " << number(gauge->x_adjust) << "\n";
        out_ << "  y_adjust " << number(gauge->y_adjust) << "\n";
        out_ << "  user_data " << (gauge->user_data ? "set" : "null") << "\n";
        out_ << "  user_area";
        for (void* area : gauge->user_area)
            out_ << " " << (area ? "set" : "null");
        out_ << "\n";
        out_ << "  flags " << hex(gauge->flags) << "\n";
        out_ << "  position " << gauge->position.x << " " << gauge->position.y << host_filled << "\n";
        out_ << "  panel_data " << (gauge->panel_data ? "set" : "null") << host_filled << "\n";
    }

    void elements()
    {
        out_ << "elements\n";
        for (size_t i = 0; i < elements_.size(); ++i) {
            const ELEMENT_HEADER* element = elements_[i];
            // Decides below which larger record the header is taken to begin. An element of any
            // other kind gets its common fields printed and nothing more.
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
                 << (element->previous_element ? data(element->previous_element) : "none") << host_filled
                 << "\n";
            out_ << "    next_element";
            // A null pointer to the list and a list with nothing in it are told apart: the first
            // prints "none", the second only the closing "null". Two children print as, say,
            // "element 1 element 2 null".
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
                // The list ends at a record whose key and action are both zero. The count of 64
                // bounds the reading where no such record comes.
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
            // The cast is made only once the type is known, because the fields past the common
            // header exist only in an element of that type.
            if (type == ELEMENT_TYPE_STATIC_IMAGE)
                image(reinterpret_cast<const STATIC_IMAGE_ELEMENT*>(element));
            else if (type == ELEMENT_TYPE_STRING)
                string(reinterpret_cast<const STRING_ELEMENT*>(element));
        }
        // Checked after all elements are printed, so that the numbers its messages use have
        // already appeared in the report.
        tree_problems();
    }

    /*
     * What the host walks past without a word: an element listed twice or above itself (the walk
     * takes each once), and a string element's box that is no box or reaches past the face, where
     * nothing of it can be drawn.
     */
    void tree_problems()
    {
        // The root is entered at the start, as no list has to name it; a child that lists the root
        // is then caught like any other repeat. With an empty tree the set holds just null, which
        // the loops below never look up.
        std::set<const ELEMENT_HEADER*> listed{ elements_.empty() ? nullptr : elements_[0] };
        for (size_t i = 0; i < elements_.size(); ++i) {
            if (!elements_[i]->next_element)
                continue;
            // insert() reports false for an element already seen. If element 0 lists element 1 and
            // element 1 lists element 0, the second is reported as "element 1 lists element 0".
            for (ELEMENT_HEADER** next = elements_[i]->next_element; *next; ++next)
                if (!listed.insert(*next).second)
                    problems_.push_back("element " + std::to_string(i) + " lists " + data(*next) +
                                        ", which the tree holds already: a tree that holds itself");
        }
        // Boxes are measured against the root's image, and only when the root is a static image.
        // Otherwise, or when the image is null or has no width, the test against the face is left
        // out.
        const IMAGE* face = elements_.empty() || elements_[0]->element_type != ELEMENT_TYPE_STATIC_IMAGE
                                ? nullptr
                                : reinterpret_cast<const STATIC_IMAGE_ELEMENT*>(elements_[0])->image;
        for (size_t i = 0; i < elements_.size(); ++i) {
            const ELEMENT_HEADER* element = elements_[i];
            if (element->element_type != ELEMENT_TYPE_STRING)
                continue;
            const std::string box =
                std::to_string(element->size.x) + " by " + std::to_string(element->size.y);
            // An empty or negative box is reported once and not measured against the face as well.
            // The sums further down are made in 64 bits, so a huge position plus size cannot
            // overflow. On a face 100 wide, a box at 90 that is 10 wide just fits; one 11 wide
            // reaches 101 and is reported.
            if (element->size.x <= 0 || element->size.y <= 0) {
                problems_.push_back("element " + std::to_string(i) + ": its text box is " + box +
                                    ", which holds no text");
            } else if (face && face->size.x > 0 &&
                       (element->position.x < 0 || element->position.y < 0 ||
                        int64_t(element->position.x) + element->size.x > face->size.x ||
                        int64_t(element->position.y) + element->size.y > face->size.y)) {
                problems_.push_back("element " + std::to_string(i) + ": its text box of " + box + " at " +
                                    std::to_string(element->position.x) + ", " +
                                    std::to_string(element->position.y) + " reaches past the " +
                                    std::to_string(face->size.x) + " by " + std::to_string(face->size.y) +
                                    " face");
            }
        }
    }

    void image(const STATIC_IMAGE_ELEMENT* element)
    {
        out_ << "    image ";
        const std::string error = panel::Host::instance().image_error(element);
        if (!element->image)
            out_ << "null";
        else if (!error.empty()) {
            out_ << "none loaded: " << error;
            // resources() searches for exactly this wording to avoid naming the same error twice,
            // so the two texts must change together.
            problems_.push_back("the face was not loaded: " + error);
        } else
            out_ << element->image->size.x << " x " << element->image->size.y << ", "
                 << element->image->bits_per_pixel << " bits per pixel";
        out_ << host_filled << "\n";
    }

    void string(const STRING_ELEMENT* element)
    {
        /* The host keeps the value of a source variable that names one current. */
        for (int i = 0; i < 3; ++i) {
            const MODULE_VAR& source = element->source_var[i];
            // The value is marked as the host's only where a token is set; beside VAR_NONE it is
            // the module's own record.
            out_ << "    source_var[" << i << "] token " << source.token << " " << variable_name(source.token)
                 << ", value " << number(source.value) << (source.token != VAR_NONE ? host_filled : "")
                 << "\n";
        }
        out_ << "    callback " << code(element->callback) << "\n";
        out_ << "    string " << (element->string ? "a text buffer" : "null") << host_filled << "\n";
        out_ << "    fg_color " << colour(element->fg_color) << "\n";
        out_ << "    bg_color " << colour(element->bg_color) << "\n";
        out_ << "    hilite_color " << colour(element->hilite_color) << "\n";
        out_ << "    font_name " << c_string(element->font_name) << "\n";
        out_ << "    font_weight " << element->font_weight << "\n";
        // Converted to unsigned so that it prints as a number; a byte-sized field sent to the
        // stream as it is would come out as a character.
        out_ << "    font_charset " << unsigned(element->font_charset) << "\n";
        out_ << "    draw_text_flags "
             << flags(element->draw_text_flags, { { GAUGE_DT_CENTER, "DT_CENTER" },
                                                  { GAUGE_DT_VCENTER, "DT_VCENTER" },
                                                  { GAUGE_DT_SINGLELINE, "DT_SINGLELINE" } })
             << "\n";
        out_ << "    max_chars " << element->max_chars << "\n";
    }

    /* The entries of a mouse list shown, at most. */
    static constexpr int shown_rects = 256;

    void mouse_rectangles()
    {
        out_ << "mouse rectangles\n";
        if (mouse_lists_.empty())
            out_ << "  none\n";
        const std::vector<MOUSERECT*> registered =
            panel::Host::instance().registered_mouse_lists(module_.gauge());
        // The map is ordered by address, so its entries are put back in the order of their
        // numbers. Numbers run from 1 without gaps, so index - 1 fills each slot exactly once.
        std::vector<const MOUSERECT*> lists(mouse_lists_.size());
        for (const auto& [list, index] : mouse_lists_)
            lists[size_t(index) - 1] = list;
        for (size_t i = 0; i < lists.size(); ++i) {
            // Installing a list and registering it are separate host calls, so a list can be known
            // from its install and still not be among those registered.
            bool is_registered = false;
            for (const MOUSERECT* list : registered)
                is_registered = is_registered || list == lists[i];
            out_ << "  mouse list " << i + 1 << (is_registered ? ", registered" : ", not registered") << "\n";
            const MOUSERECT* rect = lists[i];
            // Parents begun and not yet ended at the current entry.
            int open = 0;
            bool ended = false;
            for (int n = 0; n < shown_rects; ++n, ++rect) {
                // Indexed by rect_type, so the order of the names must follow the values of the
                // types. The test for kind < 4 keeps an unknown type from reading past the array.
                static const char* const kinds[] = { "end of list", "parent", "child", "end of parent" };
                const uint32_t kind = rect->rect_type;
                out_ << "    rect " << n << ": " << (kind < 4 ? kinds[kind] : "of another kind")
                     << " (rect_type " << kind << "), box " << rect->box.x << " " << rect->box.y << " "
                     << rect->box.width << " " << rect->box.height << ", cursor " << rect->cursor
                     << (rect->cursor == CURSOR_HAND ? " hand" : "") << ", help_id " << rect->help_id
                     << ", mouse_flags "
                     << flags(rect->mouse_flags, { { MOUSE_LEFTSINGLE, "MOUSE_LEFTSINGLE" } })
                     << ", event_id " << rect->event_id << ", handler " << code(rect->handler)
                     << ", extra_data " << (rect->extra_data ? "set" : "null") << "\n";
                // An end of parent with no parent open is not counted, so the count stays at zero
                // or above. Parent, child, end of list leaves it at 1, and the list is reported as
                // ending with 1 parent not ended.
                if (kind == MOUSE_RECT_PARENT)
                    ++open;
                else if (kind == MOUSE_RECT_END_PARENT && open > 0)
                    --open;
                // Tested after the entry is printed, so the end of list shows in the report as its
                // last line.
                if (kind == MOUSE_RECT_EOL) {
                    ended = true;
                    break;
                }
            }
            /* The host stops where a list should have ended only at its own bound, reading on past it. */
            if (!ended)
                problems_.push_back("mouse list " + std::to_string(i + 1) +
                                    " has no end of list in its first " + std::to_string(shown_rects) +
                                    " entries");
            else if (open > 0)
                problems_.push_back("mouse list " + std::to_string(i + 1) + " ends with " +
                                    std::to_string(open) + (open == 1 ? " parent" : " parents") +
                                    " not ended");
        }
    }

    void variable_bindings()
    {
        out_ << "variable bindings (install, then one update with every variable 1)\n";
        if (bindings_.empty())
            out_ << "  none\n";
        // Numbered from 1 as in data(), so that "binding 2" in the list of host calls is the
        // second line here.
        for (size_t i = 0; i < bindings_.size(); ++i) {
            const Binding& binding = bindings_[i];
            out_ << "  binding " << i + 1 << ": token " << binding.token << " "
                 << variable_name(binding.token) << (binding.initialised ? ", initialised at install" : "")
                 << (binding.looked_up ? ", looked up at the update" : "") << "\n";
        }
    }

    // What a call's `value` means depends on its op: for the two variable calls it is the token
    // and gets its name, for the element list calls it is printed as a plain number.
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
                out_ << " " << data(call.subject) << ", token " << call.value << " "
                     << variable_name(call.value);
                break;
            case panel::Op::mouse_list_install: {
                out_ << " " << data(call.subject) << ", " << data(call.gauge) << ", size ";
                // Until the type has been checked only the common header is read through this
                // pointer. The conditions below must keep their order: the type before `image`,
                // and `image` before its size. The size is compared by address, to tell whether
                // the module passed its own face's size field.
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
            default: out_ << " " << data(call.subject); break;
            }
            out_ << "\n";
        }
    }

    void resources()
    {
        out_ << "resources\n";
        /* The face as the load read it. */
        const std::shared_ptr<const panel::ModuleBitmap> face = module_.bitmap(4096);
        // These two refer into the bitmap that `face` keeps alive, so they are good only as long
        // as that pointer is.
        const std::vector<uint8_t>& dib = face->dib;
        const std::string& error = face->error;
        // Puts a little-endian value together from single bytes, which needs no alignment and does
        // not depend on the machine's byte order: 28 00 in hex reads as 40. There is no bounds
        // check, so it is to be called only once the error is known to be empty.
        auto u16 = [&](size_t at) { return uint32_t(dib[at]) | uint32_t(dib[at + 1]) << 8; };
        // The low half comes first, then the half two bytes on, moved up 16 bits.
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        /* The header fields below lie inside the 40 bytes the reader has checked are there. */
        if (!error.empty()) {
            // The line is printed in any case; only the entry among the problems is held back when
            // image() has already named the same error.
            out_ << "  bitmap 4096: " << error << "\n";
            /* The face's own problem, named once. */
            if (std::find(problems_.begin(), problems_.end(), "the face was not loaded: " + error) ==
                problems_.end())
                problems_.push_back("bitmap 4096: " + error);
        } else {
            // A negative height marks rows stored from the top down: -256 prints as 256, top-down.
            // It is negated in 64 bits because the lowest 32-bit value has no positive
            // counterpart.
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

    void version()
    {
        std::vector<uint8_t> bytes;
        std::string why;
        /* A native module carries its version resource only in its .gau, so only a .gau's lack is a problem.
         */
        const bool expected = panel::native_module_kind() == panel::ModuleKind::pe32;
        // The reason is printed whichever kind of module this is, but it counts as a problem only
        // where the resource is expected. Nothing can be parsed, so the rest is skipped.
        if (!module_.read_version(bytes, why)) {
            out_ << "  version: " << why << "\n";
            if (expected)
                problems_.push_back("version: " + why);
            return;
        }
        panel::VersionInfo info;
        // A resource that is there but cannot be parsed is a problem for either kind of module,
        // unlike one that is absent.
        if (!panel::parse_version(bytes, info, why)) {
            out_ << "  version: " << why << "\n";
            problems_.push_back("version: " + why);
            return;
        }
        // The fixed part is optional; without it the strings and translations are still printed.
        if (info.has_fixed)
            out_ << "  version fixed: file " << panel::version_text(info.file_version) << ", product "
                 << panel::version_text(info.product_version) << ", flags mask " << hex(info.flags_mask)
                 << ", flags " << hex(info.flags) << ", os " << hex(info.os) << ", type " << hex(info.type)
                 << ", subtype " << hex(info.subtype) << "\n";
        for (const panel::VersionInfo::String& entry : info.strings)
            out_ << "  version string " << entry.table << " " << entry.key << " " << quote(entry.value)
                 << "\n";
        // Padded to four digits, the usual way to write a language id: 0x0409, not 0x409.
        for (const panel::VersionInfo::Translation& translation : info.translations)
            out_ << "  version translation language " << hex(translation.language, 4) << ", code page "
                 << translation.code_page << "\n";
    }

    panel::Panel& panel_;
    size_t index_;
    panel::Module& module_;
    const FoundModule& found_;
    std::ostream& out_;
    // What code() and data() subtract to turn an address into an offset.
    uintptr_t base_ = 0;
    std::vector<panel::HostCall> install_calls_;
    // In the order element_tree() returned them; the index is the element's number throughout the
    // report.
    std::vector<ELEMENT_HEADER*> elements_;
    // From each list's address to its number, counted from 1 in order of install.
    std::map<const MOUSERECT*, int> mouse_lists_;
    std::vector<Binding> bindings_;     /* in the order first handed over */
    std::vector<std::string> problems_; /* in the order the report names them */
};

} // namespace

// Loads the module into a panel of its own, runs one cycle and gathers the token of each variable
// initialised or looked up on the way. Tokens are appended in the order first seen, and one that
// `tokens` already holds is not added again. On a failed load it returns false, with the reason in
// `error` and `tokens` untouched.
bool variables_read(const std::string& path, std::vector<uint32_t>& tokens, std::string& error)
{
    // Declared before the panel and so destroyed after it: the variables stay at 1 through the
    // load, the cycle and the panel's end.
    const EveryVariableAtOne ones;
    const panel::RecordingScope recording(true);
    panel::Panel panel;
    if (panel.load(path, "", panel::Place(), error) < 0)
        return false;
    panel.cycle();
    for (const panel::HostCall& call : panel.host().calls())
        if ((call.op == panel::Op::initialize_var || call.op == panel::Op::lookup_var) &&
            std::find(tokens.begin(), tokens.end(), call.value) == tokens.end())
            tokens.push_back(call.value);
    return true;
}

int inspect_gauge(const std::string& gauge, const std::string& modules_dir, std::ostream& out,
                  std::ostream& err)
{
    /* Refused in a load's words, so that inspect and a scenario's load say a name's fault alike. */
    if (const std::string refusal = load_name_refusal(gauge); !refusal.empty()) {
        err << "gaugehost: " << refusal << "\n";
        return 2;
    }
    FoundModule found = locate_module(modules_dir, gauge);
    // Notes are printed before the refusals below, so they are seen even when the gauge turns out
    // not to be found.
    for (const std::string& note : found.notes)
        err << "gaugehost: note: " << note << "\n";
    if (const std::string refusal = not_found_refusal(modules_dir, gauge, found); !refusal.empty()) {
        err << "gaugehost: " << refusal << "\n";
        return 2;
    }
    if (!found.error.empty()) {
        err << "gaugehost: cannot load gauge " << quote(gauge) << ": " << found.error << "\n";
        return 2;
    }
    /*
     * Asked for by its module's name, the file is still reported as the gauge's holders see it. As
     * MODULE!GAUGE it was named outright, and the report says so as a load does.
     */
    if (FoundModule holders = locate_module(modules_dir, found.gauge, true); holders.path == found.path) {
        // Without a "!" the whole result of the second search replaces the first, so "chosen as"
        // and the other holders both come from it. With one, how the file was chosen stays as
        // found and only the other holders are taken over.
        if (gauge.find('!') == std::string::npos)
            found = std::move(holders);
        else
            found.others = std::move(holders.others);
    }
    /* The host learns the mouse rectangles only at install, so the report is of a loaded panel's gauge. */
    const panel::RecordingScope recording(true);
    // Set up before the load so that an overrun during the install is listed as well, and declared
    // before the panel so that the old handler comes back only after the panel is gone.
    const OverrunsListed overruns;
    panel::Panel panel;
    std::string error;
    if (panel.load(found.path, "", panel::Place(), error) < 0) {
        err << "gaugehost: cannot load gauge " << panel::quote(gauge) << ": " << error << "\n";
        return 2;
    }
    /* A host operation that failed ends inspect as a fault in module code does, before and after the report.
     */
    auto failed = [&] {
        const std::string failure = panel.host().take_failure();
        if (!failure.empty())
            err << "gaugehost: " << failure << "\n";
        return !failure.empty();
    };
    // A failure during the load ends the run here, before anything has been written to `out`.
    if (failed())
        return panel::fault_status;
    // Copied, because print() clears the host's record while it still has calls of its own to
    // collect.
    const std::vector<panel::HostCall> load_calls = panel.host().calls();
    // Index 0 is the gauge just loaded, the only one in this panel. After print() the gauge has
    // been killed, so nothing below may use it.
    const size_t problems = Report(panel, 0, found, out).print(load_calls);
    if (failed())
        return panel::fault_status;
    // Problems do not cut the report short: it has been printed in full by now, and the 2 only
    // tells the caller that its last section is not empty.
    return problems ? 2 : 0;
}

} // namespace gaugehost
