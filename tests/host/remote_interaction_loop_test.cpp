#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

// After gtest: X headers define names gtest declares.
#include <X11/X.h>
#include <X11/keysym.h>

#include "host/remote_input_injection.h"
#include "host/remote_interaction_loop.h"
#include "host/remote_interaction_queue.h"
#include "platform/clock.h"
#include "platform/memory/input_injector_memory.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using platform::RecordingInputInjector;
using test::WaitUntil;
using Kind = RecordingInputInjector::Kind;

RemoteCommand Command(RemoteCommandKind kind, uint32_t message, uint64_t a = 0, uint64_t b = 0) {
    RemoteCommand command;
    command.kind = kind;
    command.packet.msg = message;
    command.packet.value = a;
    command.packet.pointerOrValue = b;
    return command;
}

RemoteCommand Input(uint32_t message, uint64_t a = 0, uint64_t b = 0) {
    return Command(RemoteCommandKind::kRemoteInput, message, a, b);
}

// The wire position of pixel (x, y) on the recording injector's 1280 x 800 desktop.
uint64_t WirePosition(int x, int y) {
    return (static_cast<uint64_t>((y * 65536 + 799) / 800) << 16) |
           static_cast<uint64_t>((x * 65536 + 1279) / 1280);
}

// Runs the remote-interaction thread for the test's duration.
class RunningLoop {
  public:
    explicit RunningLoop(RemoteInputInjection& input) {
        thread_ = std::thread([this, &input] {
            RunRemoteInteractionLoop(running_, pointer_, queue_,
                                     {input, actionClipboard_, connections_});
        });
    }
    ~RunningLoop() {
        running_ = false;
        queue_.Stop();
        thread_.join();
    }

    RemoteInteractionQueue& Queue() { return queue_; }

  private:
    HostConnections connections_;
    const ActionClipboard actionClipboard_;
    RemoteInteractionQueue queue_;
    std::atomic<bool> running_{true};
    RemotePointer pointer_;
    std::thread thread_;
};

class RemoteInteractionLoopTest : public ::testing::Test {
  protected:
    // First, so the log is captured before anything logs.
    test::LogCapture log_;
    RecordingInputInjector injector_;
    prompts::GuardedScreenAreas guarded_;
    test::RecordingActivity activity_;
    RemoteInputInjection input_{injector_, guarded_, activity_.journal};
};

TEST_F(RemoteInteractionLoopTest, InjectsInputAndRunsActions) {
    RunningLoop loop(input_);
    RemoteInteractionQueue& queue = loop.Queue();
    queue.Push(Command(RemoteCommandKind::kActionCommand, 1230, 5));  // not an action code
    queue.Push(Input(0x100, 65));
    queue.Push(Command(RemoteCommandKind::kActionCommand, 1234, 5));
    ASSERT_TRUE(WaitUntil([&] { return injector_.Events().size() >= 5; }));
    const auto events = injector_.Events();
    ASSERT_EQ(events.size(), 5u);  // A down, then Control+V
    EXPECT_EQ(events[0].place, "AC01");
    EXPECT_EQ(events[1].place, "LCTL");
    EXPECT_EQ(events[2].keysym, static_cast<uint32_t>(XK_v));
}

