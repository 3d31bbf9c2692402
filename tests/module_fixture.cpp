/*
 * The shared fixture: module folders from the test runner's environment (with the build's own as
 * the default), the registry's gauges, and a gauge on a panel.
 */
#include "module_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

// Only an unset variable gives the fallback; one set to an empty text is returned as it is.
std::string from_environment(const char* name, const char* fallback)
{
    const char* dir = std::getenv(name);
    return dir ? dir : fallback;
}

} // namespace

std::string module_dir()
{
    return from_environment("VELMORA_MODULES", VELMORA_DEFAULT_MODULES);
}

std::string test_module_dir()
{
    return from_environment("VELMORA_TEST_MODULES", VELMORA_DEFAULT_TEST_MODULES);
}

// The result points into the registry itself, not to a copy.
const gauges::Registered* registered(const std::string& module)
{
    for (const gauges::Registered& gauge : gauges::registry)
        if (module == gauge.module)
            return &gauge;
    return nullptr;
}

std::vector<gauges::Registered> shipped_gauges()
{
    std::vector<gauges::Registered> out;
    for (const gauges::Registered& gauge : gauges::registry)
        if (gauge.shipped)
            out.push_back(gauge);
    return out;
}

std::vector<gauges::Registered> registered_gauges()
{
    return { std::begin(gauges::registry), std::end(gauges::registry) };
}

std::string test_name(const std::string& module)
{
    std::string name = module;
    std::erase(name, '.');
    return name;
}

std::string module_path(const std::string& module)
{
    const gauges::Registered* gauge = registered(module);
    // A name the registry does not know gives null here and so falls to the test-only folder, like
    // a registered module that does not ship.
    const std::string dir = gauge && gauge->shipped ? module_dir() : test_module_dir();
#if defined(_WIN32)
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    return dir + separator + panel::module_file_name(module);
}

// The check does not stop the caller: after a failed load the test goes on with a null module.
std::unique_ptr<panel::Module> load_module(const std::string& name)
{
    std::string error;
    auto module = panel::Host::instance().load(module_path(name), error);
    EXPECT_TRUE(module) << error;
    return module;
}

std::vector<std::string> call_names()
{
    std::vector<std::string> names;
    for (const panel::HostCall& call : panel::Host::instance().calls())
        names.push_back(panel::op_name(call.op));
    return names;
}

// Repeats are kept, unlike in bound_tokens, so a test can count how often a variable was looked
// up.
std::vector<uint32_t> looked_up()
{
    std::vector<uint32_t> tokens;
    for (const panel::HostCall& call : panel::Host::instance().calls())
        if (call.op == panel::Op::lookup_var)
            tokens.push_back(call.value);
    return tokens;
}

std::vector<uint32_t> bound_tokens(const panel::Module& module)
{
    std::vector<uint32_t> tokens;
    auto add = [&](uint32_t token) {
        // A linear search instead of a set keeps the order of first sight.
        if (token != VAR_NONE && std::find(tokens.begin(), tokens.end(), token) == tokens.end())
            tokens.push_back(token);
    };
    for (const STRING_ELEMENT* string : module.strings())
        for (const MODULE_VAR& source : string->source_var)
            add(source.token);
    for (const panel::HostCall& call : panel::Host::instance().calls())
        if (call.op == panel::Op::initialize_var || call.op == panel::Op::lookup_var)
            add(call.value);
    return tokens;
}

void fill_with_marker(const panel::Module& module)
{
    for (STRING_ELEMENT* string : module.strings())
        if (string->string)
            std::memset(string->string, text_marker, size_t(string->max_chars) + 1);
}

void GaugeTest::SetUp()
{
    host().record_calls(true);
    reload();
}

// The panel goes first, since it owns the module that module_ points to. Clearing the calls last
// also removes those made while the gauge is killed.
void GaugeTest::TearDown()
{
    panel_.reset();
    module_ = nullptr;
    host().clear_calls();
}

// The old gauge is gone before the variables are cleared, and the new one loads after that, so it
// starts from zeros. If an assertion fails, module_ stays null.
void GaugeTest::reload()
{
    panel_.reset();
    module_ = nullptr;
    host().clear_vars();
    host().clear_calls();
    const gauges::Registered* gauge = registered(name_);
    ASSERT_NE(gauge, nullptr) << name_ << " is not in the gauge registry";
    panel_ = std::make_unique<panel::Panel>();
    std::string error;
    ASSERT_EQ(panel_->load(module_path(name_), gauge->gauge, panel::Place{}, error), 0) << error;
    module_ = panel_->gauge(0).module.get();
    // The calls made by loading are dropped, so a test sees only its own.
    host().clear_calls();
}

double GaugeTest::update_at(double tick)
{
    // The tick must be set before the cycle, as the callback runs within it.
    host().set_var(VAR_TICK18, tick);
    panel_->cycle();
    return host().callback_result(module_->string_element());
}

std::string GaugeTest::show_at(double tick)
{
    // The marker must go in before the cycle, and the guards are checked after it. A damaged guard
    // fails the test, but the text is still returned.
    fill_with_marker(*module_);
    update_at(tick);
    for (const STRING_ELEMENT* string : module_->strings())
        EXPECT_TRUE(host().text_guard_intact(string)) << "written past the host's buffer";
    return module_->text();
}

std::string GaugeTest::refresh()
{
    // tick_ starts at 1000 and moves only here, so the first refresh runs at 1002 and the next at
    // 1004, whatever ticks were given to update_at or show_at in between.
    tick_ += 2;
    host().clear_calls();
    return show_at(tick_);
}

} // namespace testing_support
