#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/privacy_overlays.h"
#include "clipboard/clipboard_apply_worker.h"
#include "clipboard/clipboard_exchange.h"
#include "foundation/wire_bytes.h"
#include "host/files_refusal_report.h"
#include "host/host_connections.h"
#include "host/remote_interaction_loop.h"
#include "host/remote_interaction_queue.h"
#include "host/upstream_dispatcher.h"
#include "platform/clock.h"
#include "platform/memory/clipboard_memory.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/input_injector_memory.h"
#include "protocol/identity_message.h"
#include "protocol/notice_messages.h"
#include "tests/host/input_packets.h"
#include "tests/host/stalling_clipboard.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using test::Control;
using test::Packet;

bool SendAllBytes(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return true;
}

bool RecvAllBytes(int fd, std::span<uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
        if (got <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(got));
    }
    return true;
}

// Records what the reader asked of the capture pipeline.
class RecordingStreamControl final : public ViewerStreamControl {
  public:
    void RequestKeyframe(uint64_t intactThrough) override {
        Add("keyframe after " + std::to_string(intactThrough));
    }
    void OnViewerAck(std::atomic<bool>& telemetryOwner, uint64_t frameSequence) override {
        Add("ack " + std::to_string(frameSequence) + (telemetryOwner ? "" : " from a non-owner"));
    }
    void SetCursorChannelActive(bool active) override { Add(active ? "cursor on" : "cursor off"); }
    void SetVideoCodec(uint64_t viewer, uint8_t codec) override {
        Add("codec " + std::to_string(codec) + " for " + std::to_string(viewer));
    }
    void OnViewerVideoFeedback(uint64_t, const VideoFeedbackHeader& feedback) override {
        Add("feedback " + std::to_string(feedback.lastDecodedSequence));
    }
    void OnViewerPlaneDigest(uint64_t, const PlaneDigestWatermarkedHeader&,
                             std::span<const uint8_t> rows) override {
        Add("digest " + std::to_string(rows.size()));
    }
    void RemoveViewer(uint64_t viewer) override { Add("remove " + std::to_string(viewer)); }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void Add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A viewer scripted from the test, talking over a socket pair to a running upstream reader.
class UpstreamDispatcherTest : public ::testing::Test {
  protected:
    // First, so the log is captured before anything logs.
    test::LogCapture log_;
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        // The scripted viewer never waits for an answer for long.
        const timeval timeout{5, 0};
        setsockopt(fds_[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        context_.socket = fds_[0];
    }
    void TearDown() override {
        Finish();
        close(fds_[0]);
        close(fds_[1]);
    }

    void Start(std::string peerName = "", bool identityGiven = false) {
        reader_ = std::thread([this, peerName, identityGiven] {
            InputRecvLoop(context_, peerName, identityGiven);
            ended_ = true;
        });
    }
    // The viewer closes its end; the reader must end.
    void Finish() {
        if (reader_.joinable()) {
            shutdown(fds_[1], SHUT_WR);
            reader_.join();
        }
    }
    bool WaitEnded() {
        return test::WaitUntil([this] { return ended_.load(); }, test::kHangLimit);
    }

    void Send(std::span<const uint8_t> bytes) { ASSERT_TRUE(SendAllBytes(fds_[1], bytes)); }
    void Send(const InputPacket& packet) { Send(EncodeInputPacket(packet)); }
    // Every message before this one has been handled once its reply arrives.
    void Sync() {
        Send(Control(InputControlCode::Elevation));
        std::array<uint8_t, kNoticeMessageSize> notice{};
        ASSERT_TRUE(RecvAllBytes(fds_[1], notice));
    }
    // For a meeting guest, whose elevation requests go unanswered: a tab that comes back
    // asks for a key frame, so that call marks the point.
    void SyncByKeyframe() {
        const auto before = stream_.Calls().size();
        Send(Control(InputControlCode::TabVisibility, 0));
        Send(Control(InputControlCode::TabVisibility, 1));
        ASSERT_TRUE(
            test::WaitUntil([&] { return stream_.Calls().size() > before; }, test::kHangLimit));
    }
    std::string Socket() const { return std::to_string(fds_[0]); }
    std::vector<RemoteCommand> Queued() {
        std::vector<RemoteCommand> commands;
        RemoteCommand command;
        while (interactions_.Pop(command, 0)) {
            commands.push_back(command);
        }
        return commands;
    }

    int fds_[2] = {-1, -1};
    HostConnectionState state_;
    SessionSender sender_{
        [this](std::span<const uint8_t> bytes, int64_t) { return SendAllBytes(fds_[0], bytes); }};
    RecordingStreamControl stream_;
    HostStreamState streamState_;
    RemoteInteractionQueue interactions_;
    HostConnections connections_;
    media::CallService calls_;
    test::RecordingActivity activity_;
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    hostprivacy::PrivacyOverlays privacy_{
        std::make_unique<platform::MemoryDisplayBlanker>(monitors_)};
    UpstreamContext context_{
        fds_[0],
        "DirectLanHost",
        state_,
        sender_,
        [this](std::span<uint8_t> bytes) { return RecvAllBytes(fds_[0], bytes); },
        stream_,
        streamState_,
        interactions_,
        connections_,
        calls_,
        activity_.journal,
        privacy_,
        [] {
            return HostIdentityText{"host-box", "Acme"};
        },
        nullptr};
    std::thread reader_;
    std::atomic<bool> ended_{false};
};

TEST_F(UpstreamDispatcherTest, QueuesInputAndActionsWithRisingSequence) {
    Start();
    Send(Packet(0x200, 0, 0x00100020));
    Send(Packet(0x100, 65));
    // The viewer's locks go in line with its keys.
    Send(Control(InputControlCode::KeyboardLocks, kCapsLockOn));
    Send(Control(InputControlCode::Action, 5));
    Send(Packet(1226, 1));  // an unlisted code in the control range is input
    Sync();
    const auto commands = Queued();
    ASSERT_EQ(commands.size(), 5u);
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].seq, i + 1);
    }
    EXPECT_EQ(commands[0].kind, RemoteCommandKind::kRemoteInput);
    EXPECT_EQ(commands[0].packet.pointerOrValue, 0x00100020u);
    EXPECT_EQ(commands[2].kind, RemoteCommandKind::kRemoteInput);
    EXPECT_TRUE(commands[2].packet.Is(InputControlCode::KeyboardLocks));
    EXPECT_EQ(commands[3].kind, RemoteCommandKind::kActionCommand);
    EXPECT_EQ(commands[3].packet.value, 5u);
    EXPECT_EQ(commands[4].kind, RemoteCommandKind::kRemoteInput);
    EXPECT_GE(streamState_.lastViewerInputMs.load(), 0);
}