TEST_F(RemoteInteractionLoopTest, PicksUpSyntheticInputThatBecomesAvailable) {
    platform::ManualClock clock;
    platform::ScopedClockOverride clockOverride(clock);
    injector_.SetCanInject(false);
    RunningLoop loop(input_);
    RemoteInteractionQueue& queue = loop.Queue();
    queue.Push(Input(0x100, 65));
    ASSERT_TRUE(WaitUntil([&] { return queue.Size() == 0; }));

    injector_.SetCanInject(true);
    clock.AdvanceMs(2'001);
    ASSERT_TRUE(log_.WaitFor("[INPUT] Synthetic input now accepted - remote input is now live."));
    queue.Push(Input(0x100, 66));
    ASSERT_TRUE(WaitUntil([&] { return !injector_.Events().empty(); }));
    // Input that arrived while refused stays dropped.
    EXPECT_EQ(injector_.Events()[0].place, "AB05");
}

// One viewer floods the host with key presses while another moves its pointer: the
// other's moves are injected in turn, in order, and the flood never queues more than
// its viewer's bound.
TEST_F(RemoteInteractionLoopTest, AFloodingViewerDelaysOnlyItself) {
    RunningLoop loop(input_);
    RemoteInteractionQueue& queue = loop.Queue();
    std::atomic<bool> flooding{true};
    std::atomic<size_t> largest{0};
    std::thread flood([&] {
        while (flooding) {
            RemoteCommand shift = Input(0x100, 16);
            shift.viewer = 1;
            queue.Push(std::move(shift));
            largest = std::max(largest.load(), queue.Size());
        }
    });
    std::vector<int> arrived;
    for (int i = 1; i <= 40; ++i) {
        RemoteCommand move = Input(0x200, 0, WirePosition(i * 10, 100));
        move.viewer = 2;
        queue.Push(std::move(move));
        ASSERT_TRUE(WaitUntil([&] {
            const auto events = injector_.Events();
            return std::any_of(events.rbegin(), events.rend(), [&](const auto& event) {
                return event.kind == Kind::kMove && event.x == i * 10;
            });
        })) << "move "
            << i << " never came";
    }
    flooding = false;
    flood.join();
    for (const auto& event : injector_.Events()) {
        if (event.kind == Kind::kMove) {
            arrived.push_back(event.x);
        }
    }
    ASSERT_EQ(arrived.size(), 40u);
    EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()));
    // The flood's lane and the other viewer's one move.
    EXPECT_LE(largest.load(), RemoteInteractionQueue::kViewerBound + 1);
}

// The real thing: viewer packets through the loop into an X server.
class RemoteInteractionOnXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.Started());
        window_ = std::make_unique<test::X11TestWindow>(0, 0, 640, 400);
        ASSERT_TRUE(window_->Ready());
        injector_ = platform::CreateX11InputInjector();
        input_ = std::make_unique<RemoteInputInjection>(*injector_, guarded_, activity_.journal);
        ASSERT_TRUE(injector_->CanInject());
        input_->PrimePermission();
    }
    void TearDown() override {
        if (input_) {
            input_->ReleaseAll();
        }
    }

    test::XvfbServer xvfb_{640, 400};
    std::unique_ptr<test::X11TestWindow> window_;
    std::unique_ptr<platform::InputInjector> injector_;
    prompts::GuardedScreenAreas guarded_;
    test::RecordingActivity activity_;
    std::unique_ptr<RemoteInputInjection> input_;
};

TEST_F(RemoteInteractionOnXTest, MovesClicksAndTypesIntoAWindow) {
    RunningLoop loop(*input_);
    RemoteInteractionQueue& queue = loop.Queue();
    // (0x8000, 0x4000) is the middle of a 640 x 400 desktop horizontally, a quarter down.
    queue.Push(Input(0x200, 0, (uint64_t{0x4000} << 16) | 0x8000));
    EXPECT_EQ(window_->WaitForPointerAt(320, 100), std::make_pair(320, 100));

    queue.Push(Input(0x203, 0, (uint64_t{0x4000} << 16) | 0x4000));
    queue.Push(Input(0x100, 16));  // Shift
    queue.Push(Input(0x100, 72));  // H
    queue.Push(Input(0x101, 72));
    queue.Push(Input(0x101, 16));
    queue.Push(Input(0x102, 0xE9));  // é typed as a character
    const auto events = window_->WaitForInput(8);
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].kind, test::ReceivedInput::Kind::kButtonPress);
    EXPECT_EQ(events[0].button, 1u);
    EXPECT_EQ(events[0].x, 160);
    EXPECT_EQ(events[0].y, 100);
    EXPECT_EQ(events[1].kind, test::ReceivedInput::Kind::kButtonRelease);
    EXPECT_EQ(events[3].text, "H");
    EXPECT_EQ(events[6].keysym, static_cast<uint64_t>(XK_eacute));
}

