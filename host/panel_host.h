/*
 * Our panel host: it loads a gauge module the way the simulator does, serves the host operations
 * and variables, hit-tests clicks against the registered mouse rectangles and, when asked to,
 * records every call a module makes to it, in order. It notes which call into module code it is in,
 * so that a fault there can be named. The panel's own rules (what a load, a cycle and a click on
 * the panel do) are the Panel's, in panel.h; this is the host underneath.
 *
 * The operations table has no context argument, so there is one host per process, as in the
 * simulator; it can hold several modules at once.
 */
#pragma once

#include "../frame/panel_abi.h"
#include "bitmap.h"
#include "fault.h"
#include "module_check.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace panel {

enum class Op {
    element_list_query,
    element_list_install,
    element_list_initialize,
    element_list_update,
    element_list_generate,
    element_list_plot,
    element_list_kill,
    mouse_list_install,
    mouse_list_register,
    mouse_list_unregister,
    initialize_var,
    lookup_var,
};

const char* op_name(Op op);

/* One call a module made to the host. */
struct HostCall {
    Op op;
    const void* subject;   /* root element, mouse list or MODULE_VAR */
    const GAUGEHDR* gauge; /* mouse-list operations */
    uint32_t value;        /* install or generate value; token for the variable operations */
    const PIXPOINT* size;  /* mouse_list_install */
};

/* A child rectangle of a registered mouse list, and the part of the face where a click reaches it. */
struct ChildReach {
    const MOUSERECT* rect;
    PIXBOX reach; /* its box within every parent around it and within the face; may be of zero size */
};

/* Bytes written after every text buffer, so a write past it shows. */
constexpr size_t text_guard_size = 16;
constexpr uint8_t text_guard_byte = 0xA5;

class Module;

/* A module's bitmap resource as the host read it: header, colour table, rows, checked as a bitmap. */
struct ModuleBitmap {
    std::vector<uint8_t> dib;
    bitmap::Dib checked; /* into dib */
    std::string error;   /* "cannot read its face bitmap WHERE: WHY", as a check of the file says it */
};

/* The calls the host makes into module code, as a fault report names them. */
enum class Call : uint32_t {
    none,
    query_routine,
    install_routine,
    initialize_routine,
    update_routine,
    generate_routine,
    draw_routine,
    kill_routine,
    module_init,
    module_deinit,
    entry_point,
    string_callback, /* of the element numbered as inspect numbers them, root 0 */
    mouse_handler,   /* of the rectangle numbered as inspect numbers them in its list, first 0 */
};

/* A call into module code, as a fault report names it. */
struct CallNote {
    const Module* module;
    uint32_t what; /* the Call in the low byte, the element's or rectangle's number above it */
};

inline CallNote note_of(const Module* module, Call call, uint32_t number = 0)
{
    return { module, uint32_t(call) | number << 8 };
}

/*
 * The call into module code the host is in now, null outside every call; a fault handler reads it.
 * The notes are made before the calls (a module's at load, a string element's at install), so
 * noting a call costs the host a couple of stores.
 */
extern const CallNote* call_note;

/* Notes a call for a scope and puts back the note of the call around it: an update runs callbacks. */
class NotedCall {
public:
    explicit NotedCall(const CallNote& note) : was_(call_note) { call_note = &note; }
    ~NotedCall() { call_note = was_; }
    NotedCall(const NotedCall&) = delete;
    NotedCall& operator=(const NotedCall&) = delete;

private:
    const CallNote* was_;
};

/*
 * For a fault handler, so async-signal-safe: "velmora.x: fault in string callback of element 2
 * (SIGSEGV at module offset 0x1234)" and a line end into `out`, with what the write ran into when it
 * hit the no-access page after a text buffer; its length. 0 outside every call into module code.
 */
size_t describe_fault(const platform::Fault& fault, char* out, size_t size);

/* The status a front end ends with after a fault in module code or a failed host operation. */
constexpr int fault_status = 3;

/*
 * A call into module code that wrote past a text buffer into its guard bytes, short of the
 * no-access page after them, as the host finds it once the call has returned.
 */
struct Overrun {
    CallNote note;    /* the call that wrote */
    uint32_t element; /* the string element whose buffer it is, numbered as inspect numbers them */
    size_t size;      /* the buffer's size, max_chars + 1 */
    size_t reach;     /* how far the writes reached, in bytes from the buffer's start */
};

