/*
 * Tests that session-ending notices reach the right connections and keep the byte stream whole.
 * Each connection's writes are recorded by a RecordedCalls, whose SessionSender is also handed to
 * the cursor and audio push loops, so notices and streamed messages share one write path. The
 * first test announces 300 times while both loops run, then checks every recorded write is a whole
 * notice or a whole header-plus-payload message. The other two use real socket pairs: one checks
 * that a meeting end reaches and drops only tracked guests, the other that HostedSessions lists,
 * ends and notifies a single served viewer.
 */
#include "host/session_notices.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/cursor_broadcaster.h"
#include "foundation/wire_bytes.h"
#include "host/audio_push_loop.h"
#include "host/cursor_push_loop.h"
#include "host/host_connections.h"
#include "host/hosted_sessions.h"
#include "protocol/audio_message.h"
#include "protocol/cursor_message.h"
#include "protocol/notice_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_audio_streams.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Every write call one connection made, in order.
class RecordedCalls {
  public:
    // The returned sender records each write, whole, as one entry and always reports success.
    SessionSender& Sender() { return sender_; }
    // Returns a copy taken under the lock, so the test can scan it while the push loops are still
    // writing.
    std::vector<std::vector<uint8_t>> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> calls_;
    // Declared after mutex_ and calls_ so both exist before the callback, which captures this, can
    // run.
    SessionSender sender_{[this](std::span<const uint8_t> bytes, int64_t) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(bytes.begin(), bytes.end());
        return true;
    }};
};

// Calls shorter than 4 bytes yield 0 instead of a read past their end.
uint32_t MagicOf(const std::vector<uint8_t>& call) {
    return call.size() < 4 ? 0 : LoadU32(call, 0);
}

// Both the exact notice size and the notice magic must match, so a streamed message cannot be
// counted as a notice.
bool IsNotice(const std::vector<uint8_t>& call) {
    return call.size() == kNoticeMessageSize && MagicOf(call) == kMagicNotice;
}

// The ending notice reaches a connection while its cursor and audio loops stream
// header-and-payload messages, and never lands between a header and its payload.
class SessionEndingWhileStreamingTest : public test::PulseAudioTest {};

TEST_F(SessionEndingWhileStreamingTest, TheNoticeNeverFallsInsideATwoCallMessage) {
    // A socket number no real connection has; the notice travels through the sender.
    constexpr int kSocket = 1 << 20;
    RecordedCalls connection;
    HostConnections connections;
    const HostConnScope listed(connections, kSocket);
    const LiveConnectionScope live(connections, kSocket, connection.Sender());
    const std::string tag = "NoticeTest";
    // Both loops keep running until this flag is cleared during shutdown.
    platform::RunFlag running{true};
    std::atomic<bool> on{true};
    hostcursor::CursorBroadcaster broadcaster;
    // The cursor loop writes through the same sender the notices use, which is what lets a notice
    // collide with its messages.
    const CursorPushContext cursor{tag, running, on, connection.Sender(), broadcaster, nullptr};
    audio::OwnPlayback ownPlayback;
    hostaudio::AudioBroadcaster screenAudio(ownPlayback);
    const AudioPushContext audio{tag,         running, on,     connection.Sender(),
                                 screenAudio, nullptr, nullptr};
    std::thread cursorLoop([&] { CursorPushLoop(cursor); });
    std::thread audioLoop([&] { AudioPushLoop(audio); });
    std::atomic<bool> publishing{true};
    // Feeds the cursor loop a new 64-byte shape about every millisecond, filled with a counter
    // that wraps after 255, so cursor messages keep flowing.
    std::thread shapes([&] {
        for (uint8_t i = 0; publishing; ++i) {
            broadcaster.Publish(std::vector<uint8_t>(64, i));
            std::this_thread::sleep_for(1ms);
        }
    });
    constexpr int kNotices = 300;
    int sent = 0;
    // Announce only while both kinds of message are flowing.
    ASSERT_TRUE(test::WaitUntil([&] {
        bool sawAudio = false;
        bool sawCursor = false;
        for (const auto& call : connection.Calls()) {
            sawAudio = sawAudio || MagicOf(call) == kMagicAudio;
            sawCursor = sawCursor || MagicOf(call) == kMagicCursor;
        }
        return sawAudio && sawCursor;
    }));
    for (; sent < kNotices; ++sent) {
        AnnounceSessionEnding(connections, kSessionEndingHostQuitting, false);
    }
    // The publisher stops first, then the loops; after every join the recorded calls are final.
    publishing = false;
    shapes.join();
    running = false;
    cursorLoop.join();
    audioLoop.join();

    int notices = 0;
    const auto calls = connection.Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (IsNotice(calls[i])) {
            ++notices;
            // Offset 4 holds the notice code and offset 8 the reason.
            EXPECT_EQ(LoadU32(calls[i], 4), static_cast<uint32_t>(NoticeCode::SessionEnding));
            EXPECT_EQ(LoadU32(calls[i], 8), kSessionEndingHostQuitting);
            continue;
        }
        // Every write is one whole message: exactly the payload its header announces.
        const uint32_t magic = MagicOf(calls[i]);
        if (magic == kMagicCursor) {
            // For cursor messages, offset 4 holds the payload length that follows the header.
            EXPECT_EQ(calls[i].size(), kCursorHeaderSize + LoadU32(calls[i], 4)) << i;
        } else if (magic == kMagicAudio) {
            const auto header = ParseAudioHeader(calls[i]);
            ASSERT_TRUE(header) << i;
            EXPECT_EQ(calls[i].size(), kAudioHeaderSize + header->payloadLength) << i;
        }
    }
    // Every announcement must appear once, as its own write.
    EXPECT_EQ(notices, sent);
}

