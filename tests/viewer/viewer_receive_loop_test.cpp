/*
 * Runs the viewer's receive loop, ReceiveHostMessages, on the test thread against a host thread
 * that writes a scripted byte stream into the accepted session's socket and usually shuts its
 * write side. The loop hands each message to ViewerMessageHandlers, whose sinks record tile
 * frames, clipboard payloads and cursor packets in the fixture; other messages change the session,
 * the activity lines, the status reports or the frame acknowledgements read back at the host. Most
 * tests then tear the session down and check what the user was told, that the socket closed and
 * that the registry no longer lists the session. Parameterised suites cover each session-ending
 * reason and each malformed message that ends a session.
 */
#include "viewer/viewer_receive_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "protocol/call_roster_message.h"
#include "protocol/chat_message.h"
#include "protocol/clipboard_chunk_message.h"
#include "protocol/identity_message.h"
#include "protocol/notice_messages.h"
#include "protocol/screen_choice.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/accepted_session.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {
namespace {

using Bytes = std::vector<uint8_t>;

// Concatenates the parts in order into one buffer, so several messages, or a header and its
// payload, go out in a single send.
Bytes Join(std::initializer_list<std::span<const uint8_t>> parts) {
    Bytes all;
    for (auto part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A 64x32 frame of one record whose wire and raw sizes both equal the payload's length; the
// recording sink never decodes the payload, so any bytes will do.
Bytes TileFrame(uint64_t sequence, Bytes payload) {
    FrameHeader header;
    header.wireSize = static_cast<uint32_t>(payload.size());
    header.rawSize = header.wireSize;
    header.width = 64;
    header.height = 32;
    header.recordCount = 1;
    header.frameSequence = sequence;
    return Join({SerializeFrameHeader(header), payload});
}

// A clipboard chunk header for payload type 1 followed by its bytes; flag, index and hash come
// from the caller, chunkLength from the byte count.
Bytes Chunk(uint8_t flag, uint16_t index, uint64_t hash, Bytes bytes) {
    ClipboardChunkHeader header;
    header.payloadType = 1;
    header.flag = flag;
    header.index = index;
    header.chunkLength = static_cast<uint32_t>(bytes.size());
    header.payloadHash = hash;
    return Join({EncodeClipboardChunkHeader(header), bytes});
}

// The four bytes of magic, least significant first.
Bytes Magic(uint32_t magic) {
    return {static_cast<uint8_t>(magic), static_cast<uint8_t>(magic >> 8),
            static_cast<uint8_t>(magic >> 16), static_cast<uint8_t>(magic >> 24)};
}

// The session's receive thread against a scripted host that sends its messages and
// then, unless told otherwise, closes its end.
class ViewerReceiveLoopTest : public test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        // The target is the address the expected activity and status lines name; registering the
        // session gives teardown an entry to remove.
        session_->target = "10.0.0.7";
        session_->id = viewer_.Sessions().NextSessionId();
        viewer_.AddSession(session_);
        sinks_.tileFrame = [this](const FrameHeader& header, std::span<const uint8_t> payload) {
            frames_.push_back(header.frameSequence);
            framePayloads_.emplace_back(payload.begin(), payload.end());
        };
        sinks_.clipboard = [this](ClipboardPayload payload) {
            clipboards_.push_back(std::move(payload));
        };
        sinks_.cursorPacket = [this](Bytes packet) { cursors_.push_back(std::move(packet)); };
    }

    void TearDown() override {
        viewer_.RemoveSession(session_->id);
        AcceptedSessionTest::TearDown();
    }

    // A thread that runs `close` once the loop decoded its first tile frame.
    std::thread CloseAfterFirstFrame(std::function<void()> close) {
        // The wrapper replaces the current tile sink, so this must be called before Receive builds
        // its handlers from sinks_; frameSeen_ is atomic because the loop's thread sets it and the
        // closing thread reads it.
        auto decode = sinks_.tileFrame;
        sinks_.tileFrame = [this, decode](const FrameHeader& header,
                                          std::span<const uint8_t> payload) {
            decode(header, payload);
            frameSeen_ = true;
        };
        return std::thread([this, close = std::move(close)] {
            // The script must carry a tile frame, or this loop never ends and the caller's join
            // blocks.
            while (!frameSeen_)
                std::this_thread::yield();
            close();
        });
    }

    // Runs the loop until it ends, then the teardown.
    void RunAgainst(const std::vector<Bytes>& script, bool hostCloses = true) {
        Receive(script, hostCloses);
        EndSession();
    }
    // The receive loop alone, the session still standing afterwards.
    void Receive(const std::vector<Bytes>& script, bool hostCloses = true) {
        // The host writes on its own thread because the loop blocks reading on this one; the
        // script is captured by reference and outlives the thread, which is joined before
        // returning.
        std::thread host([&] {
            for (const auto& message : script)
                ASSERT_TRUE(hostChannel_.SendAll(message.data(), message.size()));
            if (hostCloses)
                ::shutdown(sockets_.Second(), SHUT_WR);
        });
        ViewerMessageHandlers handlers(viewer_, session_, sinks_);
        ReceiveTiming timing;
        // Returns once the stream ends, a message ends the session or the session is closed from
        // another thread.
        ReceiveHostMessages(*session_, handlers, timing);
        host.join();
    }
    void EndSession() {
        // Pumping the main queue runs what teardown posted there, so the activity lines, reports
        // and registry are settled before the expectations read them.
        TearDownAcceptedSession(viewer_, session_, platform::SteadyNowMs());
        platform::PumpMainQueue();
    }

    // The viewer's frame acknowledgements, read at the host after the loop ended.
    std::vector<uint64_t> AcksAtHost() {
        std::vector<uint64_t> acks;
        while (true) {
            // Reading stops at the first missing message; only FrameAck input packets are kept,
            // their value being the acknowledged frame sequence.
            auto message = hostReader_.ReadNext();
            if (!message)
                return acks;
            const auto* packet = std::get_if<InputPacket>(&message->header);
            if (packet && packet->Is(InputControlCode::FrameAck))
                acks.push_back(packet->pointerOrValue);
        }
    }

    ViewerMessageSinks sinks_;
    // A reference to the base fixture's recorded lines, so it sees every line added after SetUp.
    std::vector<std::string>& activity_ = recorded_.lines;
    std::vector<uint64_t> frames_;
    std::vector<Bytes> framePayloads_;
    std::vector<ClipboardPayload> clipboards_;
    std::vector<Bytes> cursors_;
    std::atomic<bool> frameSeen_{false};
};

TEST_F(ViewerReceiveLoopTest, FramesAreDecodedAndAcknowledgedUntilTheHostCloses) {
    // A keep-alive and a HostBuild notice between the frames are consumed without producing frames
    // or activity lines.
    const auto keepAlive = EncodeKeepAlive();
    const Bytes keep(keepAlive.begin(), keepAlive.end());
    const auto notice = EncodeNotice(NoticeCode::HostBuild, 520);
    RunAgainst(
        {TileFrame(7, Bytes(100, 1)), keep, Bytes(notice.begin(), notice.end()), TileFrame(8, {})});
    EXPECT_EQ(frames_, (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(framePayloads_[0], Bytes(100, 1));
    // Each decoded frame is acknowledged with its own sequence, in the order received.
    EXPECT_EQ(AcksAtHost(), (std::vector<uint64_t>{7, 8}));
    EXPECT_FALSE(session_->remoteEnding) << "only code 8 announces an ending";
    // A host that simply closes yields only the generic closing line for a session outside a
    // meeting.
    EXPECT_EQ(activity_, (std::vector<std::string>{"[*] Remote Desktop session closed."}));
    EXPECT_EQ(session_->socket, -1);
    EXPECT_TRUE(viewer_.Sessions().Snapshot().empty());
}

// The host says an action did not happen: the person who asked reads it, and the
// session goes on.
TEST_F(ViewerReceiveLoopTest, AnActionTheHostCouldNotCarryOutIsSaidPlainly) {
    Bytes stream;
    // The three notices go out in one send, each becomes its own line in the order sent, and the
    // frame after them still decodes.
    for (const uint32_t action : {1, 6, 7}) {
        const auto notice = EncodeNotice(NoticeCode::ActionNotDone, action);
        stream.insert(stream.end(), notice.begin(), notice.end());
    }
    RunAgainst({stream, TileFrame(9, {})});
    EXPECT_EQ(frames_, (std::vector<uint64_t>{9}));
    EXPECT_FALSE(session_->remoteEnding);
    EXPECT_EQ(activity_,
              (std::vector<std::string>{
                  "[!] The host has no system monitor to open: none of its desktop's applications "
                  "is in the System and Monitor categories (a console one, such as htop, also "
                  "needs x-terminal-emulator or xterm there).",
                  "[!] Nothing was typed on the host: the text did not reach its clipboard.",
                  "[!] The host did not carry out that action: it has nothing to do it with.",
                  "[*] Remote Desktop session closed."}));
}

// One session-ending reason code and the exact activity line it produces.
struct EndingCase {
    uint32_t reason;
    std::string line;
};

// Lets gtest print a failing case by its reason number.
void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << "reason " << c.reason;
}

class EndingNoticeTest : public ViewerReceiveLoopTest,
                         public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingNoticeTest, NamesTheReasonAtTeardown) {
    // The host sends only the ending notice and closes; the reason's line stands in place of the
    // generic closing line, not beside it.
    const auto notice = EncodeNotice(NoticeCode::SessionEnding, GetParam().reason);
    RunAgainst({Bytes(notice.begin(), notice.end())});
    EXPECT_TRUE(session_->remoteEnding);
    EXPECT_EQ(activity_, (std::vector<std::string>{GetParam().line}));
}

// Test names take the reason number, as in
// Reasons/EndingNoticeTest.NamesTheReasonAtTeardown/Reason3.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EndingNoticeTest,
    ::testing::Values(EndingCase{3, "[-] The meeting was ended by the host."},
                      EndingCase{
                          2, "[-] The remote PC closed Velmor Remote. Session closed by remote."},
                      EndingCase{4, "[-] No meeting is on at 10.0.0.7."},
                      EndingCase{5, "[-] The meeting at 10.0.0.7 is full."},
                      EndingCase{9, "[-] Session closed by remote."}),
    [](const auto& info) { return "Reason" + std::to_string(info.param.reason); });

