#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "foundation/device_identity.h"
#include "tests/app/running_app.h"
#include "tests/app/screen_text.h"
#include "tests/support/test_requirements.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

constexpr int kClicksScreenWidth = 1280;
constexpr int kClicksScreenHeight = 800;
constexpr auto kDashboardStartLimit = test::kHangLimit;
const std::string kDashboardUpLine = "[UI] Dashboard up (build 520).";

std::string DigitsOf(const std::string& text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](unsigned char c) { return std::isdigit(c) != 0; });
    return digits;
}

std::string ClipboardText() {
    return test::CommandOutput("xclip -o -selection clipboard 2>/dev/null");
}

std::string ClipboardTargets() {
    return test::CommandOutput("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
}

// The real application under Xvfb: its dashboard's drawn buttons, clicked with the real
// pointer, reach the actions behind them.
class DashboardClicksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOR_SKIP_UNLESS(xvfb_.Started(), "needs Xvfb");
        VELMOR_SKIP_UNLESS(test::RunningApp::NamespacesWork(), "needs network namespaces (root)");
        VELMOR_SKIP_UNLESS(test::CommandWorks("command -v xdotool"), "needs xdotool");
        VELMOR_SKIP_UNLESS(test::CommandWorks("command -v xclip"), "needs xclip");
        ASSERT_TRUE(app_.Start());
        const std::string log = app_.WaitForLog(kDashboardUpLine, kDashboardStartLimit);
        ASSERT_NE(log.find(kDashboardUpLine), std::string::npos) << log;
        const std::string window = test::RunningApp::WaitForWindow(kDashboardStartLimit);
        ASSERT_FALSE(window.empty());
        area_ = test::WindowArea(window);
    }

    // Clicks the point `fromLeft` right of the window's left edge and `fromBottom` above
    // its bottom edge: the identity card sits at the dashboard's bottom left, below the
    // menu bar whatever its height.
    void ClickNearBottomLeft(int fromLeft, int fromBottom) const {
        const int x = area_.x + fromLeft;
        const int y = area_.y + area_.height - fromBottom;
        ASSERT_TRUE(test::CommandWorks("xdotool mousemove " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }

    test::XvfbServer xvfb_{kClicksScreenWidth, kClicksScreenHeight};
    test::RunningApp app_;
    test::ScreenArea area_;
};

TEST_F(DashboardClicksTest, CopyButtonsPutTheIdAndTheLocalOnlyAccessCodeOnTheClipboard) {
    auto identity = identity::CreateDeviceIdentityManager();
    ASSERT_TRUE(identity->Initialize());
    const std::string id = DigitsOf(identity->GetFormattedId());
    ASSERT_FALSE(id.empty());

    ClickNearBottomLeft(213, 163);  // the copy button beside the ID
    const std::string copied =
        test::PollUntil([] { return DigitsOf(ClipboardText()); },
                        [&](const std::string& digits) { return digits == id; }, test::kHangLimit);
    EXPECT_EQ(copied, id);
    EXPECT_EQ(ClipboardTargets().find("application/x-velmor-local-only"), std::string::npos);

    // The access code's copy button: the code is there for this user's paste, marked so
    // the clipboard sync keeps it off every host.
    ClickNearBottomLeft(213, 103);
    const std::string targets =
        test::PollUntil([] { return ClipboardTargets(); },
                        [](const std::string& t) {
                            return t.find("application/x-velmor-local-only") != std::string::npos;
                        },
                        test::kHangLimit);
    EXPECT_NE(targets.find("application/x-velmor-local-only"), std::string::npos) << targets;
    const std::string code = ClipboardText();
    EXPECT_FALSE(code.empty());
    EXPECT_NE(DigitsOf(code), id);
}

}  // namespace
}  // namespace velmor::app
