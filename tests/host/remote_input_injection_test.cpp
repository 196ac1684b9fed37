#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// After gtest: X headers define names gtest declares.
#include <X11/keysym.h>

#include "base/logger.h"
#include "host/remote_actions.h"
#include "host/remote_input_injection.h"
#include "platform/captured_display.h"
#include "platform/clock.h"
#include "platform/guarded_screen_areas.h"
#include "platform/memory/input_injector_memory.h"
#include "tests/host/input_packets.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"

namespace velmor {
namespace {

using test::Packet;

using platform::PointerButton;
using platform::RecordingInputInjector;
using Kind = RecordingInputInjector::Kind;

constexpr uint64_t kViewer = 7;

// The wire position of a desktop pixel (x, y) on a 1280 x 800 desktop.
uint64_t PointerAt(int x, int y) {
    return (static_cast<uint64_t>(y * 65536 / 800) << 16) | static_cast<uint64_t>(x * 65536 / 1280);
}

// The wire position of the middle of that pixel, as a viewer names a pixel.
uint64_t MiddleOf(int x, int y) {
    return (static_cast<uint64_t>((2 * y + 1) * 65536 / 1600) << 16) |
           static_cast<uint64_t>((2 * x + 1) * 65536 / 2560);
}

class RemoteInputInjectionTest : public ::testing::Test {
  protected:
    // First, so the log is captured before anything logs.
    test::LogCapture log_;
    void SetUp() override { input_.PrimePermission(); }

    bool Act(uint64_t action) { return RunRemoteAction(action, input_, actionClipboard_); }

    std::vector<RecordingInputInjector::Event> Events(Kind kind) const {
        std::vector<RecordingInputInjector::Event> out;
        for (const auto& event : injector_.Events()) {
            if (event.kind == kind) {
                out.push_back(event);
            }
        }
        return out;
    }

    RemotePointer pointer_;
    RecordingInputInjector injector_;
    prompts::GuardedScreenAreas guarded_;
    test::RecordingActivity activity_;
    RemoteInputInjection input_{injector_, guarded_, activity_.journal};
    ActionClipboard actionClipboard_;
    platform::ManualClock clock_;
    platform::ScopedClockOverride clockOverride_{clock_};
};

// The viewer sees the captured monitor only: a point a quarter across its picture is a
// quarter across that monitor, not a quarter across the whole desktop.
TEST_F(RemoteInputInjectionTest, SpreadsPositionsOverTheCapturedMonitorAndPublishesThem) {
    // A desktop of two monitors side by side; the captured one on the right.
    RecordingInputInjector injector{{{0, 0, 1280, 800}, {640, 0, 640, 800}}};
    RemoteInputInjection input{injector, guarded_, activity_.journal};
    input.PrimePermission();
    input.Inject(Packet(0x200, 0, (uint64_t{0x8000} << 16) | 0x4000), kViewer, pointer_);
    input.Inject(Packet(0x200, 0, (uint64_t{0xFFFF} << 16) | 0xFFFF), kViewer, pointer_);
    const auto moves = injector.Events();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].x, 640 + 160);
    EXPECT_EQ(moves[0].y, 400);
    EXPECT_EQ(moves[1].x, 1279);
    EXPECT_EQ(moves[1].y, 799);
    // Relative to the captured monitor's origin.
    EXPECT_EQ(pointer_.x.load(), 1279 - 640);
    EXPECT_EQ(pointer_.y.load(), 799);
    EXPECT_EQ(pointer_.lastInjectMs.load(), clock_.NowNs() / 1'000'000);
}

// A very large display is captured smaller: a viewer's position still lands on the
// matching point of the full-size screen, and the published position is the capture's.
TEST_F(RemoteInputInjectionTest, PositionsOnALargeDisplayLandOnTheFullSizeScreen) {
    RecordingInputInjector injector{{{0, 0, 3840, 2400}, {0, 0, 3840, 2400}}};
    RemoteInputInjection input{injector, guarded_, activity_.journal};
    input.PrimePermission();
    // The point (2400, 1620) of the 3072 x 1920 capture, exact on the wire.
    const uint64_t wire = (uint64_t{1620 * 65536 / 1920} << 16) | uint64_t{2400 * 65536 / 3072};
    input.Inject(Packet(0x200, 0, wire), kViewer, pointer_);
    ASSERT_EQ(injector.Events().size(), 1u);
    EXPECT_EQ(injector.Events()[0].x, 3000);
    EXPECT_EQ(injector.Events()[0].y, 2025);
    EXPECT_EQ(pointer_.x.load(), 2400);
    EXPECT_EQ(pointer_.y.load(), 1620);
}

