#include "viewer/viewer_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/viewer/recording_viewer_observer.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Outcome = ConnectionHistory::Outcome;

// What a started session held when it asked for its outputs, on the dialling thread
// before its own thread began.
struct StartedSession {
    uint64_t id = 0;
    std::string target;
    std::string historyTarget;
    Outcome outcome = Outcome::Failed;
    bool meeting = false;
    uint64_t dialId = 0;
    int socket = -1;
};

// Starts sessions on loopback connections whose host end hangs up at once: each session
// fails its handshake and its thread ends, and the outputs it was given end with it.
class ViewerServiceStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reports_.outputs = [this](const ViewerSession& session) {
            started_.push_back({session.id, session.target, session.HistoryTarget(),
                                session.outcome, session.meeting.load(), session.dialId,
                                session.socket.load()});
            auto token = std::make_shared<int>();
            threads_.push_back(token);
            ViewerSessionOutputs outputs;
            outputs.present = [token](const uint8_t*, uint32_t, uint32_t) { return true; };
            return outputs;
        };
    }

    // Hands the dialled end of a fresh connection over for `dial`; returns the descriptor
    // given.
    int Start(const std::string& peer, Outcome outcome, DialContext dial = {}) {
        test::SocketPair sockets = test::SocketPair::LoopbackTcp();
        const int socket = ::dup(sockets.First());
        viewer_.StartSession(dial, socket, peer, outcome);
        return socket;
    }

    // True once every started session's thread has ended.
    bool AllEnded() {
        const bool ended = test::WaitUntilPumping([this] {
            return std::all_of(threads_.begin(), threads_.end(),
                               [](const auto& thread) { return thread.expired(); });
        });
        platform::PumpMainQueue();
        return ended;
    }

    test::TempHome home_;
    std::vector<StartedSession> started_;
    std::vector<std::weak_ptr<int>> threads_;
    test::RecordingViewerObserver reports_;
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    ViewerService viewer_{reports_, calls_, clipboard_, activity_.journal};
};

TEST_F(ViewerServiceStartTest, EachSessionGetsTheNextIdTheSocketTargetAndOutcome) {
    const int first = Start("192.168.1.20", Outcome::Lan);
    const int second = Start("relay", Outcome::Relay);
    ASSERT_TRUE(AllEnded()) << "a session whose host hung up kept running";
    ASSERT_EQ(started_.size(), 2u);
    EXPECT_EQ(started_[1].id, started_[0].id + 1);
    EXPECT_EQ(started_[0].socket, first);
    EXPECT_EQ(started_[0].target, "192.168.1.20");
    EXPECT_EQ(started_[0].historyTarget, "192.168.1.20");
    EXPECT_EQ(started_[0].outcome, Outcome::Lan);
    EXPECT_EQ(started_[1].socket, second);
    EXPECT_EQ(started_[1].target, "relay");
    EXPECT_EQ(started_[1].outcome, Outcome::Relay);
}

TEST_F(ViewerServiceStartTest, MeetingFlagBelongsToItsDialAlone) {
    const DialContext meeting = viewer_.Dials().Begin(true);
    const DialContext plain = viewer_.Dials().Begin(false);
    // The plain dial connects first: it must not take the meeting dial's flag.
    Start("10.0.0.2", Outcome::Lan, plain);
    Start("10.0.0.1", Outcome::Lan, meeting);
    ASSERT_TRUE(AllEnded());
    ASSERT_EQ(started_.size(), 2u);
    EXPECT_FALSE(started_[0].meeting);
    EXPECT_EQ(started_[0].dialId, plain.id);
    EXPECT_TRUE(started_[1].meeting);
    EXPECT_EQ(started_[1].dialId, meeting.id);
}

// A device ID reached through the peer's router is recorded as the ID the user dialled:
// the router's address names no machine a later dial from the history could reach.
TEST_F(ViewerServiceStartTest, HistoryNamesTheSessionByTheDialledText) {
    DialContext dial = viewer_.Dials().Begin(false);
    dial.target = "123 456 789";
    Start("203.0.113.2", Outcome::P2p, dial);
    ASSERT_TRUE(AllEnded());
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].target, "203.0.113.2");
    EXPECT_EQ(started_[0].historyTarget, "123 456 789");
}

TEST_F(ViewerServiceStartTest, CancelledDialStartsNoSessionAndItsPhasesAreDropped) {
    const DialContext cancelled = viewer_.Dials().Begin(false);
    const DialContext other = viewer_.Dials().Begin(false);
    viewer_.Dials().Cancel(cancelled.id);
    Start("10.0.0.3", Outcome::Lan, cancelled);
    viewer_.PostConnectPhase(cancelled.id, kPhaseOpening, "");
    viewer_.PostConnectPhase(other.id, kPhaseFinding, "");
    viewer_.Dials().Cancel(other.id);  // between the post and its delivery
    ASSERT_TRUE(AllEnded());
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(reports_.phases.empty());
}

// The rendezvous server's introduction arrives on another thread, which finds the dial
// again by the device it names: the newest dial of that device, and none once cancelled.
TEST(DialBookTest, AnIntroductionFindsTheNewestDialOfItsDeviceUntilThatIsCancelled) {
    DialBook dials;
    DialContext first = dials.Begin(false);
    first.target = "123 456 789";
    const DialContext second = dials.Begin(true);
    const DialContext other = dials.Begin(false);
    EXPECT_EQ(dials.RendezvousDialFor("123456789").id, 0u);
    dials.AwaitRendezvous("123456789", first);
    EXPECT_EQ(dials.RendezvousDialFor("123456789").target, "123 456 789");
    dials.AwaitRendezvous("123456789", second);
    dials.AwaitRendezvous("987654321", other);
    EXPECT_EQ(dials.RendezvousDialFor("123456789").id, second.id);
    EXPECT_TRUE(dials.RendezvousDialFor("123456789").meeting);
    dials.Cancel(second.id);
    EXPECT_TRUE(dials.Cancelled(second.id));
    EXPECT_FALSE(dials.Cancelled(other.id));
    EXPECT_FALSE(dials.Cancelled(0)) << "a dial that is no user's is never cancelled";
    EXPECT_EQ(dials.RendezvousDialFor("123456789").id, 0u);
    EXPECT_EQ(dials.RendezvousDialFor("987654321").id, other.id);
}

}  // namespace
}  // namespace velmor
