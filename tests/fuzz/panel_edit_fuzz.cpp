/*
 * The panel-file edit writer fuzzed: any bytes, read as a panel file, and one edit chosen by the
 * input's first eight bytes (which edit, window or virtual cockpit, section and gauge numbers, a
 * box). An edit either says why not, or gives a file whose lines, as the reader counts them, are
 * the old ones but for the lines it says it changed: one more for a place, one fewer for a
 * remove. Where the reader read the gauge a move was for, it reads the new position there after;
 * a gauge placed is read after the window's others. Never a crash, a hang or an unbounded
 * allocation. The diff of the two files is made too, for the sanitizers.
 */
#include "fuzz_support.h"
#include "panel_config.h"
#include "panel_edit.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {
const char harness_name[] = "panel_edit_fuzz";
}

namespace {

using fuzz::fail;
using namespace gaugehost;

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find_first_of("\r\n"), text.size());
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == text.size() ? end : text.substr(end, 2) == "\r\n" ? end + 2 : end + 1);
    }
    return lines;
}

/* What the reader reads of a window: whether it lists it, and the gauge of that number if read. */
struct Read {
    bool window = false;
    bool gauge = false;
    int x = 0, y = 0;
};

Read read_gauge(std::string_view bytes, EditSection section, int gauge)
{
    PanelConfig config;
    ConfigMessages messages;
    read_panel_config("fuzz.cfg", bytes, config, messages);
    Read read;
    for (const ConfigWindow& listed : section.vcockpit ? config.vcockpits : config.windows)
        if (listed.number == section.number) {
            read.window = true;
            for (const ConfigGauge& line : listed.gauges)
                if (line.number == gauge)
                    read = { .window = true, .gauge = true, .x = line.x, .y = line.y };
        }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t choice[8] = {};
    for (size_t i = 0; i < sizeof choice && i < size; ++i)
        choice[i] = data[i];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 8),
                                 size - std::min<size_t>(size, 8));
    /* Sections and gauges near the ones files have, and now and then past every bound. */
    const EditSection section = { .vcockpit = (choice[0] & 0x80) != 0, .number = choice[1] % 104 - 2 };
    const int gauge = choice[2] % 12 + (choice[2] >= 250 ? 990 : 0);
    const GaugeBox box = {
        .x = int(int8_t(choice[3])) * (choice[0] & 0x40 ? 300 : 1),
        .y = choice[4],
        .width = choice[5] % 4 == 0 ? 0 : choice[5],
        .height = choice[6] % 3 == 0 ? 0 : choice[6],
    };
    const char* names[] = {
        "velmora.timer!velmora.timer", "m", "a!b", "a,b", "", " x", "x//y", "Vendor\\G!OH"
    };
    const std::string_view name = names[choice[7] % 8];
    EditResult result;
    std::string why;
    bool done = false;
    const int op = choice[0] % 6;
    switch (op) {
    case 0: done = edit_place(bytes, section, name, box, result, why); break;
    case 1: done = edit_move(bytes, section, gauge, box, false, result, why); break;
    case 2: done = edit_move(bytes, section, gauge, box, true, result, why); break;
    case 3: done = edit_change(bytes, section, gauge, name, result, why); break;
    case 4: done = edit_remove(bytes, section, gauge, result, why); break;
    default: done = edit_renumber(bytes, section, result, why); break;
    }
    if (!done) {
        if (why.empty())
            fail("an edit refused without a reason", std::string(bytes));
        return 0;
    }
    const std::vector<std::string_view> before = lines_of(bytes), after = lines_of(result.bytes);
    std::vector<bool> changed_before(before.size() + 1), changed_after(after.size() + 1);
    long added = 0;
    for (const LineChange& change : result.changes) {
        const size_t at = size_t(change.line) - 1;
        if (change.kind == LineChange::Kind::added) {
            if (at >= after.size() || after[at] != change.after)
                fail("the added line is not where it is said to be", result.bytes);
            changed_after[at] = true;
            ++added;
        } else if (change.kind == LineChange::Kind::removed) {
            if (at >= before.size() || before[at] != change.before)
                fail("the removed line is not the one said", std::string(bytes));
            changed_before[at] = true;
            --added;
        } else {
            if (at >= before.size() || at >= after.size() || before[at] != change.before ||
                after[at] != change.after)
                fail("a changed line is not as said", result.bytes);
            changed_before[at] = changed_after[at] = true;
        }
    }
    if (long(after.size()) - long(before.size()) != added)
        fail("lines came or went that the edit did not say", result.bytes);
    /* Every line not said to change is the same line, in the same order. */
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
        const bool gone = i < before.size() && changed_before[i], come = j < after.size() && changed_after[j];
        if (gone || come) {
            i += gone;
            j += come;
            continue;
        }
        if (i >= before.size() || j >= after.size() || before[i] != after[j])
            fail("a line the edit did not say it changed differs", result.bytes);
        ++i, ++j;
    }
    /* What the reader reads of the gauge moved or placed. */
    if ((op == 1 || op == 2) && read_gauge(bytes, section, gauge).gauge) {
        const Read moved = read_gauge(result.bytes, section, gauge);
        if (!moved.gauge || moved.x != box.x || moved.y != box.y)
            fail("a gauge moved is not read where it was moved to", result.bytes);
    }
    if (op == 0 && read_gauge(bytes, section, 0).window) {
        const Read placed = read_gauge(result.bytes, section, result.gauge);
        if (!placed.gauge || placed.x != box.x || placed.y != box.y)
            fail("a gauge placed is not read where it was placed", result.bytes);
    }
    (void)unified_diff(bytes, result.bytes, "a", "b");
    return 0;
}
