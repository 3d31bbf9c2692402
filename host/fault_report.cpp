/*
 * The fault description: which call into module code a fault happened in, and where, written for a
 * fault handler.
 */
#include "panel_host.h"
#include "platform.h"
#include "services.h"

#include <cstring>

namespace panel {

// The call into module code now under way. In its `what`, the low 8 bits hold the Call and the
// bits above them an element or rectangle number: 0x2A07 is call 7 with number 42. While this is
// null, or its note has no module, describe_fault and describe_exit_in_call report nothing.
const CallNote* call_note = nullptr;

namespace {

/* The report is formatted by hand into the handler's buffer: no formatter is async-signal-safe. */
struct Report {
    char* at;
    // One past the last byte the adds may fill. describe_fault sets it a byte short of the buffer,
    // which keeps room for the closing newline however long the text gets.
    char* end;

    // Text that does not fit is cut without a sign, and the adds after it then write nothing.
    void add(const char* text)
    {
        while (*text && at < end)
            *at++ = *text++;
    }
    void add_number(uintptr_t value, unsigned base)
    {
        // Enough for a 64-bit value, which has at most 20 decimal digits. Digits come out lowest
        // first and are copied backwards: 31 in base 16 is stored as F, 1 and written as 0x1F.
        char digits[24];
        size_t count = 0;
        /* Upper-case digits after a lower-case 0x, as inspect prints offsets. */
        do {
            digits[count++] = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value != 0);
        if (base == 16)
            add("0x");
        while (count > 0 && at < end)
            *at++ = digits[--count];
    }
};

// Returns literals only, so the fault handler can use it without allocating. The two names that
// end in a space are those whose number the callers append.
const char* call_name(Call call)
{
    switch (call) {
    case Call::none: break;
    case Call::query_routine: return "query routine";
    case Call::install_routine: return "install routine";
    case Call::initialize_routine: return "initialize routine";
    case Call::update_routine: return "update routine";
    case Call::generate_routine: return "generate routine";
    case Call::draw_routine: return "draw routine";
    case Call::kill_routine: return "kill routine";
    case Call::module_init: return "module_init";
    case Call::module_deinit: return "module_deinit";
    case Call::entry_point: return "entry point";
    case Call::string_callback: return "string callback of element ";
    case Call::mouse_handler: return "mouse handler of rectangle ";
    }
    return "a call";
}

} // namespace

// Returns the count of bytes written, newline included and with no terminating null, or 0 when
// there is no call to describe.
size_t describe_fault(const platform::Fault& fault, char* out, size_t size)
{
    if (!call_note || !call_note->module || size == 0)
        return 0;
    const CallNote note = *call_note;
    const Module& module = *note.module;
    const auto call = Call(note.what & 0xFF);
    const uint32_t number = note.what >> 8;
    Report report{ out, out + size - 1 };
    report.add(module.label_.c_str());
    report.add(": fault in ");
    report.add(call_name(call));
    if (call == Call::string_callback || call == Call::mouse_handler)
        report.add_number(number, 10);
    report.add(" (");
    report.add(fault.signal);
    if (fault.instruction >= module.begin_ && fault.instruction < module.end_) {
        report.add(" at module offset ");
        report.add_number(fault.instruction - module.begin_, 16);
        report.add(")");
    } else {
        report.add(" at address ");
        report.add_number(fault.instruction, 16);
        report.add(", outside the module)");
    }
    /* A module's pages are its file's: a file cut short or written over under a loaded module takes
     * them away, which is no fault of the gauge's code. */
    if (std::strcmp(fault.signal, "SIGBUS") == 0 && fault.address >= module.begin_ &&
        fault.address < module.end_)
        report.add(
            ": its file was cut short or written over while it was loaded (to replace a loaded module, "
            "write a new file and rename it over the old one)");
    /* A write that ran into a buffer's fence; trees_ is only read here, and the fault stopped its writer. */
    const size_t page = platform::page_size();
    if (serving && fault.address != 0)
        for (const std::unique_ptr<Host::Tree>& tree : serving->trees_)
            for (const Host::TreeString& entry : tree->strings) {
                const auto fence = reinterpret_cast<uintptr_t>(entry.fence);
                // The fence is one page long. The first test keeps the subtraction from wrapping
                // for an address below it; with 4096-byte pages, a fence at 0x5000 matches 0x5000
                // to 0x5FFF.
                if (fault.address < fence || fault.address - fence >= page)
                    continue;
                report.add(": wrote past the end of ");
                // Notes are compared by address: the running call's own note means it overran its
                // own buffer, while another entry's note means it reached the buffer of a
                // different element.
                if (&entry.note == call_note) {
                    report.add("its ");
                } else {
                    report.add("element ");
                    report.add_number(entry.note.what >> 8, 10);
                    report.add("'s ");
                }
                report.add_number(entry.text->size, 10);
                report.add("-byte text buffer");
            }
    *report.at++ = '\n';
    return size_t(report.at - out);
}

// Builds a std::string, which allocates, so unlike describe_fault it does not belong in a signal
// handler.
std::string describe_exit_in_call()
{
    if (!call_note || !call_note->module)
        return {};
    const auto call = Call(call_note->what & 0xFF);
    std::string text = call_note->module->label_ + ": " + call_name(call);
    if (call == Call::string_callback || call == Call::mouse_handler)
        text += std::to_string(call_note->what >> 8);
    return text + " ended the process";
}

// Works from the note kept in `overrun`, not from call_note, so it can run after the call has
// ended. Without `named`, or without a module, the text starts at "fault in".
std::string describe_overrun(const Overrun& overrun, bool named)
{
    const auto call = Call(overrun.note.what & 0xFF);
    std::string text = named && overrun.note.module ? overrun.note.module->label_ + ": " : std::string();
    text += std::string("fault in ") + call_name(call);
    if (call == Call::string_callback || call == Call::mouse_handler)
        text += std::to_string(overrun.note.what >> 8);
    text += ": wrote " + std::to_string(overrun.reach) + " bytes into ";
    if (call == Call::string_callback && overrun.element == overrun.note.what >> 8)
        text += "its ";
    else
        text += "element " + std::to_string(overrun.element) + "'s ";
    return text + std::to_string(overrun.size) + "-byte text buffer";
}

} // namespace panel