TEST_F(UpstreamDispatcherTest, AppliesControlCodesToTheConnectionAndTheProcess) {
    state_.telemetryOwner = true;
    Start();
    Send(Control(InputControlCode::StreamProfile, 0, 0, 3));  // profile 2
    Send(Control(InputControlCode::StreamProfile, 0, 0, 9));  // invalid: ignored
    Send(Control(InputControlCode::FrameAck, 0, 77));
    Send(Control(InputControlCode::NoReferenceFrame, 0, 41));  // it holds frames through 41
    Send(Control(InputControlCode::TabVisibility, 0));
    Send(Control(InputControlCode::TabVisibility, 0));  // unchanged: nothing
    Send(Control(InputControlCode::TabVisibility, 1));  // back: key frame
    Send(Control(InputControlCode::AudioChannel, 1));
    Send(Control(InputControlCode::CursorChannel, 1));
    Send(Control(InputControlCode::CursorChannel, 1));  // unchanged: nothing
    Send(Control(InputControlCode::VideoCodecCaps, 0x10));
    Send(Control(InputControlCode::ZstdStreams));
    Sync();
    EXPECT_EQ(streamState_.profile.load(), 2);
    EXPECT_EQ(streamState_.profileHandshakeSeq.load(), 1u);
    EXPECT_EQ(streamState_.videoCodecHandshakeSeq.load(), 1u);
    EXPECT_TRUE(state_.tabVisible);
    EXPECT_TRUE(state_.audioOn);
    EXPECT_TRUE(state_.cursorOn);
    EXPECT_TRUE(streamState_.zstdEnabled);
    EXPECT_EQ(stream_.Calls(),
              (std::vector<std::string>{"ack 77", "keyframe after 41", "keyframe after 0",
                                        "cursor on", "codec 4 for " + Socket()}));
    EXPECT_TRUE(Queued().empty());
}