// A meeting guest's activity says how the meeting went for it as its status line does:
// a host whose connection closed without a word was lost, a guest that left closed it.
TEST_F(ViewerReceiveLoopTest, AMeetingGuestSaysAHostThatVanishedWasLost) {
    session_->meeting = true;
    // The host sends one frame and closes with no ending notice, which a meeting guest reports as
    // lost in both the activity pane and the status line.
    RunAgainst({TileFrame(1, {})});
    EXPECT_EQ(activity_,
              (std::vector<std::string>{
                  "[!] Connection to 10.0.0.7 lost - the connection closed without a word from "
                  "it."}));
    ASSERT_FALSE(reports_.statusLines.empty());
    EXPECT_EQ(reports_.statusLines.back().text, "Connection to 10.0.0.7 lost.");
}

// A meeting guest is in the meeting once its host lists it, and says so once; one the
// host turned away says why, and never that it joined.
TEST_F(ViewerReceiveLoopTest, AMeetingGuestJoinsOnceTheHostListsIt) {
    session_->meeting = true;
    std::vector<CallRosterEntry> rows(2);
    // Row 1 carries id 5, the id given as the roster's first argument, so this viewer finds itself
    // listed; the same roster arrives twice and yields one joined line.
    rows[1].participantId = 5;
    const auto roster = *EncodeCallRoster(5, kNoParticipant, rows);
    const auto ended = EncodeNotice(NoticeCode::SessionEnding, kSessionEndingMeetingEnded);
    RunAgainst({roster, roster, Bytes(ended.begin(), ended.end())});
    EXPECT_EQ(activity_, (std::vector<std::string>{"[+] Joined the meeting.",
                                                   "[-] The meeting was ended by the host."}));
}

