/*
 * What every module test shares: where the built modules are, loading one through the panel host,
 * and driving its gauge as the simulator does.
 */
#pragma once

#include "panel_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

/* The folder of the built modules (VELMORA_MODULES, set by the test runner). */
std::string module_dir();

/* Loads a module by its name ("velmora.hdgro") with a fresh state; fails the test on error. */
std::unique_ptr<panel::Module> load_module(const std::string& name);

/* The host's call record as operation names, for comparing sequences. */
std::vector<std::string> call_names();

/* A loaded, installed gauge: loaded fresh for each test, so module state starts at zero. */
class GaugeTest : public ::testing::Test {
protected:
    explicit GaugeTest(std::string name) : name_(std::move(name)) {}
    void SetUp() override;
    void TearDown() override;

    /* Sets TICK18, runs one update and returns the callback's result. */
    double update_at(double tick);

    panel::Host& host() { return panel::Host::instance(); }

    std::string name_;
    std::unique_ptr<panel::Module> module_;
};

} // namespace testing_support
