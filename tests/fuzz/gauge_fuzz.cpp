/*
 * One gauge module fuzzed on a panel. The harness loads the module onto a panel::Panel, as every
 * front end does, and drives it with the panel's cycles, clicks, kills and installs; each input
 * starts from the module as loaded, its gauge installed, and runs a sequence of commands decoded
 * from the input. After every command the harness checks what must hold whatever the host
 * delivers, and aborts with a message when it does not. For every gauge:
 *
 *   - nothing crashes and the sanitizers report nothing;
 *   - the guard bytes after each text buffer are as the host wrote them, and each text ends within
 *     max_chars + 1 bytes.
 *
 * For the gauges whose behaviour it knows, found by the name the module's header gives, also:
 *
 *   - a read-out shows "---" (the ADF read-out, exactly when the signal is not above 0) or exactly
 *     three digits, and nothing before its first refresh since install;
 *   - a read-out refreshes (looks up its host values, in its order) exactly when the throttle is
 *     due, and a held call changes neither the text nor the result, which is the due tick;
 *   - the timer shows H:MM:SS cut to seven characters, looks up second, minute and hour on every
 *     evaluation, holds its count while stopped, shows 0:00:00 after RST, and returns its argument;
 *   - a click calls a handler exactly inside the timer's two button boxes, and no other;
 *   - query, initialize, generate and draw hand the root element to the host alone and change no text.
 *
 * A registered gauge the harness knows nothing of gets the checks for every gauge.
 *
 * The throttle model: the tick is the low 32 bits of TICK18 truncated toward zero (0 for NaN,
 * infinities and magnitudes of 2^63 or more); with next = 0 at load, a call is due when
 * tick >= next or tick < next - 9 (unsigned 32-bit), and a due call stores next = tick + 2.
 *
 * Input: commands until the bytes run out, each one byte (byte % 16) and its operands; the host's
 * everyday work has more of the sixteen than the rare kill and reload:
 *   0-3   tick MODE ...     TICK18 set, then a panel cycle. MODE % 4: 0 a host value (fuzz_input.h),
 *                           1 the tick moved by an int8 (forwards, backwards, or not at all),
 *                           2 2^32 plus an int8, 3 a uint32
 *   4-5   update            a panel cycle at the current values: a repeated tick
 *   6-9   set WHICH VALUE   a host variable: of the N rows of the host's variable table
 *                           (variables.h), WHICH % (N + 1) picks one in the table's order, or with N
 *                           reads the token from the next byte
 *   10-11 click WHERE ...   WHERE % 4: 0 or 1 around the RST or ST/SP box (two bytes: x, y offsets
 *                           from one pixel before the box to one after), 2 anywhere (int16 x and
 *                           y), 3 on the face (two bytes); with WHERE & 0x80 four bytes of mouse
 *                           flags follow, else it is a left single click
 *   12    routine WHICH     WHICH % 4: query, initialize, generate (a uint32 follows) or draw
 *   13    clear             every host variable back to 0
 *   14    reinstall         kill and install again; the module stays loaded and keeps its state
 *   15    reload            kill, then install with the module's state as at load
 *
 * Each harness drives one shipped module of the gauge registry, built with its file and name; the
 * panel's load checks that the file holds the gauge registered for it.
 *
 * The module is loaded once per process and never unloaded: unloading would take the coverage
 * counters the fuzzer reads with it, and loading per input would cost more than the input. Instead
 * its globals (.data and .bss) are saved as at load and after installing, and put back at the start
 * of every input and on reload, which gives the module exactly its state at load. The panel's load
 * installs the gauge at once, so the state at load is saved after a kill that follows it: install
 * writes to a module's globals only the host's working fields, which the kill clears again, and the
 * values of bound variables, all 0 at that point.
 */
#include "fuzz_input.h"
#include "gauge_registry.h"
#include "panel.h"
#include "timer_face.h"
#include "variables.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

using panel::Host;
using panel::Op;

