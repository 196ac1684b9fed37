/*
 * Tests both ends of a relay introduction against a local rendezvous test server: the viewer side
 * joins, pairs and sends a greeting, and the host side joins later and reads it. The fixture
 * builds PeerConnectionHooks whose callbacks write what each side saw into fields under observed_,
 * and tests wait on those fields through WaitUntil. Host sessions run on hostThreads_, which is
 * declared last so it is destroyed first and joins them before the fields they write into go.
 * Further tests cover a host nobody joins and a relay that cannot be reached.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/socket_io.h"
#include "net/relay_connection.h"
#include "tests/support/log_capture.h"
#include "tests/support/observed_changes.h"
#include "tests/support/recording_activity.h"
#include "tests/support/rendezvous_test_server.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Both ends of one introduction joining the relay, as their connectivity checks do.
class RelayJoinTest : public ::testing::Test {
  protected:
    // Every test needs the relay listening, and Server() reads the port it actually bound.
    void SetUp() override { ASSERT_TRUE(relay_.Start()); }

    RendezvousServer Server() const { return {"127.0.0.1", 0, 0, relay_.BoundPorts().relay}; }

    // Hooks whose viewer session sends `greeting` at once and whose host connection
    // reads what arrives.
    PeerConnectionHooks Hooks(const std::string& greeting) {
        // The host hook reads exactly as many bytes as the greeting holds; a failed or short read
        // is recorded as "<nothing>", followed by the tag and how it was reached.
        PeerConnectionHooks hooks([this, size = greeting.size()](int socket, const std::string& tag,
                                                                 bool viaRelay) {
            std::string received(size, '\0');
            // Bounds the read by kHangLimit, so a host that gets nothing cannot hang the test.
            ScopedReceiveTimeout timeout(socket, test::kHangLimit);
            const bool read = SocketRecvAll(
                socket, {reinterpret_cast<uint8_t*>(received.data()), received.size()});
            // Writes under observed_, so a test waiting in WaitUntil sees the change.
            Note([&] {
                hostReceived_ =
                    (read ? received : "<nothing>") + "|" + tag + (viaRelay ? "|relay" : "|direct");
            });
        });
        hooks.startViewerSession = [this, greeting](const DialContext& dial, int socket,
                                                    const std::string& peer,
                                                    ConnectionHistory::Outcome outcome) {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
            send(socket, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            Note([&] {
                viewerDialId_ = dial.id;
                // Kept so that TearDown closes it.
                viewerSocket_ = socket;
                viewerPeer_ = peer;
                viewerOutcome_ = outcome;
            });
        };
        hooks.viewerRelayFailed = [this](const DialContext& dial, const std::string& reason) {
            Note([&] {
                viewerDialId_ = dial.id;
                relayFailure_ = reason;
            });
        };
        hooks.activity = [this](const std::string& line) { activity_.journal.Append(line); };
        return hooks;
    }

    template <typename Change>
    void Note(Change change) {
        observed_.Note(change);
    }
    template <typename Done>
    bool WaitUntil(Done done) {
        return observed_.WaitUntil(done);
    }

    void TearDown() override {
        // Still -1 when no viewer session started, so nothing is closed then.
        if (viewerSocket_ >= 0) {
            close(viewerSocket_);
        }
    }

    test::RendezvousTestServer relay_;
    test::ObservedChanges observed_;
    int viewerSocket_ = -1;
    std::string viewerPeer_;
    // Starts as Failed, so only a started session can make it read Relay.
    ConnectionHistory::Outcome viewerOutcome_ = ConnectionHistory::Outcome::Failed;
    // The dial the viewer's session start or failure was handed.
    uint64_t viewerDialId_ = 0;
    std::string hostReceived_;
    std::string relayFailure_;
    test::RecordingActivity activity_;
    // Last: the host sessions end before what they report into goes.
    platform::ThreadGroup hostThreads_;
};

TEST_F(RelayJoinTest, TheViewersFirstBytesReachTheHostThroughThePairedRelay) {
    test::LogCapture log;
    PendingRendezvousTargets pending;
    pending.Add("555666777");
    // The viewer joins first and speaks before the host is there.
    AttemptVpsRelay({"s1", "555666777", true, {41, false, "555 666 777"}}, Server(), pending,
                    Hooks("hello host"), hostThreads_);
    ASSERT_TRUE(WaitUntil([&] { return viewerSocket_ >= 0; }));
    EXPECT_EQ(viewerDialId_, 41u);
    EXPECT_EQ(viewerPeer_, "127.0.0.1 (Relay)");
    EXPECT_EQ(viewerOutcome_, ConnectionHistory::Outcome::Relay);
    // A viewer that pairs takes its target out of the pending set.
    EXPECT_FALSE(pending.Contains("555666777"));
    // The viewer side never logs the host's "Relay paired!" line.
    EXPECT_EQ(log.CountAfterFlush("Relay paired!"), 0);

    AttemptVpsRelay({"s1", "111222333", false, {}}, Server(), pending, Hooks("hello host"),
                    hostThreads_);
    EXPECT_TRUE(WaitUntil([&] { return !hostReceived_.empty(); }));
    // The host names its viewer by the viewer's device ID.
    EXPECT_EQ(hostReceived_, "hello host|viewer 111 222 333 (relay)|relay");
    EXPECT_TRUE(log.WaitFor("[RELAY][session s1] Relay paired! Starting as HOST..."));
    // Activity lines reach the journal only as the main queue is pumped.
    EXPECT_TRUE(test::WaitUntilPumping([&] { return activity_.lines.size() >= 3; }));
    EXPECT_EQ(activity_.lines,
              (std::vector<std::string>{"[*] Connecting to Cloud Relay (127.0.0.1)...",
                                        "[*] A viewer came through the Cloud Relay (127.0.0.1).",
                                        "[Host] Relay client session ended."}));
}

TEST_F(RelayJoinTest, AHostNobodyJoinsLeavesTheRelayWithoutStartingAConnection) {
    test::LogCapture log;
    PendingRendezvousTargets pending;
    // The host's own wait for a viewer, cut short: nobody comes however long it is.
    AttemptVpsRelay({"s2", "111222333", false, {}}, Server(), pending, Hooks("x"), hostThreads_,
                    {.peerJoin = 300ms});
    EXPECT_TRUE(log.WaitFor("[RELAY][session s2] No viewer came through the relay"));
    EXPECT_EQ(log.CountAfterFlush("Relay paired!"), 0);
    // The viewer connected directly, or not at all: the relay it never used goes
    // unmentioned in the activity pane.
    hostThreads_.JoinAll();
    platform::PumpMainQueue();
    EXPECT_TRUE(activity_.lines.empty()) << activity_.lines.front();
    // hostReceived_ is written by host hooks under observed_, so it is read under the same lock.
    const auto lock = observed_.Lock();
    EXPECT_EQ(hostReceived_, "");
}

TEST_F(RelayJoinTest, AnUnreachableRelayReachesTheViewersDialAndKeepsItPending) {
    const RendezvousServer server = Server();
    relay_.Stop();
    // One server is the stopped relay's own port; the other has an empty host and port 9880.
    for (const RendezvousServer& unreachable : {server, RendezvousServer{"", 0, 0, 9880}}) {
        // Cleared on each pass, so the first pass's failure cannot satisfy the second.
        relayFailure_.clear();
        PendingRendezvousTargets pending;
        pending.Add("555666777");
        AttemptVpsRelay({"s3", "555666777", true, {42, false, "555666777"}}, unreachable, pending,
                        Hooks("x"), hostThreads_);
        EXPECT_EQ(relayFailure_, "Could not reach the relay server.");
        EXPECT_EQ(viewerDialId_, 42u);
        // A failed relay attempt leaves the target pending.
        EXPECT_TRUE(pending.Contains("555666777"));
        EXPECT_EQ(viewerSocket_, -1);
    }
}

}  // namespace
}  // namespace velmor