TEST_F(ViewerReceiveLoopTest, AMeetingGuestTurnedAwaySaysWhyAndNeverThatItJoined) {
    session_->meeting = true;
    const auto notice = EncodeNotice(NoticeCode::SessionEnding, kSessionEndingNoMeeting);
    // Turned away before any roster, so no joined line precedes the reason.
    RunAgainst({Bytes(notice.begin(), notice.end())});
    EXPECT_EQ(activity_, (std::vector<std::string>{"[-] No meeting is on at 10.0.0.7."}));
    ASSERT_FALSE(reports_.statusLines.empty());
    EXPECT_EQ(reports_.statusLines.back().text, "No meeting is on at 10.0.0.7.");
}

// A host that sends a guest's lines back makes each line sent only when it comes back;
// one that never comes back is said to have not reached the host.
TEST_F(ViewerReceiveLoopTest, AChatLineShowsAsSentOnlyOnceTheHostSentItBack) {
    session_->meeting = true;
    session_->hostHasCallMedia = true;
    session_->hostEchoesChat = true;
    session_->participantId = 5;
    ASSERT_TRUE(SendMeetingChat(recorded_.journal, session_.get(), L"first"));
    ASSERT_TRUE(SendMeetingChat(recorded_.journal, session_.get(), L"second"));
    // With these flags each sent line is held as pending, as the count of 2 shows, until an echo
    // clears it.
    ASSERT_EQ(session_->callState.PendingChatCount(), 2u);
    const uint64_t firstSent = session_->callState.ChatLog().front().timeMs;

    ChatHeader echo;
    echo.senderId = 5;
    // The echo matches the first line by sender 5 and its send time, so that line stops pending in
    // place while the second still waits.
    echo.sendTimeMs = firstSent;
    // Receive alone keeps the session standing, so the chat log is read before teardown.
    Receive({*EncodeChatMessage(echo, "first")});
    const auto log = session_->callState.ChatLog();
    ASSERT_EQ(log.size(), 2u) << "the line came back, not a second copy of it";
    EXPECT_FALSE(log[0].pending);
    EXPECT_TRUE(log[1].pending);
    // Teardown reports the one line that never came back.
    EndSession();
    EXPECT_EQ(activity_.back(), "[!] 1 chat line did not reach 10.0.0.7.");
}