namespace {

/* What the harness knows of a gauge's behaviour. */
enum class Model { none, heading, course, adf, timer };

struct KnownGauge {
    const char* gauge; /* the name its header gives */
    Model model;
};

static const KnownGauge known_gauges[] = {
    { .gauge = "velmora.hdgro", .model = Model::heading },
    { .gauge = "velmora.vor1obsro", .model = Model::course },
    { .gauge = "velmora.adfro", .model = Model::adf },
    { .gauge = "velmora.timer", .model = Model::timer },
};

Model model_of(const std::string& gauge)
{
    for (const KnownGauge& known : known_gauges)
        if (gauge == known.gauge)
            return known.model;
    return Model::none;
}

const gauges::Registered* registered(const char* module)
{
    for (const gauges::Registered& row : gauges::registry)
        if (std::strcmp(row.module, module) == 0)
            return &row;
    return nullptr;
}

/* The timer's buttons as its face is designed: RST, then ST/SP. */
constexpr timer_face_box buttons[] = { timer_face_rst_click_box, timer_face_start_stop_click_box };

/* Long inputs add little and slow the search; the default maximum length stays well within this. */
constexpr int max_commands = 8192;

uint32_t model_tick(double value)
{
    if (!(std::fabs(value) < 9223372036854775808.0))
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

bool in_box(int x, int y, const timer_face_box& box)
{
    return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

/*
 * H:MM:SS cut to seven characters: the hours without leading zeros, then as much of ":MM:SS" as
 * fits, minutes and seconds below 60. Never shorter than seven, since 0:00:00 already has seven.
 */
bool timer_text(const std::string& text)
{
    if (text.size() != 7)
        return false;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || (digits > 1 && text[0] == '0'))
        return false;
    static const char pattern[] = ":59:59"; /* ':' or the highest digit allowed */
    for (size_t i = digits; i < text.size(); ++i) {
        char want = pattern[i - digits];
        char have = text[i];
        if (want == ':' ? have != ':' : (have < '0' || have > want))
            return false;
    }
    return true;
}

bool three_digits(const std::string& text)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return text.size() == 3 && std::all_of(text.begin(), text.end(), digit);
}

/*
 * The module's writable data: its .data and .bss sections, found through its file's section
 * headers, less the redzones that AddressSanitizer keeps poisoned between instrumented globals. Those
 * are never written, and a copy over them would be reported; what is left is the module's globals.
 */
class ModuleData {
public:
    bool find(void* handle, const std::string& path, std::string& error)
    {
        link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
            error = "no link map";
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Elf64_Ehdr header;
        if (file.size() < sizeof header) {
            error = "not an ELF file";
            return false;
        }
        std::memcpy(&header, file.data(), sizeof header);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
            header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum ||
            header.e_shoff + uint64_t(header.e_shnum) * sizeof(Elf64_Shdr) > file.size()) {
            error = "not a 64-bit ELF file with section headers";
            return false;
        }
        std::vector<Elf64_Shdr> sections(header.e_shnum);
        std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
        const Elf64_Shdr& names = sections[header.e_shstrndx];
        if (names.sh_offset + names.sh_size > file.size()) {
            error = "no section names";
            return false;
        }
        const char* strings = reinterpret_cast<const char*>(file.data() + names.sh_offset);
        for (const Elf64_Shdr& section : sections) {
            if (section.sh_name >= names.sh_size)
                continue;
            const char* at = strings + section.sh_name;
            const std::string name(at, strnlen(at, names.sh_size - section.sh_name));
            const bool data = name.starts_with(".data") && !name.starts_with(".data.rel.ro");
            const bool bss = name.starts_with(".bss");
            if ((data || bss) && (section.sh_flags & SHF_WRITE) && (section.sh_flags & SHF_ALLOC))
                add(reinterpret_cast<uint8_t*>(map->l_addr + section.sh_addr), section.sh_size);
        }
        if (ranges_.empty()) {
            error = "no .data or .bss section";
            return false;
        }
        return true;
    }

    std::vector<uint8_t> save() const
    {
        std::vector<uint8_t> out;
        for (const Range& range : ranges_)
            out.insert(out.end(), range.start, range.start + range.size);
        return out;
    }

    void restore(const std::vector<uint8_t>& saved) const
    {
        const uint8_t* from = saved.data();
        for (const Range& range : ranges_) {
            std::memcpy(range.start, from, range.size);
            from += range.size;
        }
    }

private:
    struct Range {
        uint8_t* start;
        size_t size;
    };

    /* The section's runs of bytes outside the redzones. */
    void add(uint8_t* start, size_t size)
    {
        size_t i = 0;
        while (i < size) {
            while (i < size && __asan_address_is_poisoned(start + i))
                ++i;
            size_t begin = i;
            while (i < size && !__asan_address_is_poisoned(start + i))
                ++i;
            if (i > begin)
                ranges_.push_back({ start + begin, i - begin });
        }
    }