// A move of one pixel is posted, as a paint program or a window's edge needs it; a
// move within the pixel last posted is not, unless a button is held (a drag).
TEST_F(RemoteInputInjectionTest, MovesArePostedFromOnePixelOn) {
    const uint64_t withinPixel = 1;  // one wire step: a fifty-first of a pixel here
    const struct {
        uint32_t msg;
        uint64_t at;
        bool movePosted;
    } steps[] = {
        {0x200, MiddleOf(100, 100), true},
        {0x200, MiddleOf(100, 100) + withinPixel, false},
        {0x200, MiddleOf(101, 100), true},
        {0x200, MiddleOf(101, 101), true},
        {0x200, MiddleOf(100, 100), true},
        {0x201, MiddleOf(100, 100), false},
        {0x200, MiddleOf(100, 100) + withinPixel, true},
        {0x202, MiddleOf(100, 100), false},
        {0x200, MiddleOf(100, 100), false},
    };
    size_t moves = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        input_.Inject(Packet(steps[i].msg, steps[i].msg == 0x201 ? 1 : 0, steps[i].at), kViewer,
                      pointer_);
        moves += steps[i].movePosted ? 1 : 0;
        EXPECT_EQ(Events(Kind::kMove).size(), moves) << "after step " << i;
    }
    EXPECT_EQ(Events(Kind::kMove)[1].x, 101);
    EXPECT_EQ(Events(Kind::kMove)[2].y, 101);
}

TEST_F(RemoteInputInjectionTest, ButtonsPressAndReleaseWhereTheyHappen) {
    input_.Inject(Packet(0x203, 0, PointerAt(200, 100)), kViewer, pointer_);
    input_.Inject(Packet(0x204, 2, PointerAt(300, 100)), kViewer, pointer_);
    input_.Inject(Packet(0x205, 0, PointerAt(300, 100)), kViewer, pointer_);
    input_.Inject(Packet(0x207, 16, PointerAt(400, 100)), kViewer, pointer_);
    input_.Inject(Packet(0x208, 0, PointerAt(400, 100)), kViewer, pointer_);
    const auto buttons = Events(Kind::kButton);
    ASSERT_EQ(buttons.size(), 6u);
    const struct {
        PointerButton button;
        bool down;
        int x;
    } expected[] = {{PointerButton::kLeft, true, 200},   {PointerButton::kLeft, false, 200},
                    {PointerButton::kRight, true, 300},  {PointerButton::kRight, false, 300},
                    {PointerButton::kMiddle, true, 400}, {PointerButton::kMiddle, false, 400}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(buttons[i].button, expected[i].button) << i;
        EXPECT_EQ(buttons[i].down, expected[i].down) << i;
        EXPECT_EQ(buttons[i].x, expected[i].x) << i;
        EXPECT_EQ(buttons[i].y, 100) << i;
    }
}

// A question to the person at this computer guards its area: a viewer's press there is
// dropped, its presses elsewhere and its moves over the question still go through.
TEST_F(RemoteInputInjectionTest, PressesOnAQuestionToTheLocalUserAreDropped) {
    const int question = 0;
    guarded_.Guard(&question, 400, 300, 200, 100);
    input_.Inject(Packet(0x201, 0, PointerAt(500, 350)), kViewer, pointer_);
    input_.Inject(Packet(0x204, 0, PointerAt(500, 350)), kViewer, pointer_);
    input_.Inject(Packet(0x200, 0, PointerAt(520, 360)), kViewer, pointer_);
    input_.Inject(Packet(0x201, 0, PointerAt(700, 350)), kViewer, pointer_);
    guarded_.Unguard(&question);
    EXPECT_TRUE(
        log_.WaitFor("[INPUT] A remote press on a question to the local user was dropped."));
    const auto buttons = Events(Kind::kButton);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(buttons[0].down);
    EXPECT_EQ(buttons[0].x, 700);
    const auto moves = Events(Kind::kMove);
    EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [](const auto& m) { return m.x == 520; }));
}

