// The host's clipboard reaches its viewers whatever one of them types.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/e2e/text_window_on_b.h"

namespace velmor::test {
namespace {

using ScenarioClipboardTest = ScenarioTestBase;

constexpr const char* kClipboardPassword = "harbour-kite-63";
constexpr const char* kImageArrived = "[CLIPBOARD] Applied remote image";
// X's key code for Escape.
constexpr int kEscapeKeycode = 9;

// A PNG of about 160 KB: noise compresses little.
std::filesystem::path WriteNoisyPng(const std::filesystem::path& folder) {
    QImage image(230, 230, QImage::Format_RGB32);
    uint32_t state = 2463534242u;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            image.setPixel(x, y, 0xFF000000u | (state & 0xFFFFFF));
        }
    }
    const std::filesystem::path path = folder / "copied.png";
    return image.save(QString::fromStdString(path.string()), "PNG") ? path
                                                                    : std::filesystem::path();
}

size_t EscapePresses(const std::vector<KeyEventOnB>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
        return e.press && e.keycode == kEscapeKeycode;
    }));
}

size_t EscapeRepeats(const std::vector<KeyEventOnB>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
        return e.press && e.autoRepeat && e.keycode == kEscapeKeycode;
    }));
}

// A and C view B. C rests on Escape in its picture of B's text window, so its auto-repeat
// reaches B; a picture copied on B meanwhile reaches both A and C before C lets go.
TEST_F(ScenarioClipboardTest, ACopyOnBReachesEveryViewerWhileAnotherHoldsAKey) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    ScenarioMachine& machineC = scenario.AddMachine("C", 1600, 1000);
    ASSERT_EQ(machineC.NotStarted(), "");
    StartedMachine a, b, c;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kClipboardPassword));
    // B's user takes note of the password's message, which holds the window until then.
    ASSERT_TRUE(ClickWord(machineB, "OK", WholeScreenOf(machineB)));
    ASSERT_NO_FATAL_FAILURE(scenario.Start(machineC, c));
    ASSERT_NO_FATAL_FAILURE(FillScreenWith(machineC, c));
    ASSERT_NO_FATAL_FAILURE(DialWithPassword(machineC, c, b.deviceId, kClipboardPassword));
    ASSERT_TRUE(Contains(machineC.WaitForLog("Opening the session tab", kHangLimit),
                         "Opening the session tab"))
        << "B never accepted C";

    const TextWindowOnB textWindow(machineB);
    ASSERT_TRUE(textWindow.Started());
    const auto field = WaitForWord(machineB, "Type", TextWindowOnB::kArea);
    ASSERT_TRUE(field.has_value()) << "B shows no text window";
    ASSERT_NO_FATAL_FAILURE(ShowTabOneToOne(machineC, c));
    const std::optional<ScreenPoint> bOnC = WaitForScreenOn(machineC, machineB, kHangLimit);
    ASSERT_TRUE(bOnC.has_value()) << "C's tab never held B's screen at 1:1";
    ASSERT_TRUE(machineC.Click(bOnC->x + field->x, bOnC->y + field->y));

    const std::filesystem::path png = WriteNoisyPng(machineB.Home());
    ASSERT_FALSE(png.empty());
    // Down until every wait below is over: the copy must arrive while the key is still down.
    ASSERT_TRUE(machineC.KeyDown("Escape"));
    const std::vector<KeyEventOnB> repeating = textWindow.WaitForKeysAfter(
        0, [](const std::vector<KeyEventOnB>& events) { return EscapeRepeats(events) >= 3; });
    EXPECT_GE(EscapeRepeats(repeating), 3u) << "C's held Escape does not repeat on B";

    machineB.Run("xclip -selection clipboard -t image/png -i " + ShellQuoted(png.string()) +
                     " >/dev/null 2>&1",
                 kHangLimit);
    for (const ScenarioMachine* viewer : {&machineA, &machineC}) {
        EXPECT_TRUE(Contains(viewer->WaitForLog(kImageArrived, kHangLimit), kImageArrived))
            << viewer->Name() << " never got the picture copied on B";
    }
    // Still held: Escape goes on repeating on B.
    const size_t pressesOnArrival = EscapePresses(textWindow.Keys());
    const std::vector<KeyEventOnB> after =
        textWindow.WaitForKeysAfter(0, [&](const std::vector<KeyEventOnB>& events) {
            return EscapePresses(events) > pressesOnArrival;
        });
    EXPECT_GT(EscapePresses(after), pressesOnArrival)
        << "C's Escape no longer repeated when the picture arrived";
    machineB.SaveScreenshot("clipboard-while-key-held");
    EXPECT_TRUE(machineC.KeyUp("Escape"));
    for (ScenarioMachine* machine : {&machineA, &machineB, &machineC}) {
        EXPECT_EQ(machine->Terminate(kHangLimit), 0) << machine->Name();
    }
}

}  // namespace
}  // namespace velmor::test
