// B's screen changes size in the middle of a session; what A shows and where A's clicks
// land on B follow it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/support/x11_test_client.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

using ScenarioScreenChangeTest = ScenarioTestBase;

constexpr const char* kScreenChangePassword = "shrinking-tide-31";

// `xrandr --fb 1024x600` on B's 1280 x 800 screen: the screen shrinks below its monitor,
// which goes off, and no monitor stays active. The picture on A shrinks about its middle
// (1:1 centres it), so the point that was the middle of B's old screen on A is the
// middle of B's new one: a click there lands at B's (512, 300).
TEST_F(ScenarioScreenChangeTest, AClickFollowsBsScreenWhenItShrinksWithNoMonitorLeft) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kScreenChangePassword));
    ASSERT_NO_FATAL_FAILURE(ShowTabOneToOne(machineA, a));
    const std::optional<ScreenPoint> shown = WaitForScreenOn(machineA, machineB, kHangLimit);
    ASSERT_TRUE(shown.has_value()) << "A never showed B's screen pixel for pixel";
    const ScreenPoint middle{shown->x + machineB.ScreenWidth() / 2,
                             shown->y + machineB.ScreenHeight() / 2};

    // The new size lasts as long as the connection that set it.
    X11TestClient display(machineB.Display());
    ASSERT_TRUE(display.Connected());
    ASSERT_TRUE(display.ResizeScreenWithoutMonitors(1024, 600));
    ASSERT_NE(machineB.WaitForLog("-> 1024x600", kHangLimit).find("-> 1024x600"), std::string::npos)
        << "B's capture did not follow its screen";
    ASSERT_NE(machineA.WaitForLog("1024x600", kHangLimit).find("1024x600"), std::string::npos)
        << "A's picture did not follow B's screen";
    machineA.SaveScreenshot("screen-shrunk");

    ASSERT_TRUE(machineA.Click(middle.x, middle.y));
    const std::optional<ScreenPoint> landed =
        PollUntil([&] { return machineB.Pointer(); },
                  [](const std::optional<ScreenPoint>& at) {
                      return at && std::abs(at->x - 512) <= 1 && std::abs(at->y - 300) <= 1;
                  },
                  kHangLimit);
    ASSERT_TRUE(landed.has_value());
    EXPECT_NEAR(landed->x, 512, 1);
    EXPECT_NEAR(landed->y, 300, 1);

    display.Disconnect();
    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kScreenChangePassword);
    }
}

}  // namespace
}  // namespace velmor::test