TEST_F(RemoteInputInjectionTest, WheelDeltasBecomeWholeLines) {
    const struct {
        uint32_t message;
        int16_t delta;
        platform::WheelAxis axis;
        int lines;  // 0: nothing scrolled
    } cases[] = {{0x20A, 60, platform::WheelAxis::kVertical, 1},
                 {0x20A, -60, platform::WheelAxis::kVertical, -1},
                 {0x20A, 240, platform::WheelAxis::kVertical, 2},
                 {0x20A, -360, platform::WheelAxis::kVertical, -3},
                 {0x20A, 0, platform::WheelAxis::kVertical, 0},
                 {0x20E, 120, platform::WheelAxis::kHorizontal, 1}};
    for (const auto& c : cases) {
        injector_.Clear();
        const uint64_t a = static_cast<uint64_t>(static_cast<uint16_t>(c.delta)) << 16;
        input_.Inject(Packet(c.message, a, PointerAt(10, 10)), kViewer, pointer_);
        const auto scrolls = Events(Kind::kScroll);
        if (c.lines == 0) {
            EXPECT_TRUE(scrolls.empty()) << c.delta;
            continue;
        }
        ASSERT_EQ(scrolls.size(), 1u) << c.delta;
        EXPECT_EQ(scrolls[0].lines, c.lines) << c.delta;
        EXPECT_EQ(scrolls[0].axis, c.axis) << c.delta;
    }
}

TEST_F(RemoteInputInjectionTest, KeysGoByTheirPlaceWithTheLowerCaseRetry) {
    common::Logger::SetLevel(common::LogLevel::kDebug);
    input_.Inject(Packet(0x100, 97), kViewer, pointer_);  // keypad 1, not the letter A
    input_.Inject(Packet(0x101, 97), kViewer, pointer_);
    input_.Inject(Packet(0x104, 108), kViewer, pointer_);  // no key of its own: the letter L
    input_.Inject(Packet(0x105, 108), kViewer, pointer_);
    input_.Inject(Packet(0x100, 226), kViewer, pointer_);  // the ISO key left of Z
    input_.Inject(Packet(0x100, 165), kViewer, pointer_);  // right Alt, AltGr on the host
    input_.Inject(Packet(0x100, 124), kViewer, pointer_);  // nothing
    const auto keys = Events(Kind::kKeyAt);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].place, "AC09");
    EXPECT_EQ(keys[2].place, "LSGT");
    EXPECT_EQ(keys[3].place, "RALT");
    const auto keypad = Events(Kind::kKeypadKeyAt);
    ASSERT_EQ(keypad.size(), 2u);
    EXPECT_EQ(keypad[0].place, "KP1");
    EXPECT_TRUE(keypad[0].down);
    EXPECT_FALSE(keypad[1].down);
    EXPECT_TRUE(log_.WaitFor("[INPUT] No key place for VK 0x7C - dropped."));
    common::Logger::SetLevel(common::LogLevel::kInfo);
}

// The keypad's digit codes type digits, Clear the keypad's 5 without Num Lock, whatever
// the host's Num Lock; a viewer's end lets go of a keypad key it held.
TEST_F(RemoteInputInjectionTest, KeypadCodesPressTheirKeypadKeyInTheNumLockStateTheyMean) {
    const struct {
        uint16_t key;
        const char* place;
        bool numLock;
    } cases[] = {{96, "KP0", true}, {105, "KP9", true}, {110, "KPDL", true}, {12, "KP5", false}};
    for (const auto& c : cases) {
        injector_.Clear();
        input_.Inject(Packet(0x100, c.key), kViewer, pointer_);
        input_.ReleaseHeld(kViewer);
        const auto events = injector_.Events();
        ASSERT_EQ(events.size(), 2u) << c.key;
        EXPECT_EQ(events[0].kind, Kind::kKeypadKeyAt) << c.key;
        EXPECT_EQ(events[0].place, c.place) << c.key;
        EXPECT_EQ(events[0].numLock, c.numLock) << c.key;
        EXPECT_TRUE(events[0].down) << c.key;
        EXPECT_EQ(events[1].kind, Kind::kReleaseAll) << c.key;
    }
}

