/*
 * Runs remote actions against a desktop made up only of what the test writes. The fixture points
 * the data-home variable at a temporary directory and the data-dirs variable at a path that does
 * not exist, and it unsets the current-desktop variable. This way the only system monitor a lookup
 * can find is the one InstallMonitor writes. The last test sends actions through the interaction
 * queue and loop thread, and collects the notices that go back to the viewer through its sender.
 */
#include "host/remote_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/host_connections.h"
#include "host/remote_interaction_loop.h"
#include "host/remote_interaction_queue.h"
#include "platform/memory/input_injector_memory.h"
#include "protocol/notice_messages.h"
#include "tests/host/input_packets.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// The desktop's applications are the ones this test writes, and nothing else.
class RemoteActionsTest : public ::testing::Test {
  protected:
    // Passes an empty clipboard, so no action here has clipboard text to work with.
    bool Act(uint64_t action) { return RunRemoteAction(action, input_, {}); }

    // Adds a system monitor whose program writes `marker` when it runs.
    void InstallMonitor(const std::filesystem::path& marker) const {
        // The entry's Monitor category is what lets the lookup find it. Its command writes
        // "opened" to the marker file, so the test can tell that the program really ran.
        std::filesystem::create_directories(data_.Path() / "applications");
        std::ofstream(data_.Path() / "applications/monitor.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Monitor\n"
               "Categories=System;Monitor;\nExec=sh -c \"echo opened > "
            << marker.string() << "\" %U\n";
    }

    // Declared first so the log is captured before any other member logs.
    test::LogCapture log_;
    test::TempDir data_;
    // Must be declared after data_ and before dataDirs_: members are built in declaration order,
    // and dataDirs_ keeps a pointer into this string.
    const std::string none_ = (data_ / "none").string();
    test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.Path().c_str()};
    test::ScopedEnv dataDirs_{"XDG_DATA_DIRS", none_.c_str()};
    test::ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", nullptr};
    platform::RecordingInputInjector injector_;
    prompts::GuardedScreenAreas guarded_;
    test::RecordingActivity activity_;
    RemoteInputInjection input_{injector_, guarded_, activity_.journal};
};

TEST_F(RemoteActionsTest, TaskManagerOpensTheSystemMonitorTheDesktopLists) {
    // Action 1 opens the system monitor; with none installed yet, it reports failure.
    EXPECT_FALSE(Act(1));
    EXPECT_TRUE(log_.WaitFor("[INPUT] Action: no system monitor to open"));

    const std::filesystem::path marker = data_ / "opened";
    InstallMonitor(marker);
    EXPECT_TRUE(Act(1));
    EXPECT_TRUE(log_.WaitFor("[INPUT] Action: opened the system monitor Test Monitor"));
    std::string ran;
    // The program runs on its own, so the file is polled every 25 ms until it has content or the
    // hang limit passes.
    test::WaitUntil([&] { return !(ran = test::ReadFile(marker)).empty(); }, test::kHangLimit,
                    25ms);
    EXPECT_EQ(ran, "opened\n");
}

TEST_F(RemoteActionsTest, ActionsWithoutALinuxMeaningSayTheyDidNotHappen) {
    // Action 1 is in this list because the fixture has no monitor installed.
    for (const uint64_t action : {1, 3, 4, 6, 7, 99}) {
        EXPECT_FALSE(Act(action)) << action;
    }
}

// What the interaction thread sends the viewer an action came from.
class ActionViewer {
  public:
    SessionSender& Sender() { return sender_; }
    std::vector<NoticeMessage> Notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

  private:
    // The loop thread appends notices while the test thread reads them, so both go through this
    // mutex.
    std::mutex mutex_;
    std::vector<NoticeMessage> notices_;
    // Keeps only bytes that decode as a notice and reports every send as done, so other traffic
    // neither fails nor gets recorded.
    SessionSender sender_{[this](std::span<const uint8_t> bytes, int64_t) {
        if (auto notice = DecodeNotice(bytes)) {
            std::lock_guard lock(mutex_);
            notices_.push_back(*notice);
        }
        return true;
    }};
};

TEST_F(RemoteActionsTest, TheViewerHearsOfAnActionThatDidNotHappen) {
    // A socket number no real connection has; the notice travels through the sender.
    constexpr int kSocket = 1 << 21;
    ActionViewer viewer;
    HostConnections connections;
    const LiveConnectionScope live(connections, kSocket, viewer.Sender());
    RemoteInteractionQueue queue;
    std::atomic<bool> running{true};
    RemotePointer pointer;
    std::thread loop([&] {
        RunRemoteInteractionLoop(running, pointer, queue, {input_, {}, connections});
    });

    // Commands are handled in queue order. The Ctrl+Alt+Del log line from action 2 therefore shows
    // that actions 5 and 1 are already done.
    for (const uint64_t action : {5, 1, 2}) {
        RemoteCommand command;
        command.kind = RemoteCommandKind::kActionCommand;
        command.viewer = kSocket;
        command.packet = test::Control(InputControlCode::Action, action);
        queue.Push(std::move(command));
    }
    EXPECT_TRUE(log_.WaitFor("[INPUT] Action: Ctrl+Alt+Del sent to the desktop."));
    // Clearing the flag alone may not wake a loop waiting on the queue. Stop wakes it, and join
    // must finish before the notices are read.
    running = false;
    queue.Stop();
    loop.join();

    const std::vector<NoticeMessage> notices = viewer.Notices();
    // Only action 1 fails here, so exactly one notice comes back, with the action's number as its
    // value.
    ASSERT_EQ(notices.size(), 1u) << "only the system monitor, which this desktop lacks";
    EXPECT_EQ(notices[0].code, static_cast<uint32_t>(NoticeCode::ActionNotDone));
    EXPECT_EQ(notices[0].value, 1u);
}

}  // namespace
}  // namespace velmor