// The picture follows the screen's size, so the pointer must too: a press at the
// picture's middle lands at the middle of the screen as it is now, whether a monitor
// changed mode or the screen shrank below its monitor and none stays active.
TEST_F(RemoteInteractionOnXTest, PositionsFollowTheScreenThroughEverySizeChange) {
    RunningLoop loop(*input_);
    RemoteInteractionQueue& queue = loop.Queue();
    constexpr uint64_t kMiddle = (uint64_t{0x8000} << 16) | 0x8000;
    queue.Push(Input(0x200, 0, kMiddle));
    ASSERT_EQ(window_->WaitForPointerAt(320, 200), std::make_pair(320, 200));

    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    const struct {
        const char* change;
        bool keepsAMonitor;
        int width, height;
    } changes[] = {{"a monitor's mode change", true, 480, 300},
                   {"a smaller screen with no monitor", false, 320, 200}};
    size_t received = 0;
    for (const auto& c : changes) {
        ASSERT_TRUE(c.keepsAMonitor ? client.ResizeScreen(c.width, c.height)
                                    : client.ResizeScreenWithoutMonitors(c.width, c.height))
            << c.change;
        queue.Push(Input(0x201, 0, kMiddle));
        queue.Push(Input(0x202, 0, kMiddle));
        received += 2;
        // The window records every press and release since it was made.
        const auto events = window_->WaitForInput(received);
        ASSERT_EQ(events.size(), received) << c.change;
        const test::ReceivedInput& press = events[received - 2];
        EXPECT_EQ(press.kind, test::ReceivedInput::Kind::kButtonPress) << c.change;
        EXPECT_EQ(std::make_pair(press.x, press.y), std::make_pair(c.width / 2, c.height / 2))
            << c.change;
    }
}

TEST_F(RemoteInteractionOnXTest, AViewersHeldInputIsReleasedWhenItLeavesAndNoOneElses) {
    RunningLoop loop(*input_);
    RemoteInteractionQueue& queue = loop.Queue();
    const auto from = [](uint64_t viewer, RemoteCommand command) {
        command.viewer = viewer;
        return command;
    };
    const auto releaseOf = [](uint64_t viewer) {
        RemoteCommand command;
        command.kind = RemoteCommandKind::kReleaseHeldInput;
        command.viewer = viewer;
        return command;
    };
    queue.Push(from(1, Input(0x100, 17)));                                  // Control
    queue.Push(from(1, Input(0x204, 2, (uint64_t{0x100} << 16) | 0x100)));  // right button
    queue.Push(from(2, Input(0x100, 16)));                                  // Shift
    window_->WaitForInput(3);
    constexpr unsigned kAll = ControlMask | Button3Mask | ShiftMask;
    ASSERT_TRUE(WaitUntil([&] { return (window_->PointerState() & kAll) == kAll; }));

    // Viewer 1 leaves with a key press still queued: the release comes after it.
    queue.Push(from(1, Input(0x100, 18)));  // Alt
    queue.Push(releaseOf(1));
    ASSERT_TRUE(WaitUntil(
        [&] { return (window_->PointerState() & (ControlMask | Button3Mask | Mod1Mask)) == 0; }));
    EXPECT_TRUE(window_->PointerState() & ShiftMask);

    queue.Push(releaseOf(2));
    EXPECT_TRUE(WaitUntil([&] { return (window_->PointerState() & (kAll | Mod1Mask)) == 0; }));
}

// X repeats a held key under the locks of the moment: another viewer pressing Caps Lock
// and letting go of it meanwhile leaves the repeats as their viewer types them.
TEST_F(RemoteInteractionOnXTest, AHeldKeyRepeatsUnderItsViewersLocksWhileAnotherUsesCapsLock) {
    RunningLoop loop(*input_);
    RemoteInteractionQueue& queue = loop.Queue();
    const auto from = [](uint64_t viewer, uint32_t message, uint64_t a) {
        RemoteCommand command = Input(message, a);
        command.viewer = viewer;
        return command;
    };
    const auto locksOff = static_cast<uint32_t>(InputControlCode::KeyboardLocks);
    // X repeats a key as its release and a press again; each step waits for three more.
    size_t received = 0;
    const auto repeated = [&] {
        received += 6;
        return window_->WaitForInput(received).size() >= received;
    };
    queue.Push(from(1, locksOff, 0));
    queue.Push(from(2, locksOff, 0));
    queue.Push(from(1, 0x100, 'A'));
    received = 1;
    ASSERT_TRUE(repeated()) << "the held key does not repeat";
    queue.Push(from(2, 0x100, 20));
    ASSERT_TRUE(repeated());
    queue.Push(from(2, 0x101, 20));
    ASSERT_TRUE(repeated());
    queue.Push(from(1, 0x101, 'A'));
    std::string typed;
    for (const test::ReceivedInput& event : window_->WaitForInput(received + 1)) {
        if (event.kind == test::ReceivedInput::Kind::kKeyPress) {
            typed += event.text;
        }
    }
    EXPECT_EQ(typed, std::string(typed.size(), 'a'));
}

}  // namespace
}  // namespace velmor
