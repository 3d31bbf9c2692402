/*
 * Each shipped module of the registry through a thousand lifetimes in one process, each on a panel
 * of its own: loaded, cycled, clicked, killed, installed again, and unloaded with the panel, round
 * after round, with the host variables the module itself reads set to values that repeat every few
 * rounds. Every round must show what the first round with the same values showed, so a module that
 * stops working part-way is caught; a kill and re-install must leave the display as it was, and an
 * unload must leave nothing for the next load. Over rounds 100 to 1000 the process's committed
 * private memory must stay flat: a module or a load that leaks shows up here.
 */
#include "module_fixture.h"
#include "variables.h"

#include <algorithm>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <fstream>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_LEAKS_LEFT_TO_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_LEAKS_LEFT_TO_SANITIZER 1
#endif
#endif

namespace {

constexpr int rounds = 1000;
constexpr int settled_round = 100;
/* Room for the host's own containers to settle at a different size; a leak of 100 bytes a round,
 * some 90 KiB with the heap's own overhead by round 1000, is past it in both counts. */
[[maybe_unused]] constexpr size_t tolerance = 64 * 1024;

panel::Host& host()
{
    return panel::Host::instance();
}

/*
 * Committed memory private to the process, in bytes. On Windows the committed private regions of
 * the address space, summed; natively the size of the private data mappings (VmData).
 */
size_t committed_private()
{
#if defined(_WIN32)
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize)
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
    return total;
#else
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kib = 0;
    while (status >> key)
        if (key == "VmData:" && status >> kib)
            break;
    return kib * 1024;
#endif
}

/*
 * The system's own count of the process's private memory, beside our sum; 0 when it cannot be read.
 * On Windows the private commit (Wine leaves PrivateUsage at 0 and keeps the same figure in
 * PagefileUsage, as Windows does too); natively the resident anonymous memory (RssAnon), the pages
 * the heap and the private copies of mapped modules really occupy, which a leak of small blocks
 * grows page by page where the data mappings grow only when the heap takes a new stretch.
 */
size_t system_private_usage()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
#else
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kib = 0;
    while (status >> key)
        if (key == "RssAnon:" && status >> kib)
            break;
    return kib * 1024;
#endif
}

using testing_support::module_path;

bool module_present(const std::string& module)
{
    if (std::FILE* file = std::fopen(module_path(module).c_str(), "rb")) {
        std::fclose(file);
        return true;
    }
    return false;
}

/*
 * Rounds repeat their host values every this many rounds; the first so many rounds record what the
 * gauge shows, and every later round must show the same for the same values.
 */
constexpr int value_sets = 12;

/*
 * A variable's value in value set k at step `step` of a round, within its row of the host's table.
 * Set 0 is the row's initial value, as every run starts; a toggle takes its range's two ends in
 * turn; a slider a point of its range, off its whole steps, that moves from set to set and by a
 * few steps from step to step. A row with no range (the clock's) takes whole numbers 0 to 23,
 * which each of the clock's variables can hold.
 */
double soak_value(const panel::Variable& variable, int k, int step)
{
    if (k == 0)
        return variable.initial;
    if (variable.control == panel::ControlKind::toggle)
        return (k + step) % 2 ? variable.max : variable.min;
    const int spread = k * 53 + int(variable.token) * 17 + step * (k % 5 + 1);
    if (variable.max > variable.min)
        return variable.min + spread % int(variable.max - variable.min) + 0.25;
    return spread % 24;
}

/*
 * One round of a gauge's lifetimes on a panel of its own: loaded by the panel's rules (query,
 * install, initialize) with every variable it reads set, cycled; then each child mouse rectangle
 * it registered clicked at the middle of the part a click reaches, the variables moved on and the
 * gauge cycled, killed, installed again and cycled at the same values; unloaded with the panel.
 * What it showed after each cycle, in order.
 */