TEST_F(ViewerReceiveLoopTest, AMeetingGuestThatLeftSaysItLeft) {
    session_->meeting = true;
    // CloseAsAsked runs on another thread once frame 1 is decoded; the host never closes, so only
    // that close ends the loop, and it reads as leaving, not as lost.
    std::thread leave = CloseAfterFirstFrame([this] { session_->CloseAsAsked(); });
    RunAgainst({TileFrame(1, {})}, /*hostCloses=*/false);
    leave.join();
    EXPECT_EQ(activity_, (std::vector<std::string>{"[*] You left the meeting."}));
    ASSERT_FALSE(reports_.statusLines.empty());
    EXPECT_EQ(reports_.statusLines.back().text, "You left the meeting.");
}

// The host says how many screens it has and which one every viewer sees, and the size of
// that screen; the session menu reads them from the session, and the tab hears of each
// size once the session holds it.
TEST_F(ViewerReceiveLoopTest, HostScreensNoticeSetsTheScreensAndTheShownOne) {
    const auto two = EncodeNotice(NoticeCode::HostScreens, EncodeHostScreens({2, kAllScreens}));
    const auto one = EncodeNotice(NoticeCode::HostScreens, EncodeHostScreens({1, 0}));
    const auto oneSize =
        EncodeNotice(NoticeCode::HostScreenSize, EncodeHostScreenSize({5120, 2880}));
    const auto bothSize =
        EncodeNotice(NoticeCode::HostScreenSize, EncodeHostScreenSize({10240, 2880}));
    // Starting at screen 1 lets the change to kAllScreens show that the notice overwrote the shown
    // screen.
    session_->monitorIndex = 1;
    std::vector<HostScreenSize> heard;
    // The sink reads the size from the session, so each heard value shows the session held that
    // size before the sink ran.
    sinks_.hostScreenSize = [&] {
        heard.push_back(DecodeHostScreenSize(session_->hostScreenSize));
    };
    // The newest notice holds: a monitor plugged in and every screen shown.
    RunAgainst({Bytes(one.begin(), one.end()), Bytes(oneSize.begin(), oneSize.end()),
                Bytes(two.begin(), two.end()), Bytes(bothSize.begin(), bothSize.end())});
    EXPECT_EQ(session_->hostScreenCount, 2u);
    EXPECT_EQ(session_->monitorIndex, kAllScreens);
    EXPECT_EQ(DecodeHostScreenSize(session_->hostScreenSize), (HostScreenSize{10240, 2880}));
    EXPECT_EQ(heard, (std::vector<HostScreenSize>{{5120, 2880}, {10240, 2880}}));
    EXPECT_FALSE(session_->remoteEnding);
}

