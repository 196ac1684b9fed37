/*
 * Drives the meeting actions and a guest's meeting tab against the dashboard's real VelmorRootView
 * through RootMeetingScreen. The tests check the model fields the actions change and the widget
 * visibility the root view derives from them. Each test builds a temporary home, the application,
 * data-folder stores, a session registry and a call service before the root view, so the screen
 * adapter and the actions share one model. Visibility is checked only after show() and Relayout(),
 * because isVisible() stays false while the window is hidden.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/dashboard/control_ids.h"
#include "app/dashboard/root_view.h"
#include "app/meeting/meeting_actions.h"
#include "app/meeting/meeting_room_view.h"
#include "app/meeting/root_meeting_screen.h"
#include "foundation/settings.h"
#include "media/call_service.h"
#include "tests/dashboard/data_folder_stores.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
#include "tests/ui/ui_test_support.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

// The meeting actions on the dashboard's real root view: the lobby and the hosted
// meeting show where the root view lays them out, and the room sits in it.
TEST(RootMeetingScreen, MeetingActionsDriveTheRootView) {
    ::velmor::test::TempHome home;
    ui::test::EnsureApplication();
    // Meeting features are switched on in the temporary home's settings before any action runs,
    // and the write must report success.
    EXPECT_TRUE(settings::SetCallFeaturesEnabled(true));
    ::velmor::test::DataFolderStores stores;
    ViewerSessionRegistry sessions;
    media::CallService calls;
    ::velmor::test::RecordingActivity activity;
    VelmorRootView root(sessions, stores.Stores());
    root.resize(1080, 720);
    RootMeetingScreen screen(root, calls);
    // The actions get the screen adapter, not the root view, so every model change checked below
    // has passed through RootMeetingScreen.
    MeetingActions actions(screen, sessions, calls, activity.journal, "987654321", MeetingEngine{});
    ASSERT_NE(screen.MeetingRoom(), nullptr);
    // The room is a child of the root view itself, which lets the root's Relayout place, show and
    // hide it.
    EXPECT_EQ(screen.MeetingRoom()->parentWidget(), &root);
    root.Model().pane = ui::Pane::kConnect;

    // New Meeting opens the lobby in start mode; committing the lobby then closes it and makes the
    // meeting active.
    EXPECT_TRUE(actions.Activate(kHitNewMeeting));
    EXPECT_EQ(root.Model().lobbyMode, kLobbyStart);
    EXPECT_TRUE(actions.Activate(kHitLobbyCommit));
    EXPECT_EQ(root.Model().lobbyMode, kLobbyNone);
    EXPECT_TRUE(root.Model().meetingActive);
    root.show();
    root.Relayout();
    EXPECT_TRUE(screen.MeetingRoom()->isVisible());
    // A meeting started on this side puts the room in host mode.
    EXPECT_TRUE(screen.MeetingRoom()->HostSide());

    // A chat line left typed but unsent does not stop the meeting from ending.
    root.ChatField()->setText(QStringLiteral("x"));
    EXPECT_TRUE(actions.Activate(kHitEndMeeting));
    EXPECT_FALSE(root.Model().meetingActive);
    EXPECT_EQ(root.Model().statusLine,
              QStringLiteral("Meeting ended - every guest was disconnected."));
    // A second relayout is needed before the ended meeting's room is hidden; the model flag alone
    // does not hide it.
    root.Relayout();
    EXPECT_FALSE(screen.MeetingRoom()->isVisible());
}

// A guest's meeting tab: the session's picture goes over the room's presentation area
// once the roster says the host presents, and away when it stops; the interface hears
// of it only through the question its timer asks every tick.
TEST(RootMeetingScreen, GuestTabShowsTheHostsPictureWhileTheHostPresents) {
    ::velmor::test::TempHome home;
    ui::test::EnsureApplication();
    ::velmor::test::DataFolderStores stores;
    ViewerSessionRegistry sessions;
    media::CallService calls;
    VelmorRootView root(sessions, stores.Stores());
    root.resize(1080, 720);
    RootMeetingScreen screen(root, calls);
    // A streaming meeting session with id 5 and two roster entries, numbered 0 and 1. No presenter
    // is set yet.
    auto session = std::make_shared<ViewerSession>();
    session->id = 5;
    session->meeting = true;
    session->streaming = true;
    session->callState.UpsertParticipant(0, L"Bruno", false);
    session->callState.UpsertParticipant(1, L"Alice", true);
    sessions.Add(session);
    // The widget that carries the session's picture is attached to tab 5. DetachCanvas takes it
    // back at the end so it can be deleted.
    QWidget* canvas = new QWidget;
    root.AttachCanvas(5, canvas);
    root.Model().activeTabId = 5;
    root.show();
    root.Relayout();
    EXPECT_TRUE(screen.MeetingRoom()->isVisible());
    EXPECT_FALSE(canvas->isVisible()) << "nobody presents yet";
    // RelayoutMeetingPresentation reports whether the presentation state changed since it last
    // looked; nothing has changed yet, so it returns false.
    EXPECT_FALSE(root.RelayoutMeetingPresentation());

    session->callState.SetPresenter(0);
    // Participant 0 presenting is reported as a change once, and the next call after the relayout
    // returns false again.
    ASSERT_TRUE(root.RelayoutMeetingPresentation());
    root.Relayout();
    EXPECT_FALSE(root.RelayoutMeetingPresentation());
    EXPECT_TRUE(canvas->isVisible());
    // The canvas covers exactly the room's presentation area in the root's coordinates, and that
    // area has a size.
    EXPECT_EQ(canvas->geometry(), screen.MeetingRoom()->PresentationRectInSuperview());
    EXPECT_FALSE(canvas->geometry().isEmpty());

    // kNoParticipant clears the presenter, which is reported as a change again, and the canvas is
    // hidden after the next relayout.
    session->callState.SetPresenter(kNoParticipant);
    ASSERT_TRUE(root.RelayoutMeetingPresentation());
    root.Relayout();
    EXPECT_FALSE(canvas->isVisible());
    // The session is removed and the canvas detached before the root view is destroyed at the end
    // of the scope.
    sessions.Remove(5);
    delete root.DetachCanvas(5);
}

}  // namespace
}  // namespace velmor::app