// The locks follow the viewers and return once the last viewer is gone: each lock to what
// it was before, unless the host's person switched it since.
TEST_F(RemoteInputInjectionTest, LocksReturnWhenTheLastViewerLeaves) {
    using platform::KeyLocks;
    constexpr uint64_t kOther = 8;
    const auto locksNotice = [](uint64_t value) {
        return Packet(static_cast<uint32_t>(InputControlCode::KeyboardLocks), value);
    };
    injector_.SetDesktopLocks({.capsLock = false, .numLock = true});
    input_.Inject(locksNotice(kCapsLockOn | kNumLockOn), kViewer, pointer_);
    EXPECT_EQ(injector_.Locks(), (KeyLocks{.capsLock = true, .numLock = true}));
    // The same locks again change nothing.
    input_.Inject(locksNotice(kCapsLockOn | kNumLockOn), kOther, pointer_);
    EXPECT_EQ(Events(Kind::kLocks).size(), 1u);
    // A viewer is still here: one's end returns nothing.
    input_.ReleaseHeld(kOther);
    EXPECT_EQ(injector_.Locks(), (KeyLocks{.capsLock = true, .numLock = true}));
    // A lock key the other viewer presses is a change of its own.
    for (const uint16_t lockKey : {20, 144}) {
        input_.Inject(Packet(0x100, lockKey), kOther, pointer_);
        input_.Inject(Packet(0x101, lockKey), kOther, pointer_);
    }
    input_.ReleaseHeld(kViewer);
    EXPECT_EQ(injector_.Locks(), (KeyLocks{.capsLock = false, .numLock = false}));
    // The host's person switches Caps Lock on: it stays; Num Lock returns.
    injector_.SetDesktopLocks({.capsLock = true, .numLock = false});
    input_.ReleaseHeld(kOther);
    EXPECT_EQ(injector_.Locks(), (KeyLocks{.capsLock = true, .numLock = true}));
}

// A lock key pressed in the tab is the viewer's change, whichever way it switches the
// lock (X switches a lock off only as its key comes up): the end returns it.
TEST_F(RemoteInputInjectionTest, ALockKeyTheViewerPressedIsReturnedWhicheverWayItSwitched) {
    using platform::KeyLocks;
    const auto locksNotice = [](uint64_t value) {
        return Packet(static_cast<uint32_t>(InputControlCode::KeyboardLocks), value);
    };
    for (const KeyLocks before : {KeyLocks{}, KeyLocks{.capsLock = true, .numLock = true}}) {
        SCOPED_TRACE(before.capsLock ? "locks on before the session" : "locks off before");
        injector_.SetDesktopLocks(before);
        input_.Inject(locksNotice(before.capsLock ? kCapsLockOn | kNumLockOn : 0), kViewer,
                      pointer_);
        for (const uint16_t lockKey : {20, 144}) {
            input_.Inject(Packet(0x100, lockKey), kViewer, pointer_);
            input_.Inject(Packet(0x101, lockKey), kViewer, pointer_);
        }
        EXPECT_EQ(injector_.Locks(), (KeyLocks{!before.capsLock, !before.numLock}));
        input_.ReleaseHeld(kViewer);
        EXPECT_EQ(injector_.Locks(), before);
    }
}

// Each viewer's keys type under its own locks: a viewer whose key follows another's
// brings the desktop's locks to its own first; its further keys change nothing.
TEST_F(RemoteInputInjectionTest, EachViewersKeysTypeUnderItsOwnLocks) {
    using platform::KeyLocks;
    constexpr uint64_t kOther = 8;
    const auto locksNotice = [](uint64_t value) {
        return Packet(static_cast<uint32_t>(InputControlCode::KeyboardLocks), value);
    };
    input_.Inject(locksNotice(0), kViewer, pointer_);
    input_.Inject(locksNotice(kCapsLockOn), kOther, pointer_);
    injector_.Clear();
    const auto tap = [&](uint64_t viewer, uint16_t key) {
        input_.Inject(Packet(0x100, key), viewer, pointer_);
        input_.Inject(Packet(0x101, key), viewer, pointer_);
    };
    tap(kViewer, 'A');
    tap(kViewer, 'B');
    tap(kOther, 'C');
    const auto events = injector_.Events();
    std::vector<std::string> seen;
    for (const auto& event : events) {
        if (event.kind == Kind::kLocks) {
            seen.push_back(event.locks.capsLock ? "caps on" : "caps off");
        } else if (event.kind == Kind::kKeyAt && event.down) {
            seen.push_back(event.place);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"caps off", "AC01", "AB05", "caps on", "AB03"}));
}