// Received files are refused by the end that receives them, and both ends say so: a
// refusal the viewer sends back shows here, and one of files the viewer sent as input
// goes back to it as a notice.
TEST_F(UpstreamDispatcherTest, FilesRefusalsAreToldToBothEnds) {
    const LiveConnectionScope live(connections_, fds_[0], sender_);
    test::TempDir receiveFolder;
    ClipboardSync sync{[] { return std::make_shared<platform::MemoryClipboard>(); },
                       [&] { return receiveFolder.Path(); }};
    ClipboardExchange exchange(sync, "Alice");
    ClipboardApplyWorker apply(
        exchange, FilesRefusalReport(connections_, activity_.journal, fds_[0], "Alice"));
    context_.applyClipboard = [&](ClipboardPayload payload) { apply.Submit(std::move(payload)); };
    Start("Alice");
    Send(Control(InputControlCode::FilesRefused,
                 static_cast<uint64_t>(FilesRefusalReason::kDiskSpace)));
    // A list of 10,001 files, one more than a transfer may hold.
    std::vector<uint8_t> files(5, 0);
    StoreU32(files, 0, 10'001);
    InputPacket chunk = Control(InputControlCode::ClipboardChunk, 9, files.size());
    chunk.payloadType = static_cast<uint32_t>(ClipboardPayloadType::kFiles);
    Send(chunk);
    Send(files);
    std::array<uint8_t, kNoticeMessageSize> notice{};
    ASSERT_TRUE(RecvAllBytes(fds_[1], notice));
    EXPECT_EQ(notice, EncodeNotice(NoticeCode::FilesRefused,
                                   static_cast<uint32_t>(FilesRefusalReason::kTooManyFiles)));
    EXPECT_TRUE(test::WaitUntilPumping(
        [&] {
            return activity_.Has(FilesRefusedThereLine(
                       static_cast<uint32_t>(FilesRefusalReason::kDiskSpace), "Alice")) &&
                   activity_.Has(
                       "[!] Refused the 10001 file(s) (0 bytes) Alice copied: more than "
                       "10000 files in one transfer. Nothing was saved.");
        },
        test::kHangLimit));
    EXPECT_TRUE(Queued().empty());
}

// The viewer's clipboard applied on this machine's desktop, whose clipboard stalls until
// the test resumes it.
class UpstreamClipboardOnStalledDesktopTest : public UpstreamDispatcherTest {
  protected:
    void SetUp() override {
        UpstreamDispatcherTest::SetUp();
        context_.applyClipboard = [this](ClipboardPayload payload) {
            apply_.Submit(std::move(payload));
        };
    }
    void TearDown() override {
        desktop_->Resume();
        UpstreamDispatcherTest::TearDown();
    }
    // One text payload of `size` bytes that starts with `text`, sent as input.
    void SendCopy(const std::string& text, size_t size) {
        std::vector<uint8_t> bytes(size, ' ');
        std::copy(text.begin(), text.end(), bytes.begin());
        InputPacket chunk = Control(InputControlCode::ClipboardChunk, ++hash_, bytes.size());
        chunk.payloadType = static_cast<uint32_t>(ClipboardPayloadType::kText);
        Send(chunk);
        Send(bytes);
    }

    std::shared_ptr<test::StallingClipboard> desktop_ = std::make_shared<test::StallingClipboard>();
    test::TempDir receiveFolder_;
    ClipboardSync sync_{[this] { return desktop_; }, [this] { return receiveFolder_.Path(); }};
    ClipboardExchange exchange_{sync_, "viewer"};
    ClipboardApplyWorker apply_{exchange_};
    uint64_t hash_ = 0;
};

// Copies a viewer sends as input wait for the desktop's clipboard apart from its input
// lane, one at a time: while the clipboard stalls the lane holds none of them, and of
// those that came meanwhile the newest alone is applied once it answers.
TEST_F(UpstreamClipboardOnStalledDesktopTest, CopiesSentAsInputWaitOneAtATimeOutsideTheLane) {
    Start();
    SendCopy("first", 1 << 20);
    Sync();
    EXPECT_EQ(interactions_.Size(), 0u) << "the copy waits in the viewer's input lane";
    ASSERT_TRUE(desktop_->WaitForStalledWrite());
    for (int i = 2; i <= 8; ++i) {
        SendCopy("copy " + std::to_string(i), 1 << 20);
    }
    Sync();
    EXPECT_EQ(interactions_.Size(), 0u);
    desktop_->Resume();
    EXPECT_TRUE(apply_.WaitIdle(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(test::kHangLimit).count())));
    EXPECT_EQ(desktop_->Text().substr(0, 6), "copy 8");
    EXPECT_EQ(desktop_->Writes(), 2u);
}