    std::vector<Range> ranges_;
};

class Run {
public:
    Run(const char* path, const gauges::Registered& gauge) : path_(path), registered_(gauge)
    {
        host().record_calls(true); /* the checks read the calls the gauge makes */
    }

    /*
     * The module as at load with its gauge installed. After an input that killed the gauge, the
     * host's buffers are new, so the gauge is installed again; else the saved state after install
     * goes back, with the buffers as the host gave them.
     */
    void start()
    {
        host().clear_vars();
        host().clear_calls();
        step_ = 0;
        if (panel_.size() == 0) {
            load();
        } else if (reinstalled_) {
            reload();
        } else {
            data_.restore(installed_data_);
            for (STRING_ELEMENT* string : strings_)
                std::memset(string->string, 0, string->max_chars + 1);
            loaded_state();
        }
        reinstalled_ = false;
        host().clear_calls();
    }

    void command(fuzz::Input& in)
    {
        ++step_;
        host().clear_calls();
        const uint8_t op = in.byte() % 16;
        switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: tick(in); break;
        case 4:
        case 5: update(); break;
        case 6:
        case 7:
        case 8:
        case 9: set(in); break;
        case 10:
        case 11: click(in); break;
        case 12: routine(in); break;
        case 13: host().clear_vars(); break;
        case 14:
            kill();
            install();
            reinstalled_ = true;
            break;
        default:
            reload();
            reinstalled_ = true;
            break;
        }
        check_buffers();
        if (trace_)
            std::fprintf(stderr, "command %d (%u): tick %.17g, text \"%s\"\n", step_, op,
                         host().var(VAR_TICK18), installed() ? text().c_str() : "");
    }