// A key another viewer still holds (its release held back a moment by its tab) is down
// on the desktop already, where a second press types nothing: it comes up and goes down
// again for the viewer that pressed it. A viewer's own key pressed again is its repeat.
TEST_F(RemoteInputInjectionTest, AKeyAnotherViewerHoldsTypesForTheViewerThatPressesIt) {
    constexpr uint64_t kOther = 8;
    const auto keyEvents = [&] {
        std::vector<std::string> seen;
        for (const auto& event : Events(Kind::kKeyAt)) {
            seen.push_back(event.place + (event.down ? " down" : " up"));
        }
        injector_.Clear();
        return seen;
    };
    input_.Inject(Packet(0x100, 'C'), kViewer, pointer_);
    input_.Inject(Packet(0x100, 'C'), kViewer, pointer_);
    EXPECT_EQ(keyEvents(), (std::vector<std::string>{"AB03 down", "AB03 down"}));
    input_.Inject(Packet(0x100, 'C'), kOther, pointer_);
    EXPECT_EQ(keyEvents(), (std::vector<std::string>{"AB03 up", "AB03 down"}));
    // The key is the other viewer's now: the first viewer's end leaves it down.
    input_.ReleaseHeld(kViewer);
    EXPECT_EQ(keyEvents(), std::vector<std::string>{});
    input_.ReleaseHeld(kOther);
    EXPECT_EQ(Events(Kind::kReleaseAll).size(), 1u);
}

TEST_F(RemoteInputInjectionTest, TypedUnitsBecomeCharactersAndPairsJoin) {
    for (const char16_t unit :
         {u'h', u'\u00e9', char16_t(0xD83D), char16_t(0xDE00), char16_t(0xDE00)}) {
        input_.Inject(Packet(0x102, unit), kViewer, pointer_);
    }
    const auto typed = Events(Kind::kText);
    ASSERT_EQ(typed.size(), 3u);  // the lone low surrogate types nothing
    EXPECT_EQ(typed[0].text, U"h");
    EXPECT_EQ(typed[1].text, U"\u00e9");
    EXPECT_EQ(typed[2].text, U"\U0001F600");
}

// The dashboard's permission check asks whether input is accepted, not whether it just
// became so: a second check while it stays accepted still says so.
TEST_F(RemoteInputInjectionTest, NothingIsInjectedWithoutSyntheticInput) {
    injector_.SetCanInject(false);
    EXPECT_FALSE(input_.RecheckPermission());
    EXPECT_FALSE(input_.Accepted());
    input_.Inject(Packet(0x200, 0, PointerAt(500, 500)), kViewer, pointer_);
    EXPECT_TRUE(injector_.Events().empty());
    injector_.SetCanInject(true);
    EXPECT_TRUE(input_.RecheckPermission());
    EXPECT_FALSE(input_.RecheckPermission()) << "it did not just become accepted";
    EXPECT_TRUE(input_.Accepted());
    input_.Inject(Packet(0x200, 0, PointerAt(500, 500)), kViewer, pointer_);
    EXPECT_EQ(Events(Kind::kMove).size(), 1u);
}

TEST_F(RemoteInputInjectionTest, ChordsKeepModifiersTheViewerHolds) {
    input_.Inject(Packet(0x100, 17), kViewer, pointer_);  // the viewer holds Control
    injector_.Clear();
    Act(5);
    ASSERT_EQ(injector_.Events().size(), 2u);  // V down and up only; Control stays held
    EXPECT_EQ(injector_.Events()[0].keysym, static_cast<uint32_t>(XK_v));

    injector_.Clear();
    Act(2);
    const auto keys = injector_.Events();
    ASSERT_EQ(keys.size(), 4u);  // Alt pressed around Delete, Control already held
    EXPECT_EQ(keys[0].place, "LALT");
    EXPECT_EQ(keys[1].keysym, static_cast<uint32_t>(XK_Delete));
    EXPECT_EQ(keys[3].place, "LALT");
    EXPECT_FALSE(keys[3].down);
}

TEST_F(RemoteInputInjectionTest, ReleasingHeldInputForgetsHeldButtons) {
    input_.Inject(Packet(0x201, 1, PointerAt(100, 100)), kViewer, pointer_);
    input_.Inject(Packet(0x100, 16), kViewer, pointer_);
    // The only viewer leaves: everything goes, lent keys included.
    input_.ReleaseHeld(kViewer);
    EXPECT_EQ(injector_.Events().back().kind, Kind::kReleaseAll);
    // No button is held any more, so a tiny move is not a drag.
    injector_.Clear();
    input_.Inject(Packet(0x200, 0, PointerAt(101, 100)), kViewer, pointer_);
    EXPECT_TRUE(Events(Kind::kMove).empty());
}

