#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/two_machine_scenario.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/test_requirements.h"

namespace velmor::test {

// The folder under the build tree where the running test leaves its screenshots.
inline std::filesystem::path ScenarioOutputFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(InBuildTree(VELMOR_E2E_OUTPUT)) /
           (std::string(test->test_suite_name()) + "." + test->name());
}

// A test of the scenario: it has both machines and the network ready. It skips on a
// machine that cannot run them (which fails where every test must run); a server that
// is there but does not start fails it, naming which.
class ScenarioTestBase : public testing::Test {
  protected:
    void SetUp() override { SetUpOn(kScenarioNetwork); }

    // For tests whose machines sit on another network than the scenario's.
    void SetUpOn(const PathNetwork& path) {
        VELMOR_SKIP_UNLESS(NatNetwork::Possible(), "needs root, iproute2 and nftables");
        scenario_ = std::make_unique<TwoMachineScenario>(path, ScenarioOutputFolder());
        VELMOR_SKIP_UNLESS(CommandWorks("command -v Xvfb && command -v pulseaudio"),
                           "needs Xvfb and PulseAudio");
        const std::string notStarted = scenario_->NotStarted();
        ASSERT_TRUE(notStarted.empty()) << notStarted;
    }

    std::unique_ptr<TwoMachineScenario> scenario_;
};

}  // namespace velmor::test