/*
 * "velmora.x: fault in string callback of element 1: wrote 12 bytes into its 4-byte text buffer";
 * without the module's name in front when `named` is false.
 */
std::string describe_overrun(const Overrun& overrun, bool named = true);

/*
 * "velmora.x: module_init ended the process" while a call into module code is being made (the
 * module called exit), for a front end's exit hook; empty outside every call.
 */
std::string describe_exit_in_call();

/* Told of each overrun as the host finds it; gaugehost reports it as a fault and ends the run. */
using OverrunHandler = void (*)(const Overrun& overrun);

class Host {
public:
    static Host& instance();

    /* Loads a module file (.gau on Windows, .so natively); null with a message on failure. */
    std::unique_ptr<Module> load(const std::string& path, std::string& error);

    void set_var(uint32_t token, double value)
    {
        if (token < small_tokens)
            small_vars_[token] = value;
        else
            large_vars_[token] = value;
    }
    double var(uint32_t token) const { return token < small_tokens ? small_vars_[token] : large_var(token); }
    /* Every variable back to its initial value (variables.h; 0 where it has no row), as at a run's start. */
    void clear_vars();

    /*
     * The record of calls is kept only while recording is on, for tests and inspect; a host that
     * runs for days with it off keeps its memory flat.
     */
    void record_calls(bool on) { recording_ = on; }
    bool recording() const { return recording_; }
    const std::vector<HostCall>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }

    /*
     * The child rectangle a click at (x, y) on the gauge's face reaches: the first, in list order,
     * of a registered list whose box holds the point, inside parents that all hold it, whose flags
     * take `mouse_flags` and that has a handler. Null for none.
     */
    const MOUSERECT* hit(const GAUGEHDR* gauge, int x, int y, uint32_t mouse_flags) const;

    /* A click at (x, y) on the gauge's face; the number of handlers it called (0 or 1). */
    int click(const GAUGEHDR* gauge, int x, int y, uint32_t mouse_flags = MOUSE_LEFTSINGLE);

    /* The cursor the gauge's registered rectangles ask for at (x, y) on its face; CURSOR_NONE for none. */
    int32_t cursor_at(const GAUGEHDR* gauge, int x, int y) const;

    /* True while the text buffer the host gave `element` has its guard bytes as written. */
    bool text_guard_intact(const STRING_ELEMENT* element) const;

    /*
     * The guard bytes are checked after every string callback and mouse handler: an overrun is
     * kept (once per buffer) and passed to the handler, if one is set. The handler before.
     */
    OverrunHandler set_overrun_handler(OverrunHandler handler)
    {
        const OverrunHandler was = overrun_handler_;
        overrun_handler_ = handler;
        return was;
    }
    const std::vector<Overrun>& overruns() const { return overruns_; }
    void clear_overruns() { overruns_.clear(); }

    /* Why the element's image could not be loaded at install (empty when it was, or it is not installed). */
    std::string image_error(const STATIC_IMAGE_ELEMENT* element) const;

    /* The result of the element's last callback. */
    double callback_result(const STRING_ELEMENT* element) const;

    /* The children of the gauge's registered lists that stand inside a parent, in list order. */
    std::vector<ChildReach> reachable_children(const GAUGEHDR* gauge) const;

    /* Mouse lists registered for `gauge` now. */
    std::vector<MOUSERECT*> registered_mouse_lists(const GAUGEHDR* gauge) const;

    /*
     * The first host operation a module called that failed, in the host's words ("velmora.x:
     * element install: out of memory for a 4294967280-character text buffer"), or empty. The
     * operations return nothing to the module, so the failed one was left undone where it could
     * not be done (an element without its buffer, whose callback is not called), and the front end
     * ends the run with it as with a fault. Taking it clears it.
     */
    std::string take_failure();
    /* Keeps "OPERATION: WHY" as the failure, named after the module called now; it allocates nothing. */
    void fail(const char* what) noexcept;

    /* The table the modules call, as ImportTable hands it to them. */
    static const PANEL_SERVICES* services();

    /* The operations, as the services table calls them. */
    void element_list_install(ELEMENT_HEADER* root);
    void element_list_update(ELEMENT_HEADER* root);
    void element_list_kill(ELEMENT_HEADER* root);
    void mouse_list_install(MOUSERECT* rects, GAUGEHDR* gauge, const PIXPOINT* size);
    void mouse_list_register(MOUSERECT* rects, GAUGEHDR* gauge, bool registered);
    void lookup_var(MODULE_VAR* binding) { binding->value = var(binding->token); }
    /* The call's fields apart, so that with recording off none of them is written anywhere. */
    void record(Op op, const void* subject, const GAUGEHDR* gauge, uint32_t value, const PIXPOINT* size)
    {
        if (recording_)
            keep({ op, subject, gauge, value, size });
    }

    void forget_module(Module* module);