class Lifetime {
public:
    Lifetime(const gauges::Registered& gauge, const std::vector<const panel::Variable*>& variables)
        : gauge_(gauge), variables_(variables)
    {
    }

    bool run(int k, std::vector<std::string>& shown)
    {
        host().clear_vars();
        set_values(k, 0);
        panel_ = std::make_unique<panel::Panel>();
        std::string error;
        if (panel_->load(module_path(gauge_.module), gauge_.gauge, panel::Place{}, error) != 0)
            return fail(error);
        shown.push_back(update());
        const GAUGEHDR* header = panel_->gauge(0).module->gauge();
        std::vector<panel::ChildReach> children = host().reachable_children(header);
        for (size_t c = 0; c < children.size(); ++c) {
            const PIXBOX& reach = children[c].reach;
            if (reach.width <= 0 || reach.height <= 0)
                continue;
            if (panel_->click(reach.x + reach.width / 2, reach.y + reach.height / 2) == 0)
                return fail("a click on child " + std::to_string(c) + " reached no handler");
            set_values(k, int(c) + 1);
            const std::string before = update();
            shown.push_back(before);
            panel_->kill(0);
            if (panel_->text(0) != "")
                return fail("killed after child " + std::to_string(c) + ", shows \"" + panel_->text(0) +
                            "\"");
            panel_->install(0);
            const std::string after = update();
            if (after != before)
                return fail("re-installed after child " + std::to_string(c) + ", shows \"" + after +
                            "\", before the kill \"" + before + "\"");
        }
        panel_->kill(0);
        panel_->install(0);
        shown.push_back(update());
        /* Destroying the panel kills the gauge, then unloads its module. */
        panel_.reset();
        host().clear_calls();
        return true;
    }
    const std::string& failure() const { return failure_; }

private:
    void set_values(int k, int step)
    {
        for (const panel::Variable* variable : variables_)
            host().set_var(variable->token, soak_value(*variable, k, step));
    }
    /* Two ticks on from the last: due for a gauge that refreshes every other tick. */
    std::string update()
    {
        tick_ += 2;
        host().set_var(VAR_TICK18, tick_);
        panel_->cycle();
        return panel_->text(0);
    }
    bool fail(const std::string& what)
    {
        failure_ = what;
        panel_.reset();
        host().clear_calls();
        return false;
    }

    gauges::Registered gauge_;
    std::vector<const panel::Variable*> variables_;
    std::unique_ptr<panel::Panel> panel_;
    double tick_ = 1000;
    std::string failure_;
};

/*
 * The variables a gauge reads, from its bindings and the host's record of a fresh load's install
 * and cycles, each by its row of the host's table. A gauge may look up some only when others hold
 * a value (the ADF read-out its needle once there is a signal), so what was found is set and the
 * gauge cycled again until nothing new shows. The tick counter is the soak's own. A token the
 * table does not hold is an error: the host serves no such variable.
 */
std::vector<const panel::Variable*> variables_read(const gauges::Registered& gauge, std::string& error)
{
    host().record_calls(true);
    host().clear_calls();
    host().clear_vars();
    std::vector<const panel::Variable*> variables;
    panel::Panel panel;
    if (panel.load(module_path(gauge.module), gauge.gauge, panel::Place{}, error) != 0)
        return variables;
    double tick = 1000;
    for (size_t found = size_t(-1); found != variables.size() && error.empty();) {
        found = variables.size();
        for (const panel::Variable* variable : variables)
            host().set_var(variable->token, soak_value(*variable, 1, 0));
        for (int cycle = 0; cycle < 2; ++cycle) {
            host().set_var(VAR_TICK18, tick += 2);
            panel.cycle();
        }
        for (uint32_t token : testing_support::bound_tokens(*panel.gauge(0).module)) {
            const panel::Variable* variable = panel::find_variable(token);
            if (!variable)
                error = "it reads token " + std::to_string(token) + ", which the host's table does not hold";
            else if (token != VAR_TICK18 &&
                     std::find(variables.begin(), variables.end(), variable) == variables.end())
                variables.push_back(variable);
        }
    }
    host().clear_calls();
    return variables;
}

