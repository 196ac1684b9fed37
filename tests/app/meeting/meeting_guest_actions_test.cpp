/*
 * Checks the meeting actions as a guest sees them. SetUp registers the accepted session as id 41
 * (a meeting whose host has call media) and a second session, 42, on its own loopback socket, then
 * makes 41 the shown tab. Each test calls one MeetingActions method and reads what reached the
 * host with ReadAtHost. TearDown removes both ids again before the base class closes its
 * connection.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <variant>

#include "app/meeting/meeting_actions.h"
#include "protocol/call_magics.h"
#include "tests/app/meeting/meeting_test_screen.h"
#include "tests/support/socket_pair.h"
#include "tests/viewer/accepted_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

// This machine as a meeting guest: an accepted meeting session over a real encrypted
// connection, shown in its tab, beside a second session that must be left alone.
class MeetingGuestActionsTest : public ::velmor::test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        session_->id = 41;
        session_->meeting = true;
        session_->hostHasCallMedia = true;
        viewer_.Sessions().Add(session_);
        other_->id = 42;
        // The session gets a duplicate descriptor, so CloseSocket in TearDown closes only that
        // copy and the SocketPair keeps its own end.
        other_->socket = ::dup(otherSockets_.First());
        viewer_.Sessions().Add(other_);
        // The actions act on the shown tab, so tab 41 decides which of the two registered sessions
        // they reach.
        screen_.activeTab = 41;
    }
    void TearDown() override {
        viewer_.Sessions().Remove(41);
        viewer_.Sessions().Remove(42);
        other_->CloseSocket();
        AcceptedSessionTest::TearDown();
    }

    ::velmor::app::test::TestScreen screen_{calls_};
    // actions_ is declared after screen_, so screen_ is already constructed when actions_ takes a
    // reference to it. calls_, viewer_ and recorded_ come from the base class and are built even
    // earlier.
    MeetingActions actions_{screen_,           viewer_.Sessions(), calls_,
                            recorded_.journal, "987654321",        MeetingEngine{}};
    ::velmor::test::SocketPair otherSockets_ = ::velmor::test::SocketPair::LoopbackTcp();
    std::shared_ptr<ViewerSession> other_ = std::make_shared<ViewerSession>();
};

TEST_F(MeetingGuestActionsTest, ChatGoesToTheShownTabsHost) {
    screen_.chat.setText(QStringLiteral("hi from the guest"));
    actions_.OnSendChat();
    // Sending empties the chat field.
    EXPECT_TRUE(screen_.chat.text().isEmpty());
    const auto message = ReadAtHost();
    EXPECT_EQ(message.magic, kMagicChat);
    EXPECT_EQ(std::string(message.payload.begin(), message.payload.end()), "hi from the guest");
}

TEST_F(MeetingGuestActionsTest, LeaveEndsOnlyTheShownSessionWithReasonOne) {
    actions_.MeetingRoomLeave();
    const auto message = ReadAtHost();
    ASSERT_EQ(message.magic, kMagicInput);
    const auto* packet = std::get_if<InputPacket>(&message.header);
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(packet->Is(InputControlCode::SessionEnding));
    // A value of 1 is the leave reason the test name speaks of.
    EXPECT_EQ(packet->value, 1u);
    EXPECT_FALSE(session_->SocketOpen());
    // Session 42 is still connected, which shows that leaving does not reach past the shown tab.
    EXPECT_TRUE(other_->SocketOpen());
}

}  // namespace
}  // namespace velmor::app