private:
    Host();

    /* Tokens below this are kept in an array: every token a gauge reads, at the cost of an index. */
    static constexpr uint32_t small_tokens = 256;

    /* The element's buffer: max_chars + 1 bytes, then the guard bytes, then its tree's no-access page. */
    struct Text {
        uint8_t* buffer = nullptr;
        size_t size = 0;
        double result = 0.0;
        bool overrun = false; /* an overrun of it was found, and is not reported again */
    };
    struct Image {
        IMAGE image{};
        std::shared_ptr<const ModuleBitmap> bitmap; /* what image.dib points into */
        std::string error; /* why the bitmap could not be loaded; empty when it was */
    };
    struct MouseList {
        MOUSERECT* rects;
        GAUGEHDR* gauge;
        PIXPOINT size;
        bool registered;
    };
    /* What an installed tree's update walks, found once at install. */
    struct TreeString {
        STRING_ELEMENT* element;
        Text* text;           /* a node of texts_, which stays where it is while the element is installed */
        CallNote note;        /* its callback, numbered in tree order, root 0 */
        const uint8_t* fence; /* the no-access page after its guard bytes */
    };
    /*
     * Its text buffers share one run of pages, each buffer ending where a no-access page begins, so
     * a write past a buffer and its guard bytes faults at the write.
     */
    struct Pages {
        void* base = nullptr;
        size_t count = 0;
        Pages() = default;
        Pages(const Pages&) = delete;
        Pages& operator=(const Pages&) = delete;
        ~Pages();
    };
    struct Tree {
        const ELEMENT_HEADER* root;
        std::vector<TreeString> strings;
        Pages pages;
    };
    friend size_t describe_fault(const platform::Fault& fault, char* out, size_t size);

    Module* module_of(const GAUGEHDR* gauge) const;
    /* hit, with the list the rectangle is in. */
    const MOUSERECT* hit(const GAUGEHDR* gauge, int x, int y, uint32_t mouse_flags,
                         const MOUSERECT*& in) const;
    void forget_tree(const ELEMENT_HEADER* root);
    /* The guard bytes of the tree's buffers, after `note`'s call returned. */
    void check_guards(const Tree& tree, const CallNote& note);
    /* Out of line, so that a handler that does not need them saves no registers for them. */
    [[gnu::noinline]] void keep(const HostCall& call);
    [[gnu::noinline]] double large_var(uint32_t token) const;

    std::array<double, small_tokens> small_vars_{};
    std::unordered_map<uint32_t, double> large_vars_;
    bool recording_ = false;
    std::vector<HostCall> calls_;
    std::unordered_map<const STRING_ELEMENT*, Text> texts_;
    std::unordered_map<const STATIC_IMAGE_ELEMENT*, std::unique_ptr<Image>> images_;
    /*
     * Every update finds its tree here, in a walk of a few entries, which costs less than the
     * division of a hash table's look-up; each tree is held apart, so that one installed during
     * another's update leaves that one where it is.
     */
    std::vector<std::unique_ptr<Tree>> trees_;
    /* Moves on whenever a tree or its buffers are made or freed, so an update can tell that a
     * callback installed or killed a gauge under it. */
    uint64_t trees_changed_ = 0;
    std::vector<MouseList> mouse_lists_;
    std::vector<Module*> modules_;
    OverrunHandler overrun_handler_ = nullptr;
    std::vector<Overrun> overruns_;
    /* Kept in place: the failure may be out of memory. */
    char failure_[256] = {};
    size_t failure_size_ = 0;
};

/*
 * Recording switched on or off for a scope and put back as it was after it; the record is empty at
 * both ends. Declared before what it guards, so the guarded panel is gone before it is undone.
 */