TEST_F(ViewerReceiveLoopTest, HostIdentityLabelsTheSessionAndAnEmptyNameIsIgnored) {
    // Only changes made by the script and the teardown are counted.
    const int changesBefore = reports_.sessionsChanged;
    // Bytes that are not UTF-8 never reach the label or the activity pane: a name of
    // them counts as no name, an organisation of them as none.
    RunAgainst({*EncodeIdentityMessage("", "Org"), *EncodeIdentityMessage("Zo\xEB", "Lab"),
                *EncodeIdentityMessage("Ada's Mac", "L\xC3"),
                *EncodeIdentityMessage("Ada's Mac", "Lab")});
    // The empty and the non-UTF-8 names leave the label alone; a non-UTF-8 organisation gives a
    // line with the name only, and the last identity adds Lab.
    EXPECT_EQ(ViewerSessionLabel(*session_), "Ada's Mac - Lab");
    EXPECT_EQ(activity_, (std::vector<std::string>{"[*] Connected to Ada's Mac.",
                                                   "[*] Connected to Ada's Mac - Lab.",
                                                   "[*] Remote Desktop session closed."}));
    EXPECT_EQ(reports_.sessionsChanged - changesBefore, 3) << "the two identities and the teardown";
}

TEST_F(ViewerReceiveLoopTest, ClipboardChunksAreReassembledAndOutOfSequenceOnesAbandoned) {
    // Hash 11 sends indices 0, 1, 2 and yields aaabbc; hash 22 repeats index 1 and is dropped, its
    // closing chunk yielding nothing; hash 33 gets only index 0 before a hash-44 chunk replaces
    // it, and that chunk alone yields qq.
    RunAgainst({
        Chunk(1, 0, 11, Bytes(3, 'a')), Chunk(1, 1, 11, Bytes(2, 'b')),
        Chunk(3, 2, 11, Bytes(1, 'c')),  // one payload
        Chunk(1, 0, 22, Bytes(1, 'x')), Chunk(1, 1, 22, Bytes(1, 'y')),
        Chunk(1, 1, 22, Bytes(1, 'y')), Chunk(3, 2, 22, Bytes(1, 'z')),  // abandoned
        Chunk(1, 0, 33, Bytes(1, 'p')), Chunk(0, 0, 44, Bytes(2, 'q')),  // restarted
    });
    ASSERT_EQ(clipboards_.size(), 2u);
    EXPECT_EQ(clipboards_[0].bytes, Bytes({'a', 'a', 'a', 'b', 'b', 'c'}));
    EXPECT_EQ(clipboards_[0].hash, 11u);
    EXPECT_EQ(clipboards_[1].bytes, Bytes({'q', 'q'}));
    EXPECT_EQ(clipboards_[1].hash, 44u);
}

