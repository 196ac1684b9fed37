/*
 * Checks HitTest, which takes a DashboardLayout from ComputeDashboard (window size and scroll
 * offset) plus a DashboardFrame describing what is shown, and returns the id of the control under
 * a point or kHitNone. It also checks FocusStops, which lists the Tab order for the same pair.
 * Layout and frame are built for the same window size, and only the layout carries the scroll. The
 * tests click each rect's centre, then cover pane filtering, scrolling under the sub-tab band,
 * modal overlays, session tabs, the served-viewer card's End buttons, and that every clickable id
 * is also a focus stop.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/dashboard/control_ids.h"
#include "app/dashboard/dashboard_state.h"

namespace velmor::app {
namespace {

using ui::Pane;

// Clicks land at a rect's midpoint; for the default dial field x = (290 + 581.2) / 2 = 435.6, so
// points need not be whole.
ui::Point Centre(const ui::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Sets only size and pane; each test then sets the fields that turn on a card, lobby, meeting, tab
// or hosted list.
DashboardFrame FrameFor(Pane pane, double w = 1080, double h = 720) {
    DashboardFrame frame;
    frame.width = w;
    frame.height = h;
    frame.pane = pane;
    return frame;
}

// Every control of every pane answers at its centre with its own id, at each window size.
TEST(DashboardHitTest, EveryControlAnswersAtItsCentre) {
    // The three sizes run from the 720 by 520 minimum to 1920 by 1080, so the checks cover both
    // the one- and two-column Dashboard.
    for (const auto& [w, h] : {std::pair{720.0, 520.0}, {1080.0, 720.0}, {1920.0, 1080.0}}) {
        const ui::DashboardLayout d = ui::ComputeDashboard(w, h, 0);
        struct Case {
            Pane pane;
            ui::Rect rect;
            int id;
        };
        // Two rects share kHitClearHistory: the Dashboard's recent-card button and the History
        // pane's button report the same id.
        const Case cases[] = {
            {Pane::kDashboard, d.themeButton, kHitTheme},
            {Pane::kDashboard, d.copyIdButton, kHitCopyId},
            {Pane::kHistory, d.copyCodeButton, kHitCopyCode},
            {Pane::kDevices, d.refreshCodeButton, kHitNewCode},
            {Pane::kDashboard, d.connectButton, kHitConnect},
            {Pane::kDashboard, d.disconnectButton, kHitDisconnect},
            {Pane::kDashboard, d.clearRecentButton, kHitClearHistory},
            {Pane::kHistory, d.clearHistoryButton, kHitClearHistory},
            {Pane::kDevices, d.addDeviceButton, kHitAddDevice},
            {Pane::kDevices, d.removeDeviceButton, kHitRemoveDevice},
            {Pane::kConnect, d.newMeetingButton, kHitNewMeeting},
            {Pane::kConnect, d.joinMeetingButton, kHitJoinMeeting},
            {Pane::kSettings, d.generalSubTab, kHitGeneralSubTab},
            {Pane::kPermissions, d.permissionsSubTab, kHitPermissionsSubTab},
            {Pane::kSettings, d.profileDropdown, kHitProfile},
            {Pane::kSettings, d.passwordButton, kHitPassword},
            {Pane::kSettings, d.installButton, kHitInstallLoginItem},
            {Pane::kPermissions, d.refreshStatusButton, kHitRefreshStatus},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " id " << c.id);
            EXPECT_EQ(HitTest(d, FrameFor(c.pane, w, h), Centre(c.rect)), c.id);
        }
        // Each menu row answers with kMenuRowBase plus its pane's enum value, checked here on the
        // Activity pane.
        for (const ui::MenuRow& row : ui::ComputeMenuRows(d)) {
            EXPECT_EQ(HitTest(d, FrameFor(Pane::kActivity, w, h), Centre(row.rect)),
                      kMenuRowBase + static_cast<int>(row.pane));
        }
        // Native widgets and the Activity pane's text take their own clicks.
        EXPECT_EQ(HitTest(d, FrameFor(Pane::kDashboard, w, h), Centre(d.dialField)), kHitNone);
        EXPECT_EQ(HitTest(d, FrameFor(Pane::kActivity, w, h), Centre(d.paneList)), kHitNone);
        // A control of another pane is not there.
        EXPECT_EQ(HitTest(d, FrameFor(Pane::kHistory, w, h), Centre(d.connectButton)), kHitNone);
    }
}

// The lower Settings controls are only reachable once scrolled into view.
TEST(DashboardHitTest, SettingsControlsFollowTheScrollAndHideUnderTheBand) {
    DashboardFrame frame = FrameFor(Pane::kSettings);
    const ui::DashboardLayout top = ui::ComputeDashboard(1080, 720, 0);
    EXPECT_EQ(HitTest(top, frame, Centre(top.testMicButton)), kHitNone);  // below the view
    // The last offset MaxScrollOffset allows for the Settings content at this height; layout d is
    // built scrolled there.
    const double end = ui::MaxScrollOffset(top.settingsContentHeight, 720);
    const ui::DashboardLayout d = ui::ComputeDashboard(1080, 720, end);
    // The frame holds no scroll: the same frame is paired with the unscrolled and the scrolled
    // layout, and this upper toggle answers unscrolled.
    EXPECT_EQ(HitTest(top, frame, Centre(top.callFeaturesToggle)), kHitCallFeatures);
    const std::pair<ui::Rect, int> controls[] = {
        {d.cameraDropdown, kHitCameraDropdown}, {d.cameraToggle, kHitCameraToggle},
        {d.testCameraButton, kHitTestCamera},   {d.micDropdown, kHitMicDropdown},
        {d.micToggle, kHitMicToggle},           {d.testMicButton, kHitTestMic},
    };
    for (const auto& [rect, id] : controls) {
        EXPECT_EQ(HitTest(d, frame, Centre(rect)), id);
    }
    // The password button slid up under the sub-tab band: the band answers instead.
    EXPECT_LT(d.passwordButton.bottom, d.content.top + ui::kSubTabBandHeight);
    EXPECT_EQ(HitTest(d, frame, Centre(d.passwordButton)), kHitNone);
    // Once the login item is installed, the unscrolled layout's uninstall button answers.
    frame.loginItemInstalled = true;
    EXPECT_EQ(HitTest(top, frame, Centre(top.uninstallButton)), kHitUninstallLoginItem);
}

TEST(DashboardHitTest, OverlaysAndSessionTabsTakeTheirPrecedence) {
    const ui::DashboardLayout d = ui::ComputeDashboard(1080, 720, 0);
    DashboardFrame card = FrameFor(Pane::kDashboard);
    // Phase 2 shows the connect card; its button answers, and everything below except the strip's
    // theme button is blocked.
    card.connectPhase = 2;
    EXPECT_EQ(HitTest(d, card, Centre(ui::ConnectCardButtonRect(d))), kHitConnectCardButton);
    for (const ui::Rect& r : {d.connectButton, d.copyIdButton, ComputeMenuRows(d)[2].rect}) {
        EXPECT_EQ(HitTest(d, card, Centre(r)), kHitNone);  // the card is modal
    }
    EXPECT_EQ(HitTest(d, card, Centre(d.themeButton)), kHitTheme);

    DashboardFrame lobby = FrameFor(Pane::kConnect);
    // The start lobby owns its four controls and blocks the menu rows behind it.
    lobby.lobbyMode = kLobbyStart;
    const ui::LobbyLayout l = ui::ComputeLobbyLayout(d);
    EXPECT_EQ(HitTest(d, lobby, Centre(l.micToggle)), kHitLobbyMic);
    EXPECT_EQ(HitTest(d, lobby, Centre(l.cameraToggle)), kHitLobbyCamera);
    EXPECT_EQ(HitTest(d, lobby, Centre(l.commitButton)), kHitLobbyCommit);
    EXPECT_EQ(HitTest(d, lobby, Centre(l.cancelButton)), kHitLobbyCancel);
    EXPECT_EQ(HitTest(d, lobby, Centre(ComputeMenuRows(d)[0].rect)), kHitNone);

    DashboardFrame meeting = FrameFor(Pane::kConnect);
    // During a meeting the Connect pane answers for copy and end, and its new-meeting button no
    // longer does.
    meeting.meetingActive = true;
    EXPECT_EQ(HitTest(d, meeting, Centre(d.copyMeetingCodeButton)), kHitCopyMeetingCode);
    EXPECT_EQ(HitTest(d, meeting, Centre(d.endMeetingButton)), kHitEndMeeting);
    EXPECT_EQ(HitTest(d, meeting, Centre(d.newMeetingButton)), kHitNone);

    DashboardFrame session = FrameFor(Pane::kDashboard);
    // A session tab in front exposes its menu button and blocks the menu rows; a meeting tab has
    // no such menu.
    session.sessionTab = true;
    EXPECT_EQ(HitTest(d, session, Centre(ui::SessionMenuRect(1080))), kHitSessionMenu);
    EXPECT_EQ(HitTest(d, session, Centre(ComputeMenuRows(d)[0].rect)), kHitNone);
    session.meetingTab = true;
    EXPECT_EQ(HitTest(d, session, Centre(ui::SessionMenuRect(1080))), kHitNone);
    // Empty strip area: nothing, so the window drags.
    EXPECT_EQ(HitTest(d, FrameFor(Pane::kDashboard), {600, 20}), kHitNone);
}

// Every viewer this machine serves has its End button on every pane of the dashboard,
// above the identity block. The card grows to the room above the identity block (at
// least one row, which on a short window lies over the last menu rows and answers before
// them); past that its list scrolls, and a button scrolled out of it answers nowhere.
TEST(DashboardHitTest, EachServedViewersEndButtonAnswersWhereTheCardShowsIt) {
    // Each height with the rows the card fits: all 3 at 1080, 2 at 720, the minimum of one at 540.
    for (const auto& [h, shown] :
         {std::pair{1080.0, size_t{3}}, {720.0, size_t{2}}, {540.0, size_t{1}}}) {
        const ui::DashboardLayout d = ui::ComputeDashboard(1080, h, 0);
        for (size_t first = 0; first < 3; ++first) {
            const ui::HostedCardLayout card = ui::ComputeHostedCard(d, 3, first);
            ASSERT_EQ(card.endButtons.size(), 3u) << h;
            ASSERT_EQ(card.shownRows, shown) << h;
            // The requested first row is clamped so the shown rows stay full: at 720, first 2
            // gives 3 - 2 = 1.
            EXPECT_EQ(card.firstRow, std::min(first, 3 - shown)) << h;
            EXPECT_LE(card.card.bottom, d.identityBlockTop) << h;
            for (const Pane pane : {Pane::kDashboard, Pane::kSettings, Pane::kConnect}) {
                DashboardFrame frame = FrameFor(pane, 1080, h);
                frame.hostedSessions = 3;
                frame.hostedFirstRow = first;
                for (size_t i = 0; i < 3; ++i) {
                    const bool inList = i >= card.firstRow && i < card.firstRow + shown;
                    const int hit = HitTest(d, frame, Centre(card.endButtons[i]));
                    if (inList) {
                        EXPECT_EQ(hit, kHitEndHostedSession + static_cast<int>(i))
                            << h << " row " << i << " from " << first;
                    } else {
                        // A hidden row's button may fall on another control, so the test only
                        // requires that it is not an End id.
                        EXPECT_FALSE(IsEndHostedSession(hit))
                            << h << " row " << i << " from " << first;
                    }
                }
                // With no served viewers the card's rects still exist but no End id answers there.
                frame.hostedSessions = 0;
                EXPECT_FALSE(IsEndHostedSession(HitTest(d, frame, Centre(card.endButtons[0]))))
                    << h;
            }
        }
    }
    // Zero sessions give no End buttons at all.
    EXPECT_TRUE(ui::ComputeHostedCard(ui::ComputeDashboard(1080, 720, 0), 0).endButtons.empty());
    // Each of many viewers has a control id of its own, up to the most listed.
    const ui::DashboardLayout d = ui::ComputeDashboard(1080, 720, 0);
    // A count past kMostHostedRows and a first row far past the end: the card keeps
    // kMostHostedRows buttons and the last one answers with kHitEndHostedSessionLast.
    const ui::HostedCardLayout many = ui::ComputeHostedCard(d, ui::kMostHostedRows + 5, 10'000);
    ASSERT_EQ(many.endButtons.size(), ui::kMostHostedRows);
    DashboardFrame frame = FrameFor(Pane::kDashboard, 1080, 720);
    frame.hostedSessions = ui::kMostHostedRows + 5;
    frame.hostedFirstRow = 10'000;
    EXPECT_EQ(HitTest(d, frame, Centre(many.endButtons.back())), kHitEndHostedSessionLast);
}

// Tab / Shift+Tab walk: reading order, each stop once, every clickable control included.
TEST(DashboardHitTest, FocusStopsFollowReadingOrderAndCoverTheClickableControls) {
    const ui::DashboardLayout d = ui::ComputeDashboard(1080, 720, 0);
    DashboardFrame frame = FrameFor(Pane::kDashboard);
    // Two strip tabs, session 7 and the plus tab; both produce kStopTab in the stop list.
    frame.tabs = {{7, {400, 5.5, 480, 40.5}, {}, true},
                  {ui::kPlusTab, {483, 5.5, 518, 40.5}, {}, false}};
    const std::vector<FocusStop> stops = FocusStops(d, frame);
    std::vector<int> ids;
    for (const FocusStop& stop : stops) {
        ids.push_back(stop.id);
    }
    // Expected order: tabs, theme button, seven numeric ids, the identity controls, then the
    // Dashboard pane's controls, with its text fields and recent list as stops of their own.
    const std::vector<int> expected = {kStopTab,
                                       kStopTab,
                                       kHitTheme,
                                       1000,
                                       1005,
                                       1001,
                                       1002,
                                       1004,
                                       1003,
                                       1006,
                                       kHitCopyId,
                                       kHitNewCode,
                                       kHitCopyCode,
                                       kStopDialField,
                                       kHitConnect,
                                       kHitDisconnect,
                                       kStopNameField,
                                       kStopOrgField,
                                       kHitClearHistory,
                                       kStopRecentList};
    EXPECT_EQ(ids, expected);
    for (const Pane pane : {Pane::kHistory, Pane::kActivity, Pane::kSettings, Pane::kConnect,
                            Pane::kDevices, Pane::kPermissions}) {
        frame.pane = pane;
        std::set<int> seen;
        for (const FocusStop& stop : FocusStops(d, frame)) {
            // Only kStopTab may repeat, since every strip tab shares it; any other id listed twice
            // fails.
            EXPECT_TRUE(stop.id == kStopTab || seen.insert(stop.id).second) << stop.id;
        }
        // Sweep from y 50, under the 46-point strip, in steps of 7 down and 9 across; every id
        // HitTest returns must be a focus stop of this pane.
        for (double y = 50; y < 720; y += 7) {
            for (double x = 4; x < 1080; x += 9) {
                const int id = HitTest(d, frame, {x, y});
                if (id != kHitNone) {
                    EXPECT_TRUE(seen.count(id))
                        << "pane " << static_cast<int>(pane) << " id " << id;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmor::app