class RecordingScope {
public:
    explicit RecordingScope(bool on) : was_(Host::instance().recording())
    {
        Host::instance().record_calls(on);
        Host::instance().clear_calls();
    }
    ~RecordingScope()
    {
        Host::instance().clear_calls();
        Host::instance().record_calls(was_);
    }
    RecordingScope(const RecordingScope&) = delete;
    RecordingScope& operator=(const RecordingScope&) = delete;

private:
    bool was_;
};

/* A loaded module. Destroying it calls module_deinit and unloads the library. */
class Module {
public:
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }
    MODULE_LINKAGE* linkage() const { return linkage_; }
    MODULE_IMPORT* imports() const { return imports_; }
    GAUGEHDR* gauge() const { return gauge_; }
    ELEMENT_HEADER* root() const { return gauge_->elements_list[0]; }
    void* handle() const { return handle_; }
    /* The gauge name its header gives, read no further than 256 characters. */
    std::string gauge_name() const;

    /* The gauge routines, called as the host calls them. */
    void query()
    {
        const NotedCall noted(notes_[int(Call::query_routine)]);
        gauge()->query_routine();
    }
    void install(uint32_t value = 0)
    {
        const NotedCall noted(notes_[int(Call::install_routine)]);
        gauge()->install_routine(value);
    }
    void initialize()
    {
        const NotedCall noted(notes_[int(Call::initialize_routine)]);
        gauge()->initialize_routine();
    }
    void update()
    {
        const NotedCall noted(notes_[int(Call::update_routine)]);
        gauge()->update_routine();
    }
    void generate(uint32_t value = 0)
    {
        const NotedCall noted(notes_[int(Call::generate_routine)]);
        gauge()->generate_routine(value);
    }
    void draw()
    {
        const NotedCall noted(notes_[int(Call::draw_routine)]);
        gauge()->draw_routine();
    }
    void kill()
    {
        const NotedCall noted(notes_[int(Call::kill_routine)]);
        gauge()->kill_routine();
    }

    /* The root's static image, or null when the root is of another kind. */
    const STATIC_IMAGE_ELEMENT* face() const;
    /* The string elements of the gauge's tree, in tree order. */
    std::vector<STRING_ELEMENT*> strings() const;
    /* The first string element of the gauge's tree, or null. */
    STRING_ELEMENT* string_element() const;
    /* Its text now; empty before install. */
    std::string text() const;

    /*
     * Bitmap resource `id`, read at the first ask and kept while the module is loaded: each install
     * of its elements, and inspect, use what its load read.
     */
    std::shared_ptr<const ModuleBitmap> bitmap(int32_t id) const;
    /* The version resource's bytes; false with the reason where the module has none. */
    bool read_version(std::vector<uint8_t>& bytes, std::string& why) const;
    /* The address the module is loaded at. */
    uintptr_t base() const;

    /* Calls the library's entry point as the loader does; false where the platform has none to call. */
    bool call_entry(uint32_t reason, void* reserved, int& result) const;

private:
    friend class Host;
    friend size_t describe_fault(const platform::Fault& fault, char* out, size_t size);
    friend std::string describe_overrun(const Overrun& overrun, bool named);
    friend std::string describe_exit_in_call();
    Module() = default;

    std::string path_;
    std::string label_;   /* its file's name without folder and suffix, control bytes escaped */
    uintptr_t begin_ = 0; /* the memory the library occupies, for naming an instruction by its offset */
    uintptr_t end_ = 0;
    CallNote notes_[int(Call::entry_point) + 1]{}; /* its routines', module_init's and so on, by Call */
    void* handle_ = nullptr;
    MODULE_LINKAGE* linkage_ = nullptr;
    MODULE_IMPORT* imports_ = nullptr;
    GAUGEHDR* gauge_ =
        nullptr; /* the linkage's first gauge, read once at load: every routine call goes to it */
    mutable std::vector<std::pair<int32_t, std::shared_ptr<const ModuleBitmap>>>
        bitmaps_; /* by resource id */
};

/* Every element of a tree, root first, children after their parent. */
std::vector<ELEMENT_HEADER*> element_tree(ELEMENT_HEADER* root);

/* The text a string element holds now, as far as the host's buffer for it reaches. */
std::string element_text(const STRING_ELEMENT* element);

} // namespace panel