TEST_F(ViewerReceiveLoopTest, RosterSetsOurIdAndCameraPermissionAndEmptyCursorIsNothing) {
    // The roster names 5 as this viewer's id, so row 1 is marked as self and its camera permission
    // becomes the session's; row 0 is another entry.
    std::vector<CallRosterEntry> rows(2);
    rows[0].participantId = 0;
    rows[1].participantId = 5;
    rows[1].cameraAllowed = true;
    // A cursor header of length 0 carries no image and never reaches the cursor sink.
    const auto emptyCursor = EncodeCursorHeader(CursorHeader{0});
    Receive({*EncodeCallRoster(5, kNoParticipant, rows),
             Bytes(emptyCursor.begin(), emptyCursor.end())});
    EXPECT_EQ(session_->participantId, 5);
    EXPECT_TRUE(session_->cameraAllowed);
    EXPECT_TRUE(cursors_.empty());
    const auto participants = session_->callState.Participants();
    ASSERT_EQ(participants.size(), 2u);
    EXPECT_FALSE(participants[0].isSelf);
    EXPECT_TRUE(participants[1].isSelf);
    EndSession();
    // Teardown clears the participant id and the participant list.
    EXPECT_EQ(session_->participantId, 0) << "the call is over for this session";
    EXPECT_TRUE(session_->callState.Participants().empty());
}

TEST_F(ViewerReceiveLoopTest, OversizedChatIsSkippedAndTheNextMessageRead) {
    // A text length of 3000 is refused, yet its 3000 bytes are still read past; frame 9 decoding
    // after them shows the stream stayed in step.
    ChatHeader chat;
    chat.textLength = 3000;
    RunAgainst({Join({EncodeChatHeader(chat), Bytes(3000, 'x')}), TileFrame(9, {})});
    EXPECT_EQ(frames_, (std::vector<uint64_t>{9}));
}

// A malformed message, the name its test takes, and the log line its rejection writes.
struct MalformedCase {
    const char* name;
    Bytes message;
    std::string logLine;
};

MalformedCase BogusFrame() {
    FrameHeader header;
    // 64 MiB plus one byte, 67108865, the length the expected line quotes.
    header.wireSize = (64u << 20) + 1;
    const auto bytes = SerializeFrameHeader(header);
    return {"frame", Bytes(bytes.begin(), bytes.end()),
            "[CLIENT] Bogus frame payload length 67108865 - ending the session."};
}

MalformedCase BogusCursor() {
    // 512 KiB plus one byte, 524289.
    const auto bytes = EncodeCursorHeader(CursorHeader{(512u << 10) + 1});
    return {"cursor", Bytes(bytes.begin(), bytes.end()),
            "[CLIENT] Bogus cursor payload length 524289 - ending the session."};
}

MalformedCase BogusRoster() {
    // The roster magic followed by four 16-bit fields, low byte first; the first, 17, is the
    // participant count the log line quotes.
    Bytes roster = Magic(kMagicCallRoster);
    for (uint16_t v : {uint16_t{17}, uint16_t{1}, kNoParticipant, uint16_t{0}}) {
        roster.push_back(static_cast<uint8_t>(v));
        roster.push_back(static_cast<uint8_t>(v >> 8));
    }
    return {"roster", roster, "[CALL] Roster claims 17 participants - dropping."};
}

// A magic no handler knows, after which message boundaries can no longer be found, so the session
// is closed.
MalformedCase UnknownMagic() {
    return {"magic", Magic(0x12345678),
            "[CLIENT] Unexpected magic 0x12345678 - the stream is out of step; closing the "
            "session."};
}

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedHostTest : public ViewerReceiveLoopTest,
                          public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedHostTest, EndsTheSessionCleanly) {
    test::LogCapture log;
    // The host keeps its end open, so the loop ends only because of the malformed message; frame
    // 2, written after it, is never decoded.
    RunAgainst({TileFrame(1, {}), GetParam().message, TileFrame(2, {})}, /*hostCloses=*/false);
    EXPECT_TRUE(log.WaitFor(GetParam().logLine));
    EXPECT_EQ(frames_, (std::vector<uint64_t>{1})) << "nothing after the malformed message";
    EXPECT_EQ(session_->socket, -1);
    EXPECT_EQ(activity_.back(), "[*] Remote Desktop session closed.");
    EXPECT_TRUE(viewer_.Sessions().Snapshot().empty());
}