// The input thread never waits for the clipboard: another viewer's pointer moves while
// the desktop's clipboard stalls over a copy this viewer sent as input.
TEST_F(UpstreamClipboardOnStalledDesktopTest, AStalledClipboardHoldsUpNoOnesPointer) {
    platform::RecordingInputInjector injector;
    prompts::GuardedScreenAreas guarded;
    RemoteInputInjection input{injector, guarded, activity_.journal};
    const ActionClipboard actionClipboard;
    std::atomic<bool> running{true};
    RemotePointer pointer;
    std::thread loop([&] {
        RunRemoteInteractionLoop(running, pointer, interactions_,
                                 {input, actionClipboard, connections_});
    });
    Start();
    SendCopy("stuck", 64);
    Sync();
    ASSERT_TRUE(desktop_->WaitForStalledWrite());
    RemoteCommand move;
    move.viewer = 1000;
    move.packet = Packet(0x200, 0, 0x40004000);
    interactions_.Push(move);
    EXPECT_TRUE(test::WaitUntil([&] {
        const auto events = injector.Events();
        return std::any_of(events.begin(), events.end(), [](const auto& event) {
            return event.kind == platform::RecordingInputInjector::Kind::kMove;
        });
    })) << "the pointer waited for the clipboard";
    desktop_->Resume();
    running = false;
    interactions_.Stop();
    loop.join();
}

// Every viewer's acknowledgement reaches the pipeline with its connection's own flag of
// owning the telemetry: the pipeline feeds the owner's and may move the telemetry to
// another viewer that keeps up better.
TEST_F(UpstreamDispatcherTest, AcknowledgementsGoToThePipelineWithTheConnectionsTelemetryFlag) {
    Start();
    Send(Control(InputControlCode::FrameAck, 0, 5));
    Sync();
    EXPECT_EQ(stream_.Calls(), std::vector<std::string>{"ack 5 from a non-owner"});
}

