/*
 * Each shipped module of the registry through a thousand lifetimes in one process, each on a panel
 * of its own: loaded, cycled, killed, installed again, and unloaded with the panel, round after
 * round. Every round checks what the gauge shows, so a module that stops working part-way is
 * caught; the timer's count must survive the kill and re-install within a round and be gone after
 * the unload. Over rounds 100 to 1000 the process's
 * committed private memory must stay flat: a module or a load that leaks shows up here.
 */
#include "module_fixture.h"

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

/* The ST/SP box spans columns 153..167 and rows 17..31 of the timer's face. */
constexpr int start_stop_x = 160;
constexpr int start_stop_y = 24;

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

std::string three_digits(uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03u", number);
    return text;
}

/* A count as the timer shows it, H:MM:SS. */
std::string timer_text(uint32_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

void set_clock(uint32_t second_of_day)
{
    host().set_var(VAR_CLOCK_HOUR, second_of_day / 3600);
    host().set_var(VAR_CLOCK_MINUTE, second_of_day / 60 % 60);
    host().set_var(VAR_CLOCK_SECOND, second_of_day % 60);
}

/*
 * One gauge's lifetime on a panel of its own: loaded by the panel's rules (query, install,
 * initialize), cycled, killed and installed again, and unloaded when the panel is destroyed.
 */
class Lifetime {
public:
    explicit Lifetime(const std::string& module) : module_name_(module) {}

    bool load()
    {
        const gauges::Registered* gauge = testing_support::registered(module_name_);
        if (!gauge) {
            failure_ = module_name_ + " is not in the gauge registry";
            return false;
        }
        panel_ = std::make_unique<panel::Panel>();
        std::string error;
        if (panel_->load(module_path(module_name_), gauge->gauge, panel::Place{}, error) != 0) {
            failure_ = error;
            return false;
        }
        return true;
    }
    void install() { panel_->install(0); }
    std::string update_at(double tick)
    {
        host().set_var(VAR_TICK18, tick);
        panel_->cycle();
        return panel_->text(0);
    }
    void kill() { panel_->kill(0); }
    /* Destroying the panel kills a gauge still shown, then unloads its module. */
    void unload() { panel_.reset(); }
    /* The gauge lies at the panel's origin at its face's size, so panel points are face pixels. */
    int click_start_stop() { return panel_->click(start_stop_x, start_stop_y); }
    std::string text() const { return panel_->text(0); }

    /* Records the first wrong thing a round found; false from then on. */
    bool expect(bool holds, const std::string& what)
    {
        if (!holds && failure_.empty())
            failure_ = what;
        return failure_.empty();
    }
    bool expect_text(const std::string& shown, const std::string& wanted, const char* when)
    {
        return expect(shown == wanted,
                      std::string(when) + ": shows \"" + shown + "\", expected \"" + wanted + "\"");
    }
    const std::string& failure() const { return failure_; }

private:
    std::string module_name_;
    std::unique_ptr<panel::Panel> panel_;
    std::string failure_;
};

/* The degrees a read-out shows in a round, and the host values that give them; the ADF read-out
 * shows them as a needle truncated onto a heading that rounds to 0. */
struct ReadoutRound {
    uint32_t shown; /* 0..359 */
    double heading; /* rounds to `shown` */
    double course;  /* truncates to `shown` */
};

ReadoutRound readout_round(int round)
{
    uint32_t shown = uint32_t(round * 7 % 360);
    return { shown, shown + 0.4, shown + 0.9 };
}

/*
 * A read-out's round: a fresh load refreshes at its first update; after a kill and re-install the
 * text buffer is new and the next due tick shows the new value; no signal shows the dashes.
 */
bool readout_round_runs(const std::string& module, int round, std::string& failure)
{
    const ReadoutRound values = readout_round(round);
    const ReadoutRound next = readout_round(round + 1);
    const bool adf = module == "velmora.adfro";
    auto set_values = [&](const ReadoutRound& v) {
        host().set_var(VAR_HEADING, adf ? 0.4 : v.heading);
        host().set_var(VAR_ADF_SIGNAL, 1.0);
        host().set_var(VAR_ADF_NEEDLE, v.shown + 0.7);
        host().set_var(VAR_VOR1_COURSE, v.course);
    };

    host().clear_vars();
    set_values(values);
    Lifetime gauge(module);
    if (!gauge.load()) {
        failure = gauge.failure();
        return false;
    }
    gauge.expect_text(gauge.update_at(1000), three_digits(values.shown), "first update");
    gauge.expect_text(gauge.update_at(1001), three_digits(values.shown), "held update");
    gauge.kill();
    gauge.expect_text(gauge.text(), "", "killed");

    set_values(next);
    gauge.install();
    gauge.expect_text(gauge.update_at(1002), three_digits(next.shown), "re-installed");
    if (adf) {
        host().set_var(VAR_ADF_SIGNAL, 0.0);
        gauge.expect_text(gauge.update_at(1004), "---", "no signal");
    }
    gauge.unload();
    host().clear_calls();
    failure = gauge.failure();
    return failure.empty();
}

/*
 * The timer's round: zero after a fresh load; started by a click on ST/SP, its count follows the
 * simulator clock across a kill and re-install, takes no click while killed, and holds when stopped, also
 * across a second kill and re-install.
 */
bool timer_round_runs(const std::string& module, int round, std::string& failure)
{
    const uint32_t start = 10 * 3600;
    const uint32_t count = uint32_t(round % 3000 + 1);

    host().clear_vars();
    set_clock(start);
    Lifetime timer(module);
    if (!timer.load()) {
        failure = timer.failure();
        return false;
    }
    timer.expect_text(timer.update_at(1), "0:00:00", "fresh load");
    timer.expect(timer.click_start_stop() == 1, "the click on ST/SP reached no handler");
    set_clock(start + count);
    timer.expect_text(timer.update_at(2), timer_text(count), "running");

    timer.kill();
    timer.expect(timer.click_start_stop() == 0, "a killed timer took a click");
    timer.install();
    timer.expect_text(timer.update_at(3), timer_text(count), "re-installed, running");
    set_clock(start + count + 60);
    timer.expect_text(timer.update_at(4), timer_text(count + 60), "running on");

    timer.expect(timer.click_start_stop() == 1, "the click on ST/SP reached no handler");
    set_clock(start + count + 160);
    timer.expect_text(timer.update_at(5), timer_text(count + 60), "stopped");
    timer.kill();
    timer.install();
    timer.expect_text(timer.update_at(6), timer_text(count + 60), "re-installed, stopped");
    timer.kill();
    timer.unload();
    host().clear_calls();
    failure = timer.failure();
    return failure.empty();
}

/*
 * What a round checks of each shipped gauge. The gauges come from the registry; one without a
 * round here fails, so a new gauge cannot pass the soak unchecked.
 */
using Round = bool (*)(const std::string& module, int round, std::string& failure);
struct GaugeRound {
    const char* module;
    Round run;
};
const GaugeRound gauge_rounds[] = {
    { "velmora.timer", timer_round_runs },
    { "velmora.hdgro", readout_round_runs },
    { "velmora.vor1ro", readout_round_runs },
    { "velmora.adfro", readout_round_runs },
};

Round round_of(const std::string& module)
{
    for (const GaugeRound& round : gauge_rounds)
        if (module == round.module)
            return round.run;
    return nullptr;
}

class SoakTest : public ::testing::TestWithParam<gauges::Registered> {};

TEST_P(SoakTest, ThousandLifetimesKeepWorkingAndMemoryFlat)
{
    const std::string module = GetParam().module;
    const Round run = round_of(module);
    ASSERT_NE(run, nullptr) << module << " has no soak round in this test";
    if (!module_present(module))
        GTEST_SKIP() << module_path(module) << " is not built";

    size_t first = 0, settled = 0, last = 0, system_settled = 0, system_last = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::string failure;
        bool ran = run(module, round, failure);
        ASSERT_TRUE(ran) << module << ", round " << round << ": " << failure;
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
