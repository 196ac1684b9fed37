// What a person sees of a session and of the dashboards around it, judged from the
// screens: texts readable in both themes and true to what the host asks, the tab named
// with the host's ID, the view keys working while the tab has the keyboard, a 1:1
// picture larger than the window reachable to its edges, and no light seams around the
// picture when its tab comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

using ScenarioViewTest = ScenarioTestBase;

constexpr const char* kUnattendedPassword = "tide-tables-82";
// The tab strip under the window's menu bar, and the height of the strip itself.
constexpr int kTopBands = 110;

std::string DigitsOf(const std::string& text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

using Pixels = std::vector<uint8_t>;

// Whether the `width` x `height` block at the bottom right of `shown`'s screen lies,
// pixel for pixel, at the bottom right of `area` on `viewer`'s screen.
bool CornerShown(const ScenarioMachine& viewer, const ScreenRect& area,
                 const ScenarioMachine& shown, int width, int height) {
    const Pixels big = viewer.ScreenPixels();
    const Pixels small = shown.ScreenPixels();
    if (big.empty() || small.empty())
        return false;
    for (int y = 0; y < height; ++y) {
        const size_t from =
            ((static_cast<size_t>(shown.ScreenHeight() - height + y)) * shown.ScreenWidth() +
             shown.ScreenWidth() - width) *
            4;
        const size_t at =
            ((static_cast<size_t>(area.y + area.height - height + y)) * viewer.ScreenWidth() +
             area.x + area.width - width) *
            4;
        if (std::memcmp(&big[at], &small[from], static_cast<size_t>(width) * 4) != 0)
            return false;
    }
    return true;
}

// The rows and columns of `area` (rows as y, columns as -x - 1) where more than half
// the pixels are light (every channel at least 0x70): over a dark host's picture and
// its black bars, a seam of what the window showed before.
std::vector<int> LightLines(const ScenarioMachine& machine, const ScreenRect& area) {
    const Pixels screen = machine.ScreenPixels();
    std::vector<int> lines;
    if (screen.empty())
        return lines;
    const auto light = [&](int x, int y) {
        const uint8_t* p = &screen[(static_cast<size_t>(y) * machine.ScreenWidth() + x) * 4];
        return std::min({p[0], p[1], p[2]}) >= 0x70;
    };
    for (int y = area.y; y < area.y + area.height; ++y) {
        int count = 0;
        for (int x = area.x; x < area.x + area.width; ++x)
            count += light(x, y);
        if (count * 2 > area.width)
            lines.push_back(y);
    }
    for (int x = area.x; x < area.x + area.width; ++x) {
        int count = 0;
        for (int y = area.y; y < area.y + area.height; ++y)
            count += light(x, y);
        if (count * 2 > area.height)
            lines.push_back(-x - 1);
    }
    return lines;
}

// How many pixels of `area` hold the light dashboard's background.
size_t DashboardPixels(const ScenarioMachine& machine, const ScreenRect& area) {
    const Pixels screen = machine.ScreenPixels();
    size_t count = 0;
    for (int y = area.y; y < area.y + area.height && !screen.empty(); ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uint8_t* p = &screen[(static_cast<size_t>(y) * machine.ScreenWidth() + x) * 4];
            count += p[0] == 0xF4 && p[1] == 0xF8 && p[2] == 0xF6;
        }
    }
    return count;
}