TEST_F(UpstreamDispatcherTest, MeetingGuestsOnlyWatch) {
    platform::ManualClock clock;
    platform::ScopedClockOverride clockOverride(clock);
    calls_.hostCall.registry.StartMeeting();
    Start();
    Send(Control(InputControlCode::MeetingDeclare));
    Send(Packet(0x100, 65));
    Send(Control(InputControlCode::Action, 5));
    SyncByKeyframe();
    EXPECT_TRUE(state_.meeting);
    EXPECT_EQ(connections_.MeetingSockets(), std::vector<int>{fds_[0]});
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(
        log_.WaitFor("DirectLanHost: dropped remote input - meeting connections are watch-only."));
    EXPECT_EQ(log_.CountAfterFlush("dropped an action command"), 0);  // within 5 s of the last line
    clock.AdvanceMs(5'000);
    Send(Control(InputControlCode::Action, 5));
    SyncByKeyframe();
    EXPECT_TRUE(log_.WaitFor("DirectLanHost: dropped an action command"));
    { HostConnScope scope(connections_, fds_[0]); }  // the connection's end forgets it
    EXPECT_TRUE(connections_.MeetingSockets().empty());
}

// The person at the host may take a minute to decide: meanwhile the viewer's input and
// actions go on arriving (the viewer's traffic is what keeps its session alive), and a
// second request asks nothing more.
TEST_F(UpstreamDispatcherTest, ElevationIsAskedWhileInputFlowsAndADeclineIsAnsweredWithANotice) {
    std::mutex mutex;
    std::condition_variable decided;
    bool answer = false;
    std::vector<std::string> asked;
    context_.askElevation = [&](const std::string& question, const std::function<bool()>&) {
        std::unique_lock lock(mutex);
        asked.push_back(question);
        decided.wait_for(lock, test::kHangLimit, [&] { return answer; });
        return false;
    };
    Start("Alice");
    Send(Control(InputControlCode::Elevation));
    Send(Control(InputControlCode::Elevation));
    Send(Packet(0x100, 65));
    Send(Control(InputControlCode::Action, 5));
    SyncByKeyframe();
    const auto commands = Queued();
    ASSERT_EQ(commands.size(), 2u) << "input waited for the question";
    EXPECT_EQ(commands[0].kind, RemoteCommandKind::kRemoteInput);
    EXPECT_EQ(commands[1].kind, RemoteCommandKind::kActionCommand);
    EXPECT_TRUE(log_.WaitFor("elevation request ignored - the local user is still being asked"));
    {
        std::lock_guard lock(mutex);
        answer = true;
    }
    decided.notify_all();
    std::array<uint8_t, kNoticeMessageSize> notice{};
    ASSERT_TRUE(RecvAllBytes(fds_[1], notice));
    EXPECT_EQ(notice, EncodeNotice(NoticeCode::ElevationDeclined, 0));
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, std::vector<std::string>{"The remote user Alice (DirectLanHost) asks to run "
                                              "this session with ADMINISTRATOR rights."});
}