// Each case's name becomes its test name, as in
// Messages/MalformedHostTest.EndsTheSessionCleanly/frame.
INSTANTIATE_TEST_SUITE_P(Messages, MalformedHostTest,
                         ::testing::Values(BogusFrame(), BogusCursor(), BogusRoster(),
                                           UnknownMagic()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerReceiveLoopTest, CloseFromAnotherThreadEndsTheBlockedLoop) {
    // The host never closes, so after frame 3 the loop blocks reading until Close from the other
    // thread ends it; that ending gives only the generic line.
    std::thread closer = CloseAfterFirstFrame([this] { session_->Close(); });
    RunAgainst({TileFrame(3, {})}, /*hostCloses=*/false);
    closer.join();
    EXPECT_EQ(frames_, (std::vector<uint64_t>{3}));
    EXPECT_EQ(activity_, (std::vector<std::string>{"[*] Remote Desktop session closed."}));
}

// An interface thread that runs the notice the moment it is posted must already find
// the session gone, or it redraws the closed session's tab and keeps it until the next
// unrelated redraw.
TEST_F(ViewerReceiveLoopTest, SessionsChangedArrivesAfterTheSessionLeftTheRegistry) {
    const uint64_t id = session_->id;
    std::vector<bool> listedWhenNotified;
    // Records, at the moment of each notice, whether the session is still listed.
    reports_.onSessionsChanged = [&] {
        bool listed = false;
        for (const auto& session : viewer_.Sessions().Snapshot())
            listed = listed || session->id == id;
        listedWhenNotified.push_back(listed);
    };
    // Each posted task runs at once on the posting thread, as on the interface thread the comment
    // above describes.
    platform::SetMainQueueBackend([](platform::MainTask task) { task(); });
    RunAgainst({});
    // Restores the default backend and clears the callback so later tests do not run through them.
    platform::SetMainQueueBackend(nullptr);
    reports_.onSessionsChanged = nullptr;
    // Exactly one notice, and by then the session had left the registry.
    EXPECT_EQ(listedWhenNotified, (std::vector<bool>{false}));
}

// The host asks for a keyframe of this machine's camera (a member of its call cannot
// decode it until one comes): the camera's next picture is one, and the one after is not.
TEST_F(ViewerReceiveLoopTest, ACameraKeyframeNoticeMakesTheCamerasNextPictureAKeyframe) {
    calls_.gate.camera = 1;
    camera::CameraBroadcaster& camera = calls_.cameraBroadcaster;
    const uint64_t subscription = camera.Subscribe();
    ASSERT_NE(subscription, 0u);
    // 32 * 32 * 4 bytes of one value, four bytes per pixel for the 32x32 picture submitted.
    const Bytes pixels(size_t{32} * 32 * 4, 0x80);
    // Encodes one picture and tells whether it is a VP8 keyframe.
    const auto nextIsKeyframe = [&] {
        camera.SubmitCapturedFrame(32, 32, pixels.data(), pixels.size());
        camera::EncodedCameraFrame frame;
        EXPECT_TRUE(camera.WaitForFrame(subscription, frame, 0));
        // In a VP8 frame tag the lowest bit of the first byte is 0 for a keyframe; an empty frame
        // counts as not one.
        return !frame.bytes.empty() && (frame.bytes[0] & 1) == 0;
    };
    EXPECT_TRUE(nextIsKeyframe()) << "a new subscription starts with one";
    EXPECT_FALSE(nextIsKeyframe());
    const auto notice = EncodeNotice(NoticeCode::CameraKeyframe, 0);
    // The notice reaches the camera through the session's handlers before the loop ends, so the
    // next picture taken afterwards is a keyframe.
    RunAgainst({Bytes(notice.begin(), notice.end())});
    EXPECT_TRUE(nextIsKeyframe());
    EXPECT_FALSE(nextIsKeyframe());
    camera.Unsubscribe(subscription);
}

}  // namespace
}  // namespace velmor
