#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "host/host_connections.h"
#include "host/session_notices.h"
#include "protocol/notice_messages.h"
#include "protocol/session_sender.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket_pair.h"

namespace velmor {
namespace {

// One host connection as the test sees it: the host's end listed in `connections`, the
// viewer's end read by the test. `admitted` ones have a sender, as after a granted
// admission.
struct Connection {
    Connection(HostConnections& connections, bool admitted, bool meeting = false)
        : pair(test::SocketPair::Local()), listed(connections, pair.First()) {
        if (admitted) {
            sender = std::make_unique<SessionSender>([socket = pair.First()](auto bytes, int64_t) {
                return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(bytes.size());
            });
            announceable =
                std::make_unique<LiveConnectionScope>(connections, pair.First(), *sender);
        }
        if (meeting) {
            connections.TrackMeeting(pair.First());
        }
    }

    // What reached the viewer so far, without waiting for more.
    std::vector<uint8_t> Received() const {
        std::vector<uint8_t> bytes(64);
        const ssize_t got = recv(pair.Second(), bytes.data(), bytes.size(), MSG_DONTWAIT);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

    test::SocketPair pair;
    HostConnScope listed;
    std::unique_ptr<SessionSender> sender;
    std::unique_ptr<LiveConnectionScope> announceable;
};

std::vector<uint8_t> Notice(uint32_t reason) {
    const auto notice = EncodeNotice(NoticeCode::SessionEnding, reason);
    return {notice.begin(), notice.end()};
}

TEST(SessionEndingTest, QuittingTellsEveryAdmittedViewerAndAMeetingEndTellsOnlyItsGuests) {
    test::LogCapture log;
    HostConnections connections;
    {
        Connection viewer(connections, /*admitted=*/true);
        Connection guest(connections, /*admitted=*/true, /*meeting=*/true);
        Connection opening(connections, /*admitted=*/false);

        AnnounceSessionEnding(connections, kSessionEndingMeetingEnded, /*meetingOnly=*/true);
        EXPECT_TRUE(log.WaitFor("Announced session end (reason 3) to 1 connection(s)."));
        EXPECT_EQ(guest.Received(), Notice(kSessionEndingMeetingEnded));
        EXPECT_TRUE(viewer.Received().empty());

        AnnounceSessionEnding(connections, kSessionEndingHostQuitting, /*meetingOnly=*/false);
        EXPECT_TRUE(log.WaitFor("Announced session end (reason 2) to 3 connection(s)."));
        EXPECT_EQ(viewer.Received(), Notice(kSessionEndingHostQuitting));
        EXPECT_EQ(guest.Received(), Notice(kSessionEndingHostQuitting));
        // Still in its opening exchange: a notice there would break the exchange.
        EXPECT_TRUE(opening.Received().empty());
    }
    // Connections that ended are no longer reached, and an empty list says nothing.
    AnnounceSessionEnding(connections, kSessionEndingHostQuitting, false);
    EXPECT_EQ(log.CountAfterFlush("Announced session end"), 2);
}

// A socket number is reused by the next connection: the notice must go through the
// new connection's sender, not a stale one.
TEST(SessionEndingTest, AReusedSocketNumberReachesOnlyTheLiveConnection) {
    test::LogCapture log;
    HostConnections connections;
    auto first = std::make_unique<Connection>(connections, true);
    const int socket = first->pair.First();
    first.reset();
    Connection second(connections, true);
    ASSERT_EQ(second.pair.First(), socket);  // the lowest free number comes back
    AnnounceSessionEnding(connections, kSessionEndingHostQuitting, false);
    EXPECT_EQ(second.Received(), Notice(kSessionEndingHostQuitting));
}

}  // namespace
}  // namespace velmor