// A viewer that leaves while its question is open takes the question with it: the
// reader ends at once instead of waiting out the prompt.
TEST_F(UpstreamDispatcherTest, AnOpenElevationQuestionIsWithdrawnWhenTheViewerLeaves) {
    std::atomic<bool> asking{false};
    std::atomic<bool> withdrawn{false};
    context_.askElevation = [&](const std::string&, const std::function<bool()>& stillWanted) {
        asking = true;
        const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
        while (stillWanted() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        withdrawn = !stillWanted();
        return true;
    };
    Start();
    Send(Control(InputControlCode::Elevation));
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    while (!asking && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(asking);
    Finish();
    EXPECT_TRUE(withdrawn);
}

TEST_F(UpstreamDispatcherTest, AnswersTheViewersIdentityOnceAndNamesItInTheLog) {
    Start();
    Send(*EncodeIdentityMessage("Al\nice", "Org\r"));  // no forged lines
    const auto expected = *EncodeIdentityMessage("host-box", "Acme");
    std::vector<uint8_t> reply(expected.size());
    ASSERT_TRUE(RecvAllBytes(fds_[1], reply));
    EXPECT_EQ(reply, expected);
    Send(*EncodeIdentityMessage("Alice", ""));  // no second answer
    Send(Control(InputControlCode::SessionEnding, 1));
    Sync();
    EXPECT_TRUE(log_.WaitFor("DirectLanHost: connected as \"Alice - Org\"."));
    EXPECT_TRUE(log_.WaitFor("[-] Alice closed the session."));
}

TEST_F(UpstreamDispatcherTest, IntroducesItselfFirstWhenTheViewerDid) {
    Start("Bob", true);
    const auto expected = *EncodeIdentityMessage("host-box", "Acme");
    std::vector<uint8_t> reply(expected.size());
    ASSERT_TRUE(RecvAllBytes(fds_[1], reply));
    EXPECT_EQ(reply, expected);
}

TEST_F(UpstreamDispatcherTest, FeedsVideoFeedbackAndDigestsAndSkipsOversizedIdentities) {
    Start();
    VideoFeedbackHeader feedback;
    feedback.lastDecodedSequence = 12;
    feedback.keyFrameRequested = true;
    Send(EncodeVideoFeedback(feedback));
    PlaneDigestWatermarkedHeader digest;
    digest.rowBytes = 3;
    Send(EncodePlaneDigestHeader(digest));
    Send(std::vector<uint8_t>{1, 2, 3});
    IdentityHeader oversized;
    oversized.nameLength = 300;
    Send(EncodeIdentityHeader(oversized));
    Send(std::vector<uint8_t>(300, 'x'));
    Sync();
    EXPECT_EQ(stream_.Calls(), (std::vector<std::string>{"feedback 12", "digest 3"}));
    EXPECT_TRUE(
        log_.WaitFor("viewer requested video keyframe via video feedback (lastDecodedSeq=12)."));
    EXPECT_TRUE(log_.WaitFor("DirectLanHost: identity claims 300+0 bytes - ignoring it."));
    EXPECT_FALSE(ended_);
}

TEST_F(UpstreamDispatcherTest, EndsOnMalformedStreams) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* logLine;
    } cases[] = {
        {"unknown magic", {'Z', 'Z', 'Z', 'Z'}, "unexpected magic"},
        {"digest over its cap",
         [] {
             PlaneDigestWatermarkedHeader digest;
             digest.rowBytes = 300;
             const auto head = EncodePlaneDigestHeader(digest);
             return std::vector<uint8_t>(head.begin(), head.end());
         }(),
         "DirectLanHost: plane digest claims 300 rows (cap 256) - closing."},
    };
    for (const auto& c : cases) {
        ended_ = false;
        Start();
        Send(c.bytes);
        EXPECT_TRUE(WaitEnded()) << c.name;
        EXPECT_TRUE(log_.WaitFor(c.logLine)) << c.name;
        reader_.join();
    }
}

TEST_F(UpstreamDispatcherTest, AnEndedReaderLeavesNothingOfItsViewerBehind) {
    struct RunningCapture final : hostprivacy::CaptureFilter {
        void RefreshContentFilter() override {}
    } capture;
    privacy_.AttachCapture(capture);
    Start();
    Send(Control(InputControlCode::VideoCodecCaps, 0x10));
    Send(EncodePrivacyModePacket(true));
    Sync();
    ASSERT_TRUE(monitors_->blanked);
    Finish();
    EXPECT_EQ(stream_.Calls().back(), "remove " + Socket());
    // A viewer that goes away with the screens blacked out must not leave them so.
    EXPECT_FALSE(monitors_->blanked);
    EXPECT_FALSE(privacy_.Active());
    EXPECT_TRUE(log_.WaitFor(
        "DirectLanHost: connection ended with Privacy Mode on - lowering the overlay."));
    privacy_.DetachCapture(capture);
}

TEST_F(UpstreamDispatcherTest, StopsReadingOnceTheConnectionStops) {
    Start();
    Send(Packet(0x100, 65));
    Sync();
    state_.running = false;
    Send(Packet(0x100, 66));  // wakes the read, which now sees the flag
    EXPECT_TRUE(WaitEnded());
    EXPECT_EQ(Queued().size(), 1u);
}

// A viewer that says it ends the session and closes at once may find the host's end
// first: a send that found it gone closed the connection (shutting its socket down) and
// ended the session before the reader came to the notice. The notice still counts, and
// the session does not read as cut off.
TEST_F(UpstreamDispatcherTest, AnEndNoticeCountsWhenTheConnectionEndedBeforeItWasRead) {
    Send(Control(InputControlCode::SessionEnding, 1));
    sender_.Close();
    shutdown(fds_[0], SHUT_RDWR);
    state_.running = false;
    Start("Alice");
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(state_.viewerEnded);
    EXPECT_TRUE(log_.WaitFor("[-] Alice closed the session."));
}

}  // namespace
}  // namespace velmor
