// What the host's clipboard owes a viewer that comes back after a session: the real host
// connection, over loopback TCP, against a scripted viewer that says (or not) that it
// keeps the clipboard through a cut, as this application's viewer does and a peer built
// to the protocol's first form does not.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/broadcast_engine.h"
#include "host/host_viewer_connection.h"
#include "platform/memory/clipboard_memory.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/input_injector_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "protocol/notice_messages.h"
#include "tests/host/input_packets.h"
#include "tests/host/test_viewer.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using test::Control;
using test::HostSide;
using test::TestViewer;

// A copy the viewer read whole: its text, and whether it came as owed from before.
struct Arrived {
    std::string text;
    bool owed = false;

    bool operator==(const Arrived&) const = default;
};

void PrintTo(const Arrived& arrived, std::ostream* out) {
    *out << '"' << arrived.text << '"' << (arrived.owed ? " (owed)" : "");
}

bool IsHostBuild(const SessionMessage& message) {
    const auto* notice = std::get_if<NoticeMessage>(&message.header);
    return notice != nullptr && notice->code == static_cast<uint32_t>(NoticeCode::HostBuild);
}

// One session of a scripted viewer: admitted, and once the host's clipboard push began
// (its build came), the copies it reads.
class ViewerSession {
  public:
    // `keepsThroughCut`: it says so right after admission, as this application's viewer
    // does; either way it announces its video codecs, as every viewer does.
    ViewerSession(HostService& host, bool keepsThroughCut)
        : host_(host, sockets_.Second()), viewer_(sockets_.First()) {
        if (!viewer_.Admit(host.accessCode.Current())) {
            return;
        }
        if (keepsThroughCut) {
            viewer_.Send(EncodeInputPacket(Control(InputControlCode::ClipboardCatchUp)));
        }
        viewer_.Send(EncodeInputPacket(Control(InputControlCode::VideoCodecCaps, 2)));
        pushing_ = viewer_.ReadUntil(IsHostBuild);
    }

    bool Pushing() const { return pushing_; }
    TestViewer& Viewer() { return viewer_; }

    // The copies that arrive until one holds `text`; empty when the stream ended first.
    std::vector<Arrived> ReadCopiesUntil(const std::string& text) {
        std::vector<Arrived> arrived;
        const bool found = viewer_.ReadUntil([&](const SessionMessage& message) {
            const auto* chunk = std::get_if<ClipboardChunkHeader>(&message.header);
            if (chunk == nullptr) {
                return false;
            }
            arrived.push_back(
                {std::string(message.payload.begin(), message.payload.end()), chunk->CatchUp()});
            return arrived.back().text == text;
        });
        return found ? arrived : std::vector<Arrived>{};
    }

    // Leaves as this application's viewer does when its tab is closed, or without a word
    // as one that gave the session up does; the host's side is over once this returns.
    void Leave(bool sayingSo) {
        if (sayingSo) {
            viewer_.Send(EncodeInputPacket(Control(InputControlCode::SessionEnding, 1)));
        }
        viewer_.HangUp();
        host_.Join();
    }
    // Sends and reads nothing more, as a viewer whose machine stopped; the host gives
    // the session up after its silence limit, and its side is over once this returns.
    void FallSilent() {
        viewer_.FallSilent();
        host_.Join();
    }

  private:
    test::SocketPair sockets_ = test::SocketPair::LoopbackTcp();
    HostSide host_;
    TestViewer viewer_;
    bool pushing_ = false;
};

class HostClipboardCatchUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.engine.UseScreenSource(
            [screen = screen_] { return std::make_unique<platform::MemoryScreenSource>(screen); });
        // A picture whenever the screen is read, so each viewer's first key frame comes and
        // the clipboard push does not wait for it.
        feeder_ = std::jthread([screen = screen_](std::stop_token stop) {
            while (!stop.stop_requested()) {
                screen->Show(platform::MakeSolidFrame(128, 64, 0xFF204060u));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void TearDown() override {
        feeder_ = std::jthread();
        host_.engine.Shutdown();
    }

    // The viewer comes back: the copies that arrive before the one the host makes once
    // the new session's push began, that one included.
    std::vector<Arrived> NextSessionsCopies(bool keepsThroughCut) {
        ViewerSession session(host_, keepsThroughCut);
        EXPECT_TRUE(session.Pushing());
        // A copy made before the host's first poll of its clipboard would stand in the
        // place of the one owed, so this one is made once a later poll began. A poll
        // looks at the change count once, and again when it reads the clipboard: the
        // third look from here is a poll after the first one's offer went.
        const uint32_t looks = clipboard_->ChangeCountLooks();
        EXPECT_TRUE(test::WaitUntil([&] { return clipboard_->ChangeCountLooks() >= looks + 3; },
                                    test::kHangLimit));
        clipboard_->WriteText(kCopiedInSession);
        std::vector<Arrived> arrived = session.ReadCopiesUntil(kCopiedInSession);
        session.Leave(true);
        return arrived;
    }

    static constexpr const char* kCopiedInSession = "copied in the next session";

    test::TempHome home_;
    test::LogCapture log_;
    std::shared_ptr<platform::MemoryScreen> screen_ =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, 128, 64});
    test::RecordingActivity activity_;
    media::CallService calls_;
    const std::shared_ptr<platform::MemoryClipboard> clipboard_ =
        std::make_shared<platform::MemoryClipboard>();
    ClipboardSync sync_{clipboard_};
    std::jthread feeder_;
    HostService host_{calls_,
                      sync_,
                      activity_.journal,
                      {.injector = std::make_shared<platform::RecordingInputInjector>(),
                       .blanker = std::make_shared<platform::MemoryDisplayBlanker>(
                           std::make_shared<platform::MemoryMonitors>())}};
};

// How the viewer's session ended, and when the host's copy was made.
struct EndingRow {
    const char* name;
    // The copy is made while the viewer reads nothing, and pushed into its socket, which
    // it then closes unread; else after the session ended.
    bool copiedUnread;
    bool viewerSaidItWasLeaving;
    bool copyCrosses;
};

void PrintTo(const EndingRow& row, std::ostream* out) {
    *out << row.name;
}

const EndingRow kEndingRows[] = {
    // A viewer that gave the session up closes without a word: the session was cut.
    {"MadeAfterTheViewerLeftWithoutAWord", false, false, true},
    {"MadeAfterTheViewerSaidItWasLeaving", false, true, false},
    // Sent, but never read: however the session ended, the viewer never had it.
    {"SentButNeverReadBeforeTheViewerLeftWithoutAWord", true, false, true},
    {"SentButNeverReadBeforeTheViewerSaidItWasLeaving", true, true, true},
};

class HostClipboardEndingTest : public HostClipboardCatchUpTest,
                                public testing::WithParamInterface<EndingRow> {};

TEST_P(HostClipboardEndingTest, ACopyTheViewerNeverHadCrossesWhenItComesBack) {
    const EndingRow& row = GetParam();
    const std::string copied = std::string("copied on the host: ") + row.name;
    {
        ViewerSession session(host_, true);
        ASSERT_TRUE(session.Pushing());
        if (row.copiedUnread) {
            const int pushed = log_.CountAfterFlush("Host pushed clipboard to");
            clipboard_->WriteText(copied);
            ASSERT_TRUE(test::WaitUntil(
                [&] { return log_.CountSoFar("Host pushed clipboard to") > pushed; },
                test::kHangLimit));
        }
        session.Leave(row.viewerSaidItWasLeaving);
    }
    if (!row.copiedUnread) {
        clipboard_->WriteText(copied);
    }
    std::vector<Arrived> expected;
    if (row.copyCrosses) {
        expected.push_back({copied, true});
    }
    expected.push_back({kCopiedInSession, false});
    EXPECT_EQ(NextSessionsCopies(true), expected);
}

INSTANTIATE_TEST_SUITE_P(EachEnding, HostClipboardEndingTest, testing::ValuesIn(kEndingRows),
                         [](const testing::TestParamInfo<EndingRow>& info) {
                             return std::string(info.param.name);
                         });

// The host gives a silent viewer up, and copies; the viewer comes back. One that says
// it keeps the clipboard through a cut gets the copy, marked as owed; one that does not
// (it would not know the mark, and would put the older copy over its own newer one) gets
// none made before its session opened.
TEST_F(HostClipboardCatchUpTest, OnlyAViewerThatSaysItKeepsTheClipboardThroughACutGetsTheCopy) {
    for (const bool keepsThroughCut : {false, true}) {
        SCOPED_TRACE(keepsThroughCut ? "says it keeps it" : "says nothing");
        {
            ViewerSession session(host_, keepsThroughCut);
            ASSERT_TRUE(session.Pushing());
            session.FallSilent();
        }
        const std::string copied = "copied after the silent viewer was given up";
        clipboard_->WriteText(copied);
        std::vector<Arrived> expected;
        if (keepsThroughCut) {
            expected.push_back({copied, true});
        }
        expected.push_back({kCopiedInSession, false});
        EXPECT_EQ(NextSessionsCopies(keepsThroughCut), expected);
    }
}

}  // namespace
}  // namespace velmor