std::string shown_text(const std::vector<std::string>& shown)
{
    std::string text;
    for (const std::string& one : shown)
        text += (text.empty() ? "\"" : ", \"") + one + "\"";
    return text;
}

class SoakTest : public ::testing::TestWithParam<gauges::Registered> {};

TEST_P(SoakTest, ThousandLifetimesKeepWorkingAndMemoryFlat)
{
    const std::string module = GetParam().module;
    if (!module_present(module))
        GTEST_SKIP() << module_path(module) << " is not built";
    std::string error;
    const std::vector<const panel::Variable*> variables = variables_read(GetParam(), error);
    ASSERT_EQ(error, "") << module;
    ASSERT_FALSE(variables.empty()) << module << " reads no host variable but the tick counter";

    /* What each value set showed the first time; a gauge that follows its variables shows two apart. */
    std::vector<std::string> recorded[value_sets];
    size_t first = 0, settled = 0, last = 0, system_settled = 0, system_last = 0;
    for (int round = 1; round <= rounds; ++round) {
        const int k = round % value_sets;
        std::vector<std::string> shown;
        Lifetime lifetime(GetParam(), variables);
        ASSERT_TRUE(lifetime.run(k, shown)) << module << ", round " << round << ": " << lifetime.failure();
        if (round <= value_sets) {
            for (const std::string& text : shown)
                ASSERT_NE(text, "") << module << ", round " << round
                                    << " shows nothing: " << shown_text(shown);
            recorded[k] = shown;
        } else {
            ASSERT_EQ(shown, recorded[k])
                << module << ", round " << round << " shows " << shown_text(shown) << ", round "
                << (k ? k : value_sets) << " showed " << shown_text(recorded[k]);
        }
        if (round == value_sets) {
            bool follows = false;
            for (int j = 1; j < value_sets; ++j)
                follows = follows || recorded[j] != recorded[0];
            ASSERT_TRUE(follows) << module << " shows " << shown_text(recorded[0])
                                 << " whatever its variables hold";
        }
        if (round == 1)
            first = committed_private();
        if (round == settled_round) {
            settled = committed_private();
            system_settled = system_private_usage();
        }
    }
    last = committed_private();
    system_last = system_private_usage();

    std::printf("soak %s: %d rounds; committed private memory %zu KiB after round 1, %zu KiB after "
                "round %d, %zu KiB after round %d\n",
                module.c_str(), rounds, first / 1024, settled / 1024, settled_round, last / 1024, rounds);
    std::printf("soak %s: the system's private usage %zu KiB after round %d, %zu KiB after round %d\n",
                module.c_str(), system_settled / 1024, settled_round, system_last / 1024, rounds);
#if defined(SOAK_LEAKS_LEFT_TO_SANITIZER)
    /* The sanitizer holds freed memory back on purpose; its leak check takes the place of this one. */
#else
    /* A probe that reads nothing would pass any leak. */
    EXPECT_GT(settled, 0u);
    EXPECT_GT(system_settled, 0u);
    EXPECT_LE(last, settled + tolerance)
        << "grew by " << (last - settled) << " bytes over rounds " << settled_round << " to " << rounds;
    EXPECT_LE(system_last, system_settled + tolerance)
        << "the system's count grew by " << (system_last - system_settled) << " bytes";
#endif
}

INSTANTIATE_TEST_SUITE_P(Modules, SoakTest, ::testing::ValuesIn(testing_support::shipped_gauges()),
                         [](const ::testing::TestParamInfo<gauges::Registered>& info) {
                             std::string name = info.param.module;
                             return name.substr(name.find('.') + 1);
                         });

} // namespace
