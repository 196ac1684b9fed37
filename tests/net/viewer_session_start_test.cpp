#include "net/viewer_session_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_home.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Outcome = ConnectionHistory::Outcome;

// What a started session held when it asked for its outputs, on the dialling thread
// before its own thread began.
struct StartedSession {
    uint64_t id = 0;
    std::string target;
    Outcome outcome = Outcome::Failed;
    bool meeting = false;
    int socket = -1;
};

// Starts sessions on loopback connections whose host end hangs up at once: each session
// fails its handshake and its thread ends, and the outputs it was given end with it.
class ViewerSessionStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallViewerOutputsProvider([this](const ViewerSession& session) {
            started_.push_back({session.id, session.target, session.outcome, session.meeting.load(),
                                session.socket.load()});
            auto token = std::make_shared<int>();
            threads_.push_back(token);
            ViewerSessionOutputs outputs;
            outputs.present = [token](const uint8_t*, uint32_t, uint32_t) {};
            return outputs;
        });
    }

    void TearDown() override {
        InstallViewerOutputsProvider(nullptr);
        g_nextDialIsMeeting = false;
    }

    // Hands the dialled end of a fresh connection over; returns the descriptor given.
    int Start(const std::string& peer, Outcome outcome) {
        test::SocketPair sockets = test::SocketPair::LoopbackTcp();
        const int socket = ::dup(sockets.First());
        StartDirectTcpViewerSession(socket, peer, outcome);
        return socket;
    }

    // True once every started session's thread has ended.
    bool AllEnded() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (const auto& thread : threads_) {
            while (!thread.expired()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return false;
                }
                platform::PumpMainQueue();
                std::this_thread::sleep_for(2ms);
            }
        }
        platform::PumpMainQueue();
        return true;
    }

    test::TempHome home_;
    std::vector<StartedSession> started_;
    std::vector<std::weak_ptr<int>> threads_;
};

TEST_F(ViewerSessionStartTest, EachSessionGetsTheNextIdTheSocketTargetAndOutcome) {
    const int first = Start("192.168.1.20", Outcome::Lan);
    const int second = Start("relay", Outcome::Relay);
    ASSERT_TRUE(AllEnded()) << "a session whose host hung up kept running";
    ASSERT_EQ(started_.size(), 2u);
    EXPECT_EQ(started_[1].id, started_[0].id + 1);
    EXPECT_EQ(started_[0].socket, first);
    EXPECT_EQ(started_[0].target, "192.168.1.20");
    EXPECT_EQ(started_[0].outcome, Outcome::Lan);
    EXPECT_EQ(started_[1].socket, second);
    EXPECT_EQ(started_[1].target, "relay");
    EXPECT_EQ(started_[1].outcome, Outcome::Relay);
}

TEST_F(ViewerSessionStartTest, OnlyTheFirstSessionAfterAMeetingDialIsAMeeting) {
    g_nextDialIsMeeting = true;
    Start("10.0.0.1", Outcome::Lan);
    Start("10.0.0.2", Outcome::Lan);
    ASSERT_TRUE(AllEnded());
    ASSERT_EQ(started_.size(), 2u);
    EXPECT_TRUE(started_[0].meeting);
    EXPECT_FALSE(started_[1].meeting);
    EXPECT_FALSE(g_nextDialIsMeeting);
}

}  // namespace
}  // namespace velmor
