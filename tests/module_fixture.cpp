#include "module_fixture.h"

#include <cstdlib>

namespace testing_support {

std::string module_dir()
{
    const char* dir = std::getenv("VELMORA_MODULES");
    return dir ? dir : VELMORA_DEFAULT_MODULES;
}

std::unique_ptr<panel::Module> load_module(const std::string& name)
{
#if defined(_WIN32)
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    std::string error;
    auto module =
        panel::Host::instance().load(module_dir() + separator + panel::module_file_name(name), error);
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

void GaugeTest::SetUp()
{
    host().record_calls(true);
    host().clear_vars();
    host().clear_calls();
    module_ = load_module(name_);
    ASSERT_TRUE(module_);
    module_->install(0);
    module_->initialize();
    host().clear_calls();
}

void GaugeTest::TearDown()
{
    if (module_)
        module_->kill();
    module_.reset();
    host().clear_calls();
}

double GaugeTest::update_at(double tick)
{
    host().set_var(VAR_TICK18, tick);
    module_->update();
    return host().callback_result(module_->string_element());
}

} // namespace testing_support
