#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/dashboard/control_ids.h"
#include "app/dashboard/root_view.h"
#include "app/meeting/meeting_actions.h"
#include "app/meeting/meeting_room_view.h"
#include "app/meeting/root_meeting_screen.h"
#include "foundation/settings.h"
#include "media/call_state.h"
#include "media/media_gate.h"
#include "tests/support/temp_home.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::app {
namespace {

// The meeting actions on the dashboard's real root view: the lobby and the hosted
// meeting show where the root view lays them out, and the room sits in it.
TEST(RootMeetingScreen, MeetingActionsDriveTheRootView) {
    ::velmor::test::TempHome home;
    ui::test::EnsureApplication();
    settings::SetCallFeaturesEnabled(true);
    VelmorRootView root;
    root.resize(1080, 720);
    RootMeetingScreen screen(root);
    MeetingActions actions(screen, MeetingEngine{});
    ASSERT_NE(screen.MeetingRoom(), nullptr);
    EXPECT_EQ(screen.MeetingRoom()->parentWidget(), &root);
    root.Model().pane = ui::Pane::kConnect;

    EXPECT_TRUE(actions.Activate(kHitNewMeeting));
    EXPECT_EQ(root.Model().lobbyMode, kLobbyStart);
    EXPECT_TRUE(actions.Activate(kHitLobbyCommit));
    EXPECT_EQ(root.Model().lobbyMode, kLobbyNone);
    EXPECT_TRUE(root.Model().meetingActive);
    root.show();
    root.Relayout();
    EXPECT_TRUE(screen.MeetingRoom()->isVisible());
    EXPECT_TRUE(screen.MeetingRoom()->HostSide());

    root.ChatField()->setText(QStringLiteral("x"));
    EXPECT_TRUE(actions.Activate(kHitEndMeeting));
    EXPECT_FALSE(root.Model().meetingActive);
    EXPECT_EQ(root.Model().statusLine,
              QStringLiteral("Meeting ended - every guest was disconnected."));
    root.Relayout();
    EXPECT_FALSE(screen.MeetingRoom()->isVisible());
    hostcall::HostCallState().Clear();
}

}  // namespace
}  // namespace velmor::app
