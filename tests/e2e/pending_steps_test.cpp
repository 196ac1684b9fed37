// Steps of the two-machine scenario that do not pass yet, built with the suite but
// registered with ctest only with VELMOR_E2E_PENDING_STEPS, which is off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/e2e/two_machine_scenario.h"

namespace velmor::test {
namespace {

using ScenarioPendingTest = ScenarioTestBase;

using namespace std::chrono_literals;

constexpr int kMenuColumnWidth = 240;
constexpr const char* kUnattendedPassword = "harbour-lights-47";

// The content area of the machine's main window, right of the menu column.
ScreenRect ContentOf(ScenarioMachine& machine, const std::string& window) {
    const ScreenRect r = machine.WindowRect(window);
    return {r.x + kMenuColumnWidth, r.y, r.width - kMenuColumnWidth, r.height};
}

// Waits (bounded) until the recogniser finds `word` in `area`.
std::optional<ScreenPoint> WaitForWord(ScenarioMachine& machine, const std::string& word,
                                       const ScreenRect& area) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (const auto at = machine.FindWord(word, area)) {
            return at;
        }
        std::this_thread::sleep_for(300ms);
    }
    return std::nullopt;
}

bool ClickWord(ScenarioMachine& machine, const std::string& word, const ScreenRect& area) {
    const auto at = WaitForWord(machine, word, area);
    return at && machine.Click(at->x, at->y);
}

// Where `needle` (w x h BGRA) sits in `haystack` (W wide), matched on its first row;
// nothing when it is not there.
std::optional<ScreenPoint> Locate(const std::vector<uint8_t>& haystack, int haystackWidth,
                                  const std::vector<uint8_t>& needle, int needleWidth) {
    const int haystackHeight = static_cast<int>(haystack.size() / 4) / haystackWidth;
    const size_t row = static_cast<size_t>(needleWidth) * 4;
    for (int y = 0; y < haystackHeight; ++y) {
        for (int x = 0; x + needleWidth <= haystackWidth; ++x) {
            const uint8_t* at = &haystack[(static_cast<size_t>(y) * haystackWidth + x) * 4];
            if (std::equal(needle.begin(), needle.begin() + static_cast<long>(row), at)) {
                return ScreenPoint{x, y};
            }
        }
    }
    return std::nullopt;
}

// B sets an unattended password through its own Settings page; A dials B's ID from
// its dashboard, answers the password window, and its tab shows B's screen at 1:1.
TEST_F(ScenarioPendingTest, ADialsBWithItsPasswordAndSeesItsScreen) {
    TwoMachineScenario& scenario = *scenario_;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(scenario.Start(scenario.a, a));
    ASSERT_NO_FATAL_FAILURE(scenario.Start(scenario.b, b));

    // B: Settings, then the password action; the form takes the password twice.
    const ScreenRect bWindow = scenario.b.WindowRect(b.window);
    ASSERT_TRUE(ClickWord(scenario.b, "Settings",
                          {bWindow.x, bWindow.y, kMenuColumnWidth, bWindow.height}));
    ASSERT_TRUE(ClickWord(scenario.b, "unattended", ContentOf(scenario.b, b.window)));
    const ScreenRect bWholeScreen{0, 0, scenario.b.ScreenWidth(), scenario.b.ScreenHeight()};
    ASSERT_TRUE(WaitForWord(scenario.b, "REPEAT", bWholeScreen).has_value());
    ASSERT_TRUE(scenario.b.Type(kUnattendedPassword));
    ASSERT_TRUE(scenario.b.PressKey("Tab"));
    ASSERT_TRUE(scenario.b.Type(kUnattendedPassword));
    ASSERT_TRUE(scenario.b.PressKey("Return"));
    EXPECT_NE(scenario.b.WaitForLog("Unattended password", 20s).find("Unattended password"),
              std::string::npos);
    scenario.b.SaveScreenshot("1-password-set");

    // A: B's ID in the dial field, Connect, then the password window. The empty field
    // is found by its placeholder, and Connect on the field's own row: the first
    // "Connect" the recogniser reads is the "Quick Connect" heading above the card.
    const ScreenRect aContent = ContentOf(scenario.a, a.window);
    const auto field = WaitForWord(scenario.a, "9-digit", aContent);
    ASSERT_TRUE(field.has_value());
    ASSERT_TRUE(scenario.a.Click(field->x, field->y));
    ASSERT_TRUE(scenario.a.Type(b.deviceId));
    const ScreenRect fieldRow{aContent.x, field->y - 20, aContent.width, 40};
    ASSERT_TRUE(ClickWord(scenario.a, "Connect", fieldRow));
    ASSERT_FALSE(scenario.a.WaitForWindowTitled("Velmor Remote - password required", 60s).empty());
    scenario.a.SaveScreenshot("2-password-asked");
    ASSERT_TRUE(scenario.a.Type(kUnattendedPassword));
    ASSERT_TRUE(scenario.a.PressKey("Return"));

    // A's tab at 1:1 holds B's whole screen once the picture has settled.
    const int w = scenario.b.ScreenWidth();
    const int h = scenario.b.ScreenHeight();
    std::optional<ScreenPoint> found;
    for (int attempt = 0; attempt < 60 && !found; ++attempt) {
        std::this_thread::sleep_for(1s);
        const std::vector<uint8_t> bScreen = scenario.b.ScreenPixels();
        const std::vector<uint8_t> aScreen = scenario.a.ScreenPixels();
        const std::vector<uint8_t> bRows(bScreen.begin(),
                                         bScreen.begin() + static_cast<long>(w) * 4);
        found = Locate(aScreen, scenario.a.ScreenWidth(), bRows, w);
        if (found) {
            for (int y = 0; y < h && found; ++y) {
                const uint8_t* aRow =
                    &aScreen[(static_cast<size_t>(found->y + y) * scenario.a.ScreenWidth() +
                              found->x) *
                             4];
                if (!std::equal(aRow, aRow + w * 4, &bScreen[static_cast<size_t>(y) * w * 4])) {
                    found.reset();
                }
            }
        }
    }
    scenario.a.SaveScreenshot("2-connected");
    scenario.b.SaveScreenshot("2-connected");
    EXPECT_TRUE(found.has_value()) << "A's screen never held B's screen at 1:1";

    for (ScenarioMachine* machine : {&scenario.a, &scenario.b}) {
        EXPECT_EQ(machine->Terminate(60s), 0) << machine->Name();
        EXPECT_EQ(machine->AllLogs().find(kUnattendedPassword), std::string::npos)
            << machine->Name();
    }
}

}  // namespace
}  // namespace velmor::test
