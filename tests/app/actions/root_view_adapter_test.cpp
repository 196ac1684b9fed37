#include "app/actions/root_view_adapter.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/actions/viewer_tabs.h"
#include "app/dashboard/dashboard_delegate.h"
#include "app/dashboard/root_view.h"
#include "app/session/remote_desktop_canvas_view.h"
#include "app/session/session_canvases.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/dashboard/data_folder_stores.h"
#include "tests/support/temp_home.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

// A session's canvas joins and leaves the real root view as its tab.
TEST(RootViewAdapterTest, SessionCanvasBecomesTheShownTabAndLeavesWithItsSession) {
    test::OffscreenApplication application;
    ::velmor::test::TempHome home;
    ::velmor::test::DataFolderStores stores;
    ViewerSessionRegistry sessions;
    VelmorRootView root(sessions, stores.Stores());
    root.resize(1080, 720);
    root.show();
    RootViewAdapter adapter(root, {});
    audio::Loudspeaker loudspeaker;
    vieweraudio::Players players(loudspeaker);
    ViewerTabs tabs(adapter, sessions, players, {});
    SessionCanvases canvases(adapter, test::EvdevKeyboard(),
                             [&](uint64_t id) { tabs.ShowTab(id); });

    auto session = std::make_shared<ViewerSession>();
    session->id = 31;
    session->streaming = true;
    sessions.Add(session);
    auto outputs = canvases.OutputsFor(*session);
    RemoteDesktopCanvasView* canvas = canvases.Attach(session);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(root.Canvas(31), canvas);
    EXPECT_EQ(root.Model().activeTabId, 31u);
    EXPECT_TRUE(canvas->isVisible());
    EXPECT_TRUE(session->tabVisible.load());

    tabs.DashboardTab(kPlusTabId, false);
    EXPECT_EQ(root.Model().activeTabId, 0u);
    // The page in front keeps the tab last in front in the strip's sight.
    EXPECT_EQ(root.Model().recentTabId, 31u);
    EXPECT_FALSE(canvas->isVisible());
    EXPECT_FALSE(session->tabVisible.load());

    tabs.ShowTab(31);
    session->closedHere = true;  // the user ended it: its tab goes with it
    sessions.Remove(31);
    canvases.Detach(31);
    EXPECT_EQ(root.Canvas(31), nullptr);
    EXPECT_EQ(root.Model().activeTabId, 0u);

    adapter.SetDialFieldText(QStringLiteral("123 456 789"));
    EXPECT_EQ(root.DialField()->text(), QStringLiteral("123 456 789"));
    adapter.SetConnectCard(1, QStringLiteral("123 456 789"), QString());
    EXPECT_EQ(adapter.ConnectPhase(), 1);
}

}  // namespace
}  // namespace velmor::app
