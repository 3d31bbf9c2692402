/*
 * What every module test shares: where the built modules are, the gauges the build registered,
 * loading a gauge onto a panel by the panel's rules, and driving it as the simulator does.
 */
#pragma once

#include "gauge_registry.h"
#include "panel.h"
#include "panel_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

/* The folder of the shipped modules (VELMORA_MODULES, set by the test runner). */
std::string module_dir();
/* The folder of the modules and libraries built only for the tests (VELMORA_TEST_MODULES). */
std::string test_module_dir();

/* The registry's entry for a module, or null. */
const gauges::Registered* registered(const std::string& module);
/* The gauges that ship, in registry order. */
std::vector<gauges::Registered> shipped_gauges();
/* Every registered gauge, test-only ones included. */
std::vector<gauges::Registered> registered_gauges();
/* A test name from a module name: "velmora.hdgro" gives "velmorahdgro". */
std::string test_name(const std::string& module);

/*
 * The file of a module or library: a registered module's in the shipped or the test-only folder
 * as it ships or not, any other (a library built to be refused) in the test-only folder.
 */
std::string module_path(const std::string& module);

/* Loads a module by its name ("velmora.hdgro") with a fresh state; fails the test on error. */
std::unique_ptr<panel::Module> load_module(const std::string& name);

/* The host's call record as operation names, for comparing sequences. */
std::vector<std::string> call_names();
/* The tokens of the variables looked up in the call record, in order. */
std::vector<uint32_t> looked_up();
/*
 * The host variables a loaded module reads, each once in order of first sight: its string
 * elements' source variables, then what the call record shows it binding or looking up.
 */
std::vector<uint32_t> bound_tokens(const panel::Module& module);

/*
 * What an evaluation finds in every text buffer before the callback writes: a text the callback
 * forgot, or wrote without its terminating zero, shows as marker characters.
 */
constexpr char text_marker = '~';
void fill_with_marker(const panel::Module& module);

/*
 * A gauge loaded onto a panel of its own by the panel's rules (query, install, initialize), fresh
 * for each test so that module state starts at zero; the panel is destroyed at the end, which
 * kills the gauge and unloads the module.
 */
class GaugeTest : public ::testing::Test {
protected:
    explicit GaugeTest(std::string name) : name_(std::move(name)) {}
    void SetUp() override;
    void TearDown() override;

    /* A fresh load on a fresh panel, with every host variable at 0 and the call record empty. */
    void reload();

    /* Sets TICK18, runs one host cycle (update, generate, draw) and returns the callback's result. */
    double update_at(double tick);
    /*
     * One cycle at `tick` over text buffers filled with the marker; the gauge's first text after
     * it. Every buffer's guard is checked, so a write past one fails the test.
     */
    std::string show_at(double tick);
    /* show_at two ticks on from the last, the call record cleared first: a read-out's due refresh. */
    std::string refresh();

    panel::Host& host() { return panel::Host::instance(); }
    panel::Panel& panel() { return *panel_; }

    std::string name_;
    std::unique_ptr<panel::Panel> panel_;
    panel::Module* module_ = nullptr; /* the panel's, while it holds the gauge */
    double tick_ = 1000;
};

} // namespace testing_support
