/*
 * Steps for two-machine scenarios, built on ScenarioMachine: screen areas of the application
 * window, the identity lines and their copy buttons, dialling another machine with a password,
 * setting the unattended password, keyboard walks through the Session menu, finding one machine's
 * whole screen pixel for pixel inside another's, and quitting with a check that a secret never
 * reached any log. Words are found with the text recogniser, clicked or typed at with real X
 * input, and the outcome is confirmed through the application's log or the window count. Steps
 * that assert return void, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop on their
 * failures. StartBothAndDialB fixes the order: both start, B gets its password, A fills its screen
 * and dials B.
 */
#include "tests/e2e/scenario/scenario_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>

#include "tests/app/running_app.h"
#include "tests/support/wait_until.h"

namespace velmor::test {

using namespace std::chrono_literals;

// The window minus the menu column on its left: a window at x=100, 1000 wide, gives content from
// x=100+kMenuColumnWidth, 1000-kMenuColumnWidth wide. The window's place is asked of X on each
// call, so a moved window is followed.
ScreenRect ContentOf(const ScenarioMachine& machine, const std::string& window) {
    const ScreenRect r = machine.WindowRect(window);
    return {r.x + kMenuColumnWidth, r.y, r.width - kMenuColumnWidth, r.height};
}

// The strip kMenuColumnWidth wide on the window's left, full height, where menu entries such as
// Settings are looked for.
ScreenRect MenuColumnOf(const ScenarioMachine& machine, const std::string& window) {
    const ScreenRect r = machine.WindowRect(window);
    return {r.x, r.y, kMenuColumnWidth, r.height};
}

// The whole screen from its origin, for words not tied to one window, such as the password form's
// REPEAT.
ScreenRect WholeScreenOf(const ScenarioMachine& machine) {
    return {0, 0, machine.ScreenWidth(), machine.ScreenHeight()};
}

namespace {

// A line of the identity block: `fromBottom` above the window's bottom edge, as tall as
// its large digits.
ScreenRect IdentityLine(const ScenarioMachine& machine, const std::string& window, int fromBottom) {
    // Fixed offsets: 16 px in from the left, 208 wide, 26 tall. With fromBottom 150 and the
    // window's bottom at y=700, the line spans y=550 to 576.
    const ScreenRect r = machine.WindowRect(window);
    return {r.x + 16, r.y + r.height - fromBottom, 208, 26};
}

// Keeps only 0 to 9, so "123 456 789" becomes "123456789" and a copied value is judged by its
// digit count whatever blanks or grouping it carries.
std::string DigitsOf(const std::string& text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

// Clicks the copy button centred `fromBottom` above the window's bottom edge, 213 pixels
// right of its left, and waits for `length` digits on the clipboard.
std::string CopyFromWindow(const ScenarioMachine& machine, const std::string& window,
                           int fromBottom, size_t length) {
    const ScreenRect r = machine.WindowRect(window);
    // A failed click returns empty at once, without waiting on the clipboard.
    if (!machine.Click(r.x + 213, r.y + r.height - fromBottom)) {
        return {};
    }
    // Reads the clipboard until it holds exactly `length` digits; the count is checked again
    // below, so a wait that ends at kHangLimit without a match gives an empty string, never a
    // partial number.
    const std::string copied = PollUntil(
        [&] { return machine.Clipboard(); },
        [&](const std::string& text) { return DigitsOf(text).size() == length; }, kHangLimit);
    return DigitsOf(copied).size() == length ? DigitsOf(copied) : std::string();
}

}  // namespace

ScreenRect IdLineOf(const ScenarioMachine& machine, const std::string& window) {
    return IdentityLine(machine, window, 150);
}

ScreenRect AccessCodeLineOf(const ScenarioMachine& machine, const std::string& window) {
    return IdentityLine(machine, window, 90);
}

std::string CopyIdFromWindow(const ScenarioMachine& machine, const std::string& window) {
    // A device ID has 9 digits, the count the dial field's "9-digit" placeholder names.
    return CopyFromWindow(machine, window, 163, 9);
}

std::string CopyAccessCodeFromWindow(const ScenarioMachine& machine, const std::string& window) {
    // An access code has 6 digits.
    return CopyFromWindow(machine, window, 103, 6);
}

std::optional<ScreenPoint> WaitForWord(const ScenarioMachine& machine, const std::string& word,
                                       const ScreenRect& area, std::chrono::seconds limit) {
    std::optional<ScreenPoint> at;
    // Each attempt stores its find in `at` as it is tested, every 300 ms, so the point returned is
    // the last attempt's, nullopt when the word never showed within the limit.
    WaitUntil([&] { return (at = machine.FindWord(word, area)).has_value(); }, limit, 300ms);
    return at;
}

bool ClickWord(const ScenarioMachine& machine, const std::string& word, const ScreenRect& area) {
    const auto at = WaitForWord(machine, word, area);
    // The short circuit keeps a missing word from being dereferenced; false when the word never
    // appears or the click fails.
    return at && machine.Click(at->x, at->y);
}

std::string WaitForText(const ScenarioMachine& machine, const std::string& text,
                        const ScreenRect& area, std::chrono::seconds limit) {
    std::string read;
    // The last read is returned whether or not it holds `text`, so callers must search it
    // themselves and can show what the screen did hold.
    WaitUntil(
        [&] {
            read = machine.ReadText(area);
            return read.find(text) != std::string::npos;
        },
        limit, 300ms);
    return read;
}

void SetUnattendedPassword(ScenarioMachine& machine, const StartedMachine& started,
                           const std::string& password) {
    // A click a busy window takes before it can switch pages is lost: Settings is clicked
    // again until its page shows.
    const ScreenRect menu = MenuColumnOf(machine, started.window);
    const ScreenRect content = ContentOf(machine, started.window);
    std::optional<ScreenPoint> unattended;
    // Once a second, "unattended" is looked for first, so no further click on Settings is given
    // once its page shows.
    WaitUntil(
        [&] {
            if ((unattended = machine.FindWord("unattended", content)))
                return true;
            if (const auto settings = machine.FindWord("Settings", menu))
                machine.Click(settings->x, settings->y);
            return false;
        },
        kHangLimit, 1s);
    ASSERT_TRUE(unattended && machine.Click(unattended->x, unattended->y));
    // The form takes the password twice.
    ASSERT_TRUE(WaitForWord(machine, "REPEAT", WholeScreenOf(machine)).has_value());
    ASSERT_TRUE(machine.Type(password));
    // Tab moves from the first password field to the repeat field; Return submits both.
    ASSERT_TRUE(machine.PressKey("Tab"));
    ASSERT_TRUE(machine.Type(password));
    ASSERT_TRUE(machine.PressKey("Return"));
    // Success is judged by the log line, not by the screen.
    EXPECT_NE(machine.WaitForLog("Unattended password", kHangLimit).find("Unattended password"),
              std::string::npos);
}

void Dial(ScenarioMachine& machine, const StartedMachine& started, const std::string& deviceId) {
    // The empty dial field is found by its placeholder. The recogniser cannot read the
    // Connect button's dark label on its green, so Connect is reached the keyboard's
    // way: the next stop after the field, pressed with Return.
    const ScreenRect content = ContentOf(machine, started.window);
    const auto field = WaitForWord(machine, "9-digit", content);
    ASSERT_TRUE(field.has_value()) << machine.Name() << " shows no dial field:\n"
                                   << machine.ReadText(content);
    ASSERT_TRUE(machine.Click(field->x, field->y));
    ASSERT_TRUE(machine.Type(deviceId));
    ASSERT_TRUE(machine.PressKey("Tab"));
    ASSERT_TRUE(machine.PressKey("Return"));
}

void AnswerPasswordWindow(const ScenarioMachine& machine, const std::string& secret) {
    const std::string window =
        machine.WaitForWindowTitled("Velmor Remote - password required", kHangLimit);
    ASSERT_FALSE(window.empty()) << machine.Name() << " was never asked for the password";
    machine.SaveScreenshot("password-asked");
    ASSERT_TRUE(machine.WaitForKeyboardIn(window, kHangLimit))
        << machine.Name() << "'s password window never got the keyboard";
    ASSERT_TRUE(machine.Type(secret));
    ASSERT_TRUE(machine.PressKey("Return"));
}

void DialWithPassword(ScenarioMachine& machine, const StartedMachine& started,
                      const std::string& deviceId, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(Dial(machine, started, deviceId));
    ASSERT_NO_FATAL_FAILURE(AnswerPasswordWindow(machine, password));
}

void DialAgainWithPassword(ScenarioMachine& machine, const StartedMachine& started,
                           const std::string& password) {
    // The dial field, under its caption, still holds the last ID dialled.
    const auto caption = WaitForWord(machine, "ENTER", ContentOf(machine, started.window));
    ASSERT_TRUE(caption.has_value()) << machine.Name() << "'s dashboard did not come back";
    // The field lies 29 px below the middle of its caption "ENTER"; Return on it dials the ID it
    // still holds, with nothing typed.
    ASSERT_TRUE(machine.Click(caption->x, caption->y + 29));
    ASSERT_TRUE(machine.PressKey("Return"));
    ASSERT_NO_FATAL_FAILURE(AnswerPasswordWindow(machine, password));
}

void DialBAgainOnceItLetTheSessionGo(TwoMachineScenario& scenario, const StartedMachine& a,
                                     const std::string& password) {
    ScenarioMachine& machineA = scenario.a;
    // A closes its tab and dials again only after B logs its teardown, so the second dial meets a
    // B that has let the first session go.
    ASSERT_TRUE(Contains(scenario.b.WaitForLog("session teardown complete", kHangLimit),
                         "session teardown complete"));
    ASSERT_NO_FATAL_FAILURE(CloseFirstTab(machineA, a));
    ASSERT_NO_FATAL_FAILURE(DialAgainWithPassword(machineA, a, password));
    // The log still holds the first session's line, so a second acceptance shows as a count of 2,
    // which WaitForLog waits for with times 2.
    ASSERT_EQ(CountOf(machineA.WaitForLog("Opening the session tab", kHangLimit, 2),
                      "Opening the session tab"),
              2u)
        << "B never accepted A again";
}

void CloseFirstTab(ScenarioMachine& machine, const StartedMachine& started) {
    const ScreenRect window = machine.WindowRect(started.window);
    // The tab strip is looked for in the window's top 80 px; "Light" gives the row's y.
    const auto theme = WaitForWord(machine, "Light", {window.x, window.y, window.width, 80});
    ASSERT_TRUE(theme.has_value()) << machine.Name() << " shows no tab strip";
    // A click in the middle of the strip's row and then Tab puts the keyboard on the first tab,
    // which Delete closes; the screenshot records where focus landed.
    ASSERT_TRUE(machine.Click(window.x + window.width / 2, theme->y));
    ASSERT_TRUE(machine.PressKey("Tab"));
    machine.SaveScreenshot("tab-focused");
    ASSERT_TRUE(machine.PressKey("Delete"));
}

void StartBothAndDialB(TwoMachineScenario& scenario, StartedMachine& a, StartedMachine& b,
                       const std::string& password) {
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    ASSERT_NO_FATAL_FAILURE(scenario.StartTogether({{machineA, a}, {machineB, b}}));
    ASSERT_NO_FATAL_FAILURE(SetUnattendedPassword(machineB, b, password));
    machineB.SaveScreenshot("2-password-set");
    // A's window is made to fill its screen before it dials B.
    ASSERT_NO_FATAL_FAILURE(FillScreenWith(machineA, a));
    ASSERT_NO_FATAL_FAILURE(DialWithPassword(machineA, a, b.deviceId, password));
    ASSERT_NE(
        machineA.WaitForLog("Opening the session tab", kHangLimit).find("Opening the session tab"),
        std::string::npos)
        << "B never accepted A";
}

void FillScreenWith(ScenarioMachine& machine, const StartedMachine& started) {
    const ScreenRect whole = WholeScreenOf(machine);
    ASSERT_TRUE(machine.PlaceWindow(started.window, whole));
    // Only the size is waited for and checked; the window's position is not compared.
    const ScreenRect placed = PollUntil(
        [&] { return machine.WindowRect(started.window); },
        [&](const ScreenRect& r) { return r.width == whole.width && r.height == whole.height; },
        kHangLimit);
    ASSERT_EQ(placed.width, whole.width);
    ASSERT_EQ(placed.height, whole.height);
}

void ChooseSessionMenuEntry(ScenarioMachine& machine, const StartedMachine& started, int submenu,
                            int entry) {
    // The "Session" button's small label is beyond the recogniser; it sits on the tab
    // strip's row, 168 to 264 pixels from the window's right edge, like the theme
    // button ("Light") further right, which it reads.
    const ScreenRect window = machine.WindowRect(started.window);
    const auto theme = WaitForWord(machine, "Light", {window.x, window.y, window.width, 80});
    ASSERT_TRUE(theme.has_value()) << machine.Name() << " shows no tab strip";
    // Keys reach a menu once its window is up; each menu is a window of its own.
    const size_t windows = machine.VisibleWindowCount();
    // 216 px from the right edge is the middle of the Session button's span, (168 + 264) / 2.
    ASSERT_TRUE(machine.Click(window.x + window.width - 216, theme->y));
    ASSERT_TRUE(
        WaitUntil([&] { return machine.VisibleWindowCount() > windows; }, kHangLimit, 100ms))
        << machine.Name() << ": the Session menu never opened";
    // The menu opens with nothing chosen; the first Down reaches View.
    for (int i = 0; i <= submenu; ++i) {
        ASSERT_TRUE(machine.PressKey("Down"));
    }
    ASSERT_TRUE(machine.PressKey("Right"));
    ASSERT_TRUE(
        WaitUntil([&] { return machine.VisibleWindowCount() > windows + 1; }, kHangLimit, 100ms))
        << machine.Name() << ": the submenu never opened";
    // The submenu opens with its first entry chosen, so entry 0 presses no Down and entry 2
    // presses two.
    for (int i = 0; i < entry; ++i) {
        ASSERT_TRUE(machine.PressKey("Down"));
    }
    machine.SaveScreenshot("session-menu-" + std::to_string(submenu) + "-" + std::to_string(entry));
    ASSERT_TRUE(machine.PressKey("Return"));
}

void ShowTabOneToOne(ScenarioMachine& machine, const StartedMachine& started) {
    // View's first entry is 1:1.
    ChooseSessionMenuEntry(machine, started, 0, 0);
}

namespace {

using Pixels = std::vector<uint8_t>;

const uint8_t* PixelAt(const Pixels& screen, int width, int x, int y) {
    // BGRA rows, 4 bytes a pixel, `width` pixels a row: with width 1024, pixel (2, 1) starts at
    // byte (1*1024 + 2) * 4 = 4104. The caller keeps x and y inside the picture.
    return &screen[(static_cast<size_t>(y) * width + x) * 4];
}

// The row with the most changes from pixel to pixel: it matches in few places, where a
// plain row (a black border) would match all over a screen.
int MostVariedRow(const Pixels& screen, int width, int height) {
    int best = 0;
    // Starting at -1 lets even a row without a single change be chosen; only a strictly higher
    // count replaces the best, so the topmost row wins ties.
    int bestChanges = -1;
    for (int y = 0; y < height; ++y) {
        int changes = 0;
        for (int x = 1; x < width; ++x) {
            changes +=
                std::memcmp(PixelAt(screen, width, x, y), PixelAt(screen, width, x - 1, y), 4) != 0;
        }
        if (changes > bestChanges) {
            best = y;
            bestChanges = changes;
        }
    }
    return best;
}

bool WholeScreenAt(const Pixels& big, int bigWidth, const Pixels& small, int width, int height,
                   int left, int top) {
    for (int y = 0; y < height; ++y) {
        if (std::memcmp(PixelAt(big, bigWidth, left, top + y), PixelAt(small, width, 0, y),
                        static_cast<size_t>(width) * 4) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ScreenPoint> FindScreenOn(const ScenarioMachine& viewer,
                                        const ScenarioMachine& shown) {
    const int bigWidth = viewer.ScreenWidth();
    const int bigHeight = viewer.ScreenHeight();
    const int width = shown.ScreenWidth();
    const int height = shown.ScreenHeight();
    const Pixels small = shown.ScreenPixels();
    const Pixels big = viewer.ScreenPixels();
    // A shown screen larger than the viewer's, or either screen unreadable, cannot be found.
    if (small.empty() || big.empty() || width > bigWidth || height > bigHeight) {
        return std::nullopt;
    }
    // The most varied row is compared first at each offset as a cheap filter; the whole screen is
    // compared only where that row matches.
    const int key = MostVariedRow(small, width, height);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Offsets are tried top to bottom, left to right, and the first full match is returned, so
    // with repeats the topmost, then leftmost, wins.
    for (int top = 0; top + height <= bigHeight; ++top) {
        for (int left = 0; left + width <= bigWidth; ++left) {
            if (std::memcmp(PixelAt(big, bigWidth, left, top + key), PixelAt(small, width, 0, key),
                            rowBytes) == 0 &&
                WholeScreenAt(big, bigWidth, small, width, height, left, top)) {
                return ScreenPoint{left, top};
            }
        }
    }
    return std::nullopt;
}

std::optional<ScreenPoint> WaitForScreenOn(const ScenarioMachine& viewer,
                                           const ScenarioMachine& shown,
                                           std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // One try comes before any sleep; then one every 500 ms while the deadline has not passed, so
    // the last try can come up to 500 ms after it.
    std::optional<ScreenPoint> found = FindScreenOn(viewer, shown);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        found = FindScreenOn(viewer, shown);
    }
    return found;
}

void QuitKeepingTheSecret(ScenarioMachine& machine, const std::string& secret) {
    // Only a clean exit with status 0 passes; -1 for a signal or nullopt for a process still
    // running both fail.
    EXPECT_EQ(machine.Terminate(kHangLimit), 0) << machine.Name();
    // Every log file is searched, after the application has ended, so the secret may appear in
    // none of them.
    EXPECT_EQ(machine.AllLogs().find(secret), std::string::npos) << machine.Name();
}

}  // namespace velmor::test