private:
    static Host& host() { return Host::instance(); }

    [[noreturn]] __attribute__((format(printf, 2, 3))) void fail(const char* format, ...) const
    {
        std::fprintf(stderr, "gauge_fuzz: %s, command %d: ", path_, step_);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
        std::abort();
    }

    /* The gauge is the panel's only one. */
    panel::Module& module() const { return *panel_.gauge(0).module; }
    bool installed() const { return panel_.size() != 0 && panel_.gauge(0).shown; }

    /* The first string element, found once: every step looks at it, and the host finds it by walking the
     * tree. */
    STRING_ELEMENT* element() const { return strings_.front(); }

    std::string text() const { return strings_.empty() ? std::string() : panel::element_text(element()); }

    /* The buffer as the host gave it: max_chars + 1 bytes. Fixed arrays, since this runs at every step. */
    struct Buffer {
        std::array<uint8_t, 32> bytes{};
        bool operator==(const Buffer&) const = default;
        bool blank() const
        {
            return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
        }
    };
    Buffer buffer() const
    {
        const STRING_ELEMENT* e = element();
        if (e->max_chars + 1 > sizeof(Buffer::bytes))
            fail("max_chars %u is more than the harness keeps", e->max_chars);
        Buffer out;
        std::memcpy(out.bytes.data(), e->string, e->max_chars + 1);
        return out;
    }

    size_t lookups(uint32_t* tokens, size_t room) const
    {
        size_t n = 0;
        for (const panel::HostCall& call : host().calls())
            if (call.op == Op::lookup_var) {
                if (n < room)
                    tokens[n] = call.value;
                ++n;
            }
        return n;
    }

    void expect_lookups(std::initializer_list<uint32_t> want, const char* when) const
    {
        uint32_t have[8];
        size_t n = lookups(have, 8);
        if (n != want.size() || !std::equal(want.begin(), want.end(), have))
            fail("%s looked up %zu host values, expected %zu (first token %u, expected %u)", when, n,
                 want.size(), n ? have[0] : 0u, want.size() ? *want.begin() : 0u);
    }

    void load()
    {
        std::string error;
        if (panel_.load(path_, registered_.gauge, {}, error) < 0)
            fail("cannot load: %s", error.c_str());
        model_ = model_of(panel_.gauge(0).name);
        strings_ = module().strings();
        if (model_ != Model::none && strings_.empty())
            fail("the gauge has no string element");
        if (!data_.find(module().handle(), path_, error))
            fail("cannot find the module's data: %s", error.c_str());
        kill();
        loaded_data_ = data_.save();
        install();
        installed_data_ = data_.save();
        loaded_state();
    }

    /* Kill, and install with the module's data as at load. */
    void reload()
    {
        kill();
        data_.restore(loaded_data_);
        install();
        installed_data_ = data_.save();
        loaded_state();
    }

    void install()
    {
        panel_.install(0);
        written_ = false;
    }

    void kill() { panel_.kill(0); }

    /* What the harness knows of a module as at load. */
    void loaded_state()
    {
        next_ = 0;
        running_ = false;
        held_ = "0:00:00";
        written_ = false;
    }

    void tick(fuzz::Input& in)
    {
        double tick = 0.0;
        switch (in.byte() % 4) {
        case 0: tick = in.value(); break;
        case 1: tick = host().var(VAR_TICK18) + in.i8(); break;
        case 2: tick = 4294967296.0 + in.i8(); break;
        default: tick = in.u32(); break;
        }
        host().set_var(VAR_TICK18, tick);
        update();
    }

    void set(fuzz::Input& in)
    {
        const std::span<const panel::Variable> table = panel::variables();
        const size_t which = in.byte() % (table.size() + 1);
        const uint32_t token = which < table.size() ? table[which].token : in.byte();
        host().set_var(token, in.value());
    }

    void update()
    {
        if (model_ == Model::none) {
            panel_.cycle();
            return;
        }
        Buffer before = buffer();
        panel_.cycle();
        if (model_ == Model::timer)
            after_timer_update();
        else
            after_readout_update(before);
    }

    void after_readout_update(const Buffer& before)
    {
        uint32_t tick = model_tick(host().var(VAR_TICK18));
        bool due = tick >= next_ || tick < next_ - 9u;
        if (due) {
            next_ = tick + 2u;
            written_ = true;
            switch (model_) {
            case Model::heading: expect_lookups({ VAR_HEADING }, "a due refresh"); break;
            case Model::course: expect_lookups({ VAR_VOR1_COURSE }, "a due refresh"); break;
            default:
                dashes_ = !(host().var(VAR_ADF_SIGNAL) > 0.0);
                if (dashes_)
                    expect_lookups({ VAR_ADF_SIGNAL }, "a due refresh without a signal");
                else
                    expect_lookups({ VAR_ADF_SIGNAL, VAR_ADF_NEEDLE, VAR_HEADING },
                                   "a due refresh with a signal");
                break;
            }
        } else {
            expect_lookups({}, "a call that is not due");
            if (buffer() != before)
                fail("a call that is not due at tick %u (next %u) changed the text", tick, next_);
        }
        double result = host().callback_result(element());
        if (result != static_cast<double>(next_))
            fail("result %.17g at tick %u, expected the due tick %u", result, tick, next_);

        std::string shown = text();
        if (!written_) {
            if (!buffer().blank())
                fail("text written before the first refresh since install");
        } else if (model_ == Model::adf && dashes_) {
            if (shown != "---")
                fail("without a signal the text is \"%s\", expected \"---\"", shown.c_str());
        } else if (!three_digits(shown)) {
            fail("text \"%s\" at tick %u is not three digits", shown.c_str(), tick);
        }
    }

    void after_timer_update()
    {
        expect_lookups({ VAR_CLOCK_SECOND, VAR_CLOCK_MINUTE, VAR_CLOCK_HOUR }, "an evaluation");
        std::string shown = text();
        if (!timer_text(shown))
            fail("timer text \"%s\" is not H:MM:SS cut to seven characters", shown.c_str());
        if (!running_) {
            if (held_ && shown != *held_)
                fail("stopped timer shows \"%s\", held \"%s\"", shown.c_str(), held_->c_str());
            held_ = shown;
        }
        double passed = host().var(VAR_TICK18);
        double result = host().callback_result(element());
        bool same =
            std::isnan(passed) ? std::isnan(result) : std::memcmp(&passed, &result, sizeof result) == 0;
        if (!same)
            fail("callback returned %.17g for %.17g", result, passed);
    }

    void click(fuzz::Input& in)
    {
        uint8_t where = in.byte();
        int x = 0, y = 0;
        switch (where % 4) {
        case 0:
        case 1: {
            const timer_face_box& box = buttons[where % 4];
            x = box.x - 1 + in.byte() % (box.width + 2);
            y = box.y - 1 + in.byte() % (box.height + 2);
            break;
        }
        case 2:
            x = in.i16();
            y = in.i16();
            break;
        default:
            x = in.byte() % registered_.face_width;
            y = in.byte() % registered_.face_height;
            break;
        }
        uint32_t flags = where & 0x80 ? in.u32() : MOUSE_LEFTSINGLE;

        int called = panel_.click_face(0, x, y, flags);
        if (model_ == Model::none)
            return;
        enum class Handler { none, reset, start_stop } want = Handler::none;
        if (model_ == Model::timer && installed() && (flags & MOUSE_LEFTSINGLE)) {
            if (in_box(x, y, buttons[0]))
                want = Handler::reset;
            else if (in_box(x, y, buttons[1]))
                want = Handler::start_stop;
        }
        if (called != (want != Handler::none))
            fail("a click at (%d, %d) with flags 0x%x called %d handlers", x, y, flags, called);
        if (want == Handler::start_stop) {
            expect_lookups({ VAR_CLOCK_SECOND, VAR_CLOCK_MINUTE, VAR_CLOCK_HOUR }, "ST/SP");
            running_ = !running_;
            held_.reset(); /* the count held by a stop shows at the next evaluation */
        } else if (want == Handler::reset) {
            expect_lookups({}, "RST");
            running_ = false;
            held_ = "0:00:00";
        }
        if (host().calls().size() != lookups(nullptr, 0))
            fail("a click asked the host for more than host values");
    }

    void routine(fuzz::Input& in)
    {
        const bool checked = model_ != Model::none;
        Buffer before = checked ? buffer() : Buffer{};
        Op want;
        uint32_t value = 0;
        switch (in.byte() % 4) {
        case 0:
            module().query();
            want = Op::element_list_query;
            break;
        case 1:
            module().initialize();
            want = Op::element_list_initialize;
            break;
        case 2:
            value = in.u32();
            module().generate(value);
            want = Op::element_list_generate;
            break;
        default:
            module().draw();
            want = Op::element_list_plot;
            break;
        }
        if (!checked)
            return;
        const std::vector<panel::HostCall>& calls = host().calls();
        if (calls.size() != 1 || calls[0].op != want || calls[0].subject != module().root() ||
            calls[0].value != value)
            fail("the %s routine did not hand the root element to the host alone", panel::op_name(want));
        if (buffer() != before)
            fail("the %s routine changed the text", panel::op_name(want));
    }

    void check_buffers() const
    {
        if (!installed())
            return;
        for (const STRING_ELEMENT* string : strings_) {
            if (!host().text_guard_intact(string))
                fail("the guard bytes after a text buffer were overwritten");
            if (strnlen(string->string, string->max_chars + 1) > string->max_chars)
                fail("a text does not end within its buffer's %u characters", string->max_chars);
        }
    }

    const char* path_;
    const gauges::Registered& registered_;
    /* VELMORA_FUZZ_TRACE set: each command and the text after it, to follow an input by hand. */
    const bool trace_ = std::getenv("VELMORA_FUZZ_TRACE") != nullptr;
    panel::Panel panel_;
    Model model_ = Model::none;
    std::vector<STRING_ELEMENT*> strings_; /* the gauge's string elements, in tree order */
    ModuleData data_;
    std::vector<uint8_t> loaded_data_;    /* as at load */
    std::vector<uint8_t> installed_data_; /* after the install that followed the last load */
    bool reinstalled_ = false;            /* the host's buffers changed during the input */
    int step_ = 0;
    bool written_ = false;            /* a read-out refresh since install */
    uint32_t next_ = 0;               /* the throttle's due tick */
    bool dashes_ = false;             /* the last refresh of the ADF read-out had no signal */
    bool running_ = false;            /* the timer counts */
    std::optional<std::string> held_; /* what the stopped timer shows, once known */
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* Kept for the whole process: the module stays loaded (see above). */
    static Run* run = [] {
        const gauges::Registered* gauge = registered(VELMORA_FUZZ_MODULE_NAME);
        if (!gauge) {
            std::fprintf(stderr, "gauge_fuzz: %s is not in the gauge registry\n", VELMORA_FUZZ_MODULE_NAME);
            std::abort();
        }
        const char* path = std::getenv("VELMORA_FUZZ_MODULE");
        return new Run(path ? path : VELMORA_FUZZ_MODULE_FILE, *gauge);
    }();
    fuzz::Input in(data, size);
    run->start();
    for (int i = 0; i < max_commands && !in.done(); ++i)
        run->command(in);
    return 0;
}