TEST_F(ScenarioViewTest, ASessionTabIsNamedReadableAndReachableToItsEdges) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    // A in the light theme, B in the dark one.
    ASSERT_TRUE(machineA.SetDefault("UiTheme", "0"));
    ASSERT_TRUE(machineB.SetDefault("UiTheme", "1"));
    ASSERT_NO_FATAL_FAILURE(scenario.Start(machineA, a));
    ASSERT_NO_FATAL_FAILURE(scenario.Start(machineB, b));

    // B, dark: what is typed into the dial field can be read, and so can its
    // placeholder, by which the field is found.
    const ScreenRect contentB = ContentOf(machineB, b.window);
    const auto fieldB = WaitForWord(machineB, "9-digit", contentB);
    ASSERT_TRUE(fieldB.has_value()) << "B's dial field cannot be found:\n"
                                    << machineB.ReadText(contentB);
    ASSERT_TRUE(machineB.Click(fieldB->x, fieldB->y));
    ASSERT_TRUE(machineB.Type(a.deviceId));
    // The field alone, from its left edge (the placeholder's first word starts there).
    const ScreenRect fieldArea{fieldB->x - 60, fieldB->y - 16, 300, 32};
    const std::string typed = PollUntil(
        [&] { return DigitsOf(machineB.ReadText(fieldArea)); },
        [&](const std::string& digits) { return digits.find(a.deviceId) != std::string::npos; },
        10s);
    EXPECT_NE(typed.find(a.deviceId), std::string::npos) << "read in B's dial field: " << typed;
    machineA.SaveScreenshot("dashboard-light");
    machineB.SaveScreenshot("dashboard-dark");

    // B's Settings say what a caller needs without a password: the access code.
    ASSERT_TRUE(ClickWord(machineB, "Settings", MenuColumnOf(machineB, b.window)));
    const std::string settings = WaitForText(machineB, "access code", contentB);
    EXPECT_NE(settings.find("access code"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("waits for someone"), std::string::npos) << settings;
    ASSERT_TRUE(ClickWord(machineB, "Dashboard", MenuColumnOf(machineB, b.window)));
    ASSERT_NO_FATAL_FAILURE(SetUnattendedPassword(machineB, b, kUnattendedPassword));

    // A, its window filling its screen, dials B; the password window asks for what the
    // person may hold.
    ASSERT_NO_FATAL_FAILURE(FillScreenWith(machineA, a));
    const ScreenRect contentA = ContentOf(machineA, a.window);
    const auto fieldA = WaitForWord(machineA, "9-digit", contentA);
    ASSERT_TRUE(fieldA.has_value());
    ASSERT_TRUE(machineA.Click(fieldA->x, fieldA->y));
    ASSERT_TRUE(machineA.Type(b.deviceId));
    ASSERT_TRUE(machineA.PressKey("Tab"));
    ASSERT_TRUE(machineA.PressKey("Return"));
    const std::string prompt =
        machineA.WaitForWindowTitled("Velmor Remote - password required", 60s);
    ASSERT_FALSE(prompt.empty());
    const ScreenRect promptArea = machineA.WindowRect(prompt);
    const std::string asked = WaitForText(machineA, "unattended", promptArea);
    EXPECT_NE(asked.find("access code or unattended"), std::string::npos) << asked;
    machineA.SaveScreenshot("password-asked");
    ASSERT_TRUE(machineA.Type(kUnattendedPassword));
    ASSERT_TRUE(machineA.PressKey("Return"));
    ASSERT_NE(machineA.WaitForLog("Opening the session tab", 90s).find("Opening the session tab"),
              std::string::npos);

    // The tab names B by its ID.
    ScreenRect windowA = machineA.WindowRect(a.window);
    const ScreenRect strip{windowA.x, windowA.y, windowA.width - 300, kTopBands};
    const std::string tabText = PollUntil(
        [&] { return DigitsOf(machineA.ReadText(strip)); },
        [&](const std::string& digits) { return digits.find(b.deviceId) != std::string::npos; },
        20s);
    EXPECT_NE(tabText.find(b.deviceId), std::string::npos) << "A's tab strip reads " << tabText;

    // With the tab's canvas holding the keyboard (a click on B's bare desktop, right of
    // B's window), Ctrl+Alt+1 shows B at 1:1.
    ASSERT_TRUE(
        machineA.Click(windowA.x + windowA.width / 2 + 560, windowA.y + windowA.height - 4));
    ASSERT_TRUE(machineA.PressKey("ctrl+alt+1"));
    EXPECT_TRUE(WaitForScreenOn(machineA, machineB, 60s).has_value())
        << "Ctrl+Alt+1 did not show B's screen pixel for pixel";
    machineA.SaveScreenshot("session-tab");

    // A's window smaller than B's screen: at 1:1 the pointer resting in the window's
    // bottom right corner brings B's bottom right corner into view. B's window sits in
    // that corner, so the corner has something to show.
    ASSERT_TRUE(machineB.PlaceWindow(b.window, {1280 - 760, 800 - 540, 760, 540}));
    ASSERT_TRUE(machineA.PlaceWindow(a.window, {0, 0, 1001, 700}));
    windowA = PollUntil([&] { return machineA.WindowRect(a.window); },
                        [](const ScreenRect& r) { return r.width == 1001; }, 10s);
    ASSERT_EQ(windowA.width, 1001);
    ASSERT_TRUE(machineA
                    .Run("xdotool mousemove " + std::to_string(windowA.width - 3) + " " +
                             std::to_string(windowA.y + windowA.height - 3),
                         10s)
                    .empty());
    const bool corner =
        PollUntil([&] { return CornerShown(machineA, windowA, machineB, 300, 200); },
                  [](bool shown) { return shown; }, 30s);
    machineA.SaveScreenshot("one-to-one-at-edge");
    EXPECT_TRUE(corner) << "B's bottom right corner never showed at 1:1";

    // Fit, then the dashboard and back, from the keyboard (the tab strip's free space
    // takes the focus; Tab walks the session's tab, then "+"): the picture, drawn over
    // what the light dashboard left in the window, shows no light seam at its edges.
    ASSERT_TRUE(machineA.PressKey("ctrl+alt+2"));
    const auto stripTheme =
        WaitForWord(machineA, "Light", {windowA.x, windowA.y, windowA.width, kTopBands});
    ASSERT_TRUE(stripTheme.has_value()) << "A shows no tab strip";
    // Free space of the strip, between "+" and the Session button (a pointer already
    // there would not move, which the click's move waits for: each click is elsewhere).
    int freeSpace = windowA.x + windowA.width - 272;
    const auto focusStrip = [&] { return machineA.Click(freeSpace++, stripTheme->y); };
    ASSERT_TRUE(focusStrip());
    for (const char* key : {"Tab", "Tab", "Return"})
        ASSERT_TRUE(machineA.PressKey(key));
    ASSERT_TRUE(WaitForWord(machineA, "Quick", ContentOf(machineA, a.window)).has_value())
        << "A's dashboard did not come back";
    ASSERT_TRUE(focusStrip());
    for (const char* key : {"Tab", "Return"})
        ASSERT_TRUE(machineA.PressKey(key));
    const ScreenRect pictureBand{windowA.x, windowA.y + kTopBands, windowA.width,
                                 windowA.height - kTopBands};
    const auto seams = [&] { return LightLines(machineA, pictureBand); };
    // The dashboard's off-white goes as the tab's picture is painted over it.
    PollUntil([&] { return DashboardPixels(machineA, pictureBand); },
              [](size_t left) { return left < 100; }, 20s);
    const std::vector<int> found = seams();
    machineA.SaveScreenshot("tab-back");
    EXPECT_TRUE(found.empty()) << found.size() << " light lines, the first at " << found.front();

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kUnattendedPassword);
    }
}

}  // namespace
}  // namespace velmor::test