TEST(SessionNotices, MeetingEndingReachesGuestsOnlyAndDropsThem) {
    test::LogCapture log;
    int guestPair[2];
    int viewerPair[2];
    // Real sockets are needed because dropping a guest shuts its host-side socket down, which the
    // peer end then observes.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, guestPair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, viewerPair), 0);
    HostConnections connections;
    {
        RecordedCalls guest;
        RecordedCalls viewer;
        const HostConnScope guestListed(connections, guestPair[0]);
        const HostConnScope viewerListed(connections, viewerPair[0]);
        const LiveConnectionScope guestLive(connections, guestPair[0], guest.Sender());
        const LiveConnectionScope viewerLive(connections, viewerPair[0], viewer.Sender());
        // Only the guest is marked as a meeting connection; the viewer stays an ordinary one.
        connections.TrackMeeting(guestPair[0]);

        AnnounceSessionEnding(connections, kSessionEndingMeetingEnded, true);
        // The notice goes out first, then the guest's connection is dropped.
        DisconnectAllMeetingConnections(connections);
        ASSERT_EQ(guest.Calls().size(), 1u);
        EXPECT_EQ(LoadU32(guest.Calls()[0], 8), kSessionEndingMeetingEnded);
        EXPECT_TRUE(viewer.Calls().empty());
        char byte = 0;
        // A return of 0 is end-of-stream on the peer, so the host-side socket must have been shut
        // down.
        EXPECT_EQ(recv(guestPair[1], &byte, 1, 0), 0) << "the guest's socket was shut down";
        EXPECT_TRUE(log.WaitFor("Announced session end (reason 3) to 1 connection(s)."));
        EXPECT_TRUE(log.WaitFor("Meeting ended by the host - 1 connection(s) dropped."));
    }
    // With no guests left only the drop line is written.
    AnnounceSessionEnding(connections, kSessionEndingMeetingEnded, true);
    DisconnectAllMeetingConnections(connections);
    EXPECT_TRUE(log.WaitFor("Meeting ended by the host - 0 connection(s) dropped."));
    // Only the first announcement, which reached the guest, was logged.
    EXPECT_EQ(log.CountAfterFlush("Announced session end"), 1);
    // The test owns all four descriptors and closes them itself.
    for (int fd : {guestPair[0], guestPair[1], viewerPair[0], viewerPair[1]}) {
        close(fd);
    }
}

// The person at the host sees the viewers it serves, meeting guests aside (a quit names
// them all), and ends one:
// that viewer alone is told why, then its connection ends; a session already gone
// cannot be ended again.
TEST(SessionNotices, TheHostsUserEndsOneServedViewerWhoIsTold) {
    int viewerPair[2];
    int guestPair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, viewerPair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, guestPair), 0);
    const timeval bounded{10, 0};
    // A 10-second receive timeout keeps the blocking recv on this end from hanging if the
    // connection is never shut down.
    setsockopt(viewerPair[1], SOL_SOCKET, SO_RCVTIMEO, &bounded, sizeof(bounded));
    HostConnections connections;
    HostedSessions hosted(connections);
    uint64_t ended = 0;
    {
        RecordedCalls viewer;
        RecordedCalls guest;
        const HostConnScope viewerListed(connections, viewerPair[0]);
        const HostConnScope guestListed(connections, guestPair[0]);
        const LiveConnectionScope viewerLive(connections, viewerPair[0], viewer.Sender());
        const LiveConnectionScope guestLive(connections, guestPair[0], guest.Sender());
        // Taken before the sessions are registered, so each session's start time must be at or
        // after it.
        const auto before = std::chrono::system_clock::now();
        const HostedSessionScope viewerShown(hosted, viewerPair[0], "Ada - Acme", "10.0.0.7");
        const HostedSessionScope guestShown(hosted, guestPair[0], "Guest", "10.0.0.8");
        connections.TrackMeeting(guestPair[0]);

        // The meeting guest is left out of the snapshot, leaving only the viewer.
        const std::vector<HostedSession> shown = hosted.Snapshot();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].name, "Ada - Acme");
        EXPECT_EQ(shown[0].from, "10.0.0.7");
        EXPECT_GE(shown[0].since, before);
        ended = shown[0].id;
        // A quit would cut off the guest as well, so the quit question names it too.
        EXPECT_EQ(hosted.EveryViewer(),
                  (std::vector<std::string>{"Ada - Acme (10.0.0.7)", "Guest (10.0.0.8)"}));

        // Ending a live session by its id succeeds.
        EXPECT_TRUE(hosted.End(ended));
        char byte = 0;
        // A return of 0 shows the host end of the viewer's socket was shut down after the notice
        // was sent.
        EXPECT_EQ(recv(viewerPair[1], &byte, 1, 0), 0) << "the viewer's connection goes on";
        // The viewer gets exactly one write, the ending notice with the ended-at-host reason,
        // while the guest gets nothing.
        ASSERT_EQ(viewer.Calls().size(), 1u);
        EXPECT_TRUE(IsNotice(viewer.Calls()[0]));
        EXPECT_EQ(LoadU32(viewer.Calls()[0], 4), static_cast<uint32_t>(NoticeCode::SessionEnding));
        EXPECT_EQ(LoadU32(viewer.Calls()[0], 8), kSessionEndingEndedAtHost);
        EXPECT_TRUE(guest.Calls().empty());
    }
    // Leaving the scopes removes the session, so the old id no longer ends anything.
    EXPECT_TRUE(hosted.Snapshot().empty());
    EXPECT_FALSE(hosted.End(ended));
    for (int fd : {viewerPair[0], viewerPair[1], guestPair[0], guestPair[1]}) {
        close(fd);
    }
}

}  // namespace
}  // namespace velmor