TEST_F(RemoteInputInjectionTest, AViewerLeavingReleasesOnlyWhatNoOtherViewerHolds) {
    constexpr uint64_t kOther = 8;
    input_.Inject(Packet(0x201, 1, PointerAt(100, 100)), kViewer, pointer_);  // left button
    input_.Inject(Packet(0x100, 17), kViewer, pointer_);                      // Control
    input_.Inject(Packet(0x100, 16), kViewer, pointer_);                      // Shift, held by both
    input_.Inject(Packet(0x100, 18), kViewer, pointer_);  // Alt, let go by the other
    input_.Inject(Packet(0x100, 16), kOther, pointer_);
    input_.Inject(Packet(0x100, 65), kOther, pointer_);
    input_.Inject(Packet(0x101, 18), kOther, pointer_);
    injector_.Clear();

    input_.ReleaseHeld(kViewer);
    const auto buttons = Events(Kind::kButton);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].button, PointerButton::kLeft);
    EXPECT_FALSE(buttons[0].down);
    const auto keys = Events(Kind::kKeyAt);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].place, "LCTL");
    EXPECT_FALSE(keys[0].down);
    EXPECT_TRUE(Events(Kind::kReleaseAll).empty());

    // The button is up, so the other viewer's tiny move is no drag.
    injector_.Clear();
    input_.Inject(Packet(0x200, 0, PointerAt(101, 100)), kOther, pointer_);
    EXPECT_TRUE(Events(Kind::kMove).empty());
    input_.ReleaseHeld(kViewer);  // a second release finds nothing
    EXPECT_TRUE(injector_.Events().empty());
    input_.ReleaseHeld(kOther);
    EXPECT_EQ(injector_.Events().back().kind, Kind::kReleaseAll);
}

TEST_F(RemoteInputInjectionTest, TypesTheClipboardTextUpToTheLimit) {
    Act(6);
    EXPECT_TRUE(
        log_.WaitFor("[INPUT] Action: type-text requested but the clipboard holds no text."));
    EXPECT_TRUE(Events(Kind::kText).empty());

    std::u16string text(40, u'x');
    actionClipboard_.text = [&] { return std::optional<std::u16string>(text); };
    Act(6);
    EXPECT_TRUE(log_.WaitFor("[INPUT] Action: typed 40 characters from the clipboard."));

    text.assign(100'005, u'y');
    text[99'999] = char16_t(0xD83D);  // a pair cut by the limit types nothing of it
    text[100'000] = char16_t(0xDE00);
    Act(6);
    EXPECT_TRUE(log_.WaitFor("[INPUT] Action: typed 100000 characters from the clipboard."));
    const auto typed = Events(Kind::kText);
    ASSERT_EQ(typed.size(), 2u);
    EXPECT_EQ(typed[0].text.size(), 40u);
    EXPECT_EQ(typed[1].text.size(), 99'999u);
}

TEST_F(RemoteInputInjectionTest, ActionsWithoutALinuxMeaningOnlyLog) {
    for (const uint64_t action : {3, 4, 7, 99}) {
        Act(action);
    }
    EXPECT_TRUE(injector_.Events().empty());
    EXPECT_TRUE(log_.WaitFor("[INPUT] Unknown action command 99 - ignored."));
}

// The screen actions change the one choice capture and injection measure against, and
// tell whoever watches the layout serial to measure again.
TEST_F(RemoteInputInjectionTest, ScreenActionsChooseWhatIsCaptured) {
    for (const auto& [action, choice] :
         {std::pair{11, 1}, {12, platform::kAllMonitors}, {13, 2}, {10, 0}}) {
        const uint64_t serial = platform::DisplayLayoutSerial();
        Act(static_cast<uint64_t>(action));
        EXPECT_EQ(platform::CapturedMonitorChoice(), choice) << action;
        EXPECT_NE(platform::DisplayLayoutSerial(), serial) << action;
    }
    EXPECT_TRUE(injector_.Events().empty());
}

}  // namespace
}  // namespace velmor
