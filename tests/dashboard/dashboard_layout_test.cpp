/*
 * Pins ComputeDashboard's geometry to exact numbers: a 240-point menu column and content under a
 * 46-point strip, width-stepped padding, the Dashboard's cards and fields, identity values held to
 * the bottom, scrolling that moves only the Settings and Permissions pages, MaxScrollOffset
 * limits, menu rows with section headings, and the connect card and lobby. Each test builds a
 * fresh layout from width, height and scroll offset.
 */
#include <gtest/gtest.h>

#include "app/dashboard/dashboard_layout.h"

namespace velmor::ui {
namespace {

// Edges compare within 1e-9 because layouts produce fractions such as 581.2; the label names the
// rect on failure.
void ExpectRect(const Rect& actual, const Rect& expected, const char* what) {
    EXPECT_NEAR(actual.left, expected.left, 1e-9) << what;
    EXPECT_NEAR(actual.top, expected.top, 1e-9) << what;
    EXPECT_NEAR(actual.right, expected.right, 1e-9) << what;
    EXPECT_NEAR(actual.bottom, expected.bottom, 1e-9) << what;
}

// The page frame and the Dashboard pane's columns at the sizes the window takes.
TEST(DashboardLayoutTest, PageFrameAndDashboardColumnsAtEachWindowSize) {
    struct Case {
        double w, h;
        Rect quickCard, dialField, nameField, recentCard;
    };
    const Case cases[] = {
        // Minimum window: pad 24, one column, identity fields below the dial row.
        {720,
         520,
         {264, 112, 696, 309},
         {282, 149, 486, 181},
         {282, 213, 622, 239},
         {264, 379, 696, 500}},
        // Default window: pad 32, two columns.
        {1080,
         720,
         {272, 112, 1048, 244},
         {290, 149, 581.2, 181},
         {793.2, 148, 1030, 174},
         {272, 314, 1048, 700}},
        {1920,
         1080,
         {284, 112, 1876, 244},
         {302, 149, 622, 181},
         {1558, 148, 1858, 174},
         {284, 314, 1876, 1060}},
    };
    // Worked at 1920: content is 1680 wide, pad 44, so quickCard spans 240 + 44 = 284 to 1920 - 44
    // = 1876.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const DashboardLayout d = ComputeDashboard(c.w, c.h, 0);
        ExpectRect(d.menuColumn, {0, 46, 240, c.h}, "menuColumn");
        ExpectRect(d.content, {240, 46, c.w, c.h}, "content");
        ExpectRect(d.quickCard, c.quickCard, "quickCard");
        ExpectRect(d.dialField, c.dialField, "dialField");
        ExpectRect(d.nameField, c.nameField, "nameField");
        ExpectRect(d.recentCard, c.recentCard, "recentCard");
        // The Connect button sits 8 after the dial field and is 88 wide; Disconnect follows 8
        // further on.
        EXPECT_EQ(d.connectButton.left, d.dialField.right + 8);
        EXPECT_EQ(d.connectButton.Width(), 88);
        EXPECT_EQ(d.disconnectButton.left, d.connectButton.right + 8);
        // Identity values hang from the window's bottom, 26 tall with 16 inset: at 720 the ID
        // spans 570 to 596.
        ExpectRect(d.idValue, {16, c.h - 150, 224, c.h - 124}, "idValue");
        ExpectRect(d.codeValue, {16, c.h - 90, 224, c.h - 64}, "codeValue");
    }
}

// Content width is w - 240: 839 gives 599, pad 24; 840 gives 600, pad 32; 1199 stays 32; 1200
// gives 960, pad 44.
TEST(DashboardLayoutTest, PaddingStepsAtContentWidths600And960) {
    struct Case {
        double w, left;
    };
    for (const Case c : {Case{839, 264}, Case{840, 272}, Case{1199, 272}, Case{1200, 284}}) {
        EXPECT_EQ(ComputeDashboard(c.w, 720, 0).quickCard.left, c.left) << c.w;
    }
    // Narrower than the window allows: the page keeps 340 points and runs past the edge.
    const DashboardLayout narrow = ComputeDashboard(500, 600, 0);
    EXPECT_EQ(narrow.quickCard.right - narrow.quickCard.left, 340);
    const DashboardLayout d = ComputeDashboard(1080, 720, 0);
    // The pane card ends 20 above the bottom at 720; at 200 tall it ends at 228, below the window,
    // so its height has a floor.
    EXPECT_EQ(d.paneCard.bottom, 700);
    EXPECT_EQ(ComputeDashboard(1080, 200, 0).paneCard.bottom, 228);
}

TEST(DashboardLayoutTest, ScrollingMovesOnlyThePagesBelowTheSubTabs) {
    const DashboardLayout still = ComputeDashboard(1080, 720, 0);
    // 150 points of scroll shift the Settings and Permissions items by exactly 150 while sub-tabs,
    // content and Dashboard fields stay put.
    const DashboardLayout moved = ComputeDashboard(1080, 720, 150);
    EXPECT_EQ(moved.previewCard.top, still.previewCard.top - 150);
    EXPECT_EQ(moved.profileDropdown.top, still.profileDropdown.top - 150);
    EXPECT_EQ(moved.permissionCards[4].top, still.permissionCards[4].top - 150);
    EXPECT_EQ(moved.refreshStatusButton.top, still.refreshStatusButton.top - 150);
    ExpectRect(moved.generalSubTab, still.generalSubTab, "generalSubTab");
    ExpectRect(moved.permissionsSubTab, still.permissionsSubTab, "permissionsSubTab");
    ExpectRect(moved.content, still.content, "content");
    ExpectRect(moved.dialField, still.dialField, "dialField");
    EXPECT_EQ(moved.settingsContentHeight, 1312);
}

// Scrolled to its limit, each scrolling page's last item ends inside the view.
TEST(DashboardLayoutTest, ScrollLimitBringsEachPagesLastItemIntoView) {
    for (const double h : {520.0, 720.0, 1080.0}) {
        SCOPED_TRACE(h);
        const DashboardLayout top = ComputeDashboard(1080, h, 0);
        const double settingsMax = MaxScrollOffset(top.settingsContentHeight, h);
        const DashboardLayout settings = ComputeDashboard(1080, h, settingsMax);
        EXPECT_LE(settings.previewCard.bottom, h);
        if (settingsMax > 0) {
            // When the page scrolls at all, its limit leaves the preview card 26 above the
            // window's bottom.
            EXPECT_EQ(settings.previewCard.bottom + 26, h);
        }
        const double permissionsMax = MaxScrollOffset(top.permissionsContentHeight, h);
        const DashboardLayout permissions = ComputeDashboard(1080, h, permissionsMax);
        EXPECT_LE(permissions.permissionsStatusLine.bottom, h);
    }
    EXPECT_EQ(MaxScrollOffset(1234, 720), 632);
    // The permissions page with its status line does not fit 520 points: it scrolls.
    EXPECT_GT(MaxScrollOffset(ComputeDashboard(1080, 520, 0).permissionsContentHeight, 520), 0);
    // Limits never go negative: content of 100 in a 720 view gives 0.
    EXPECT_EQ(MaxScrollOffset(100, 720), 0);
}

TEST(DashboardLayoutTest, MenuRowsAndSections) {
    // Rows are 34 tall from x 10 to 230 and 39 apart (60, 99, 138, 177); a row opening a section
    // drops 30 more, so Connect is at 177 + 39 + 30 = 246.
    const std::vector<MenuRow> rows = ComputeMenuRows(ComputeDashboard(1080, 720, 0));
    struct Row {
        Pane pane;
        const char* label;
        double top;
        bool section;
    };
    const Row expected[] = {
        {Pane::kDashboard, "Dashboard", 60, false},      {Pane::kDevices, "Devices", 99, false},
        {Pane::kHistory, "History", 138, false},         {Pane::kActivity, "Activity", 177, false},
        {Pane::kConnect, "Connect", 246, true},          {Pane::kSettings, "Settings", 315, true},
        {Pane::kPermissions, "Permissions", 354, false},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].pane, expected[i].pane);
        EXPECT_STREQ(rows[i].label, expected[i].label);
        ExpectRect(rows[i].rect, {10, expected[i].top, 230, expected[i].top + 34}, rows[i].label);
        EXPECT_EQ(rows[i].section != nullptr, expected[i].section);
    }
    EXPECT_STREQ(rows[4].section, "MEETINGS");
    EXPECT_STREQ(rows[5].section, "SETUP");
}

TEST(DashboardLayoutTest, ConnectCardAndLobbyStayCentredAndInProportion) {
    const DashboardLayout d = ComputeDashboard(1080, 720, 0);
    // The 430 by 320 card is centred across the content, (240 + 1080) / 2 = 660 = (445 + 875) / 2;
    // its 96 by 32 button sits 20 in from the right and 18 up from the bottom.
    ExpectRect(ConnectCardRect(d), {445, 183, 875, 503}, "card");
    ExpectRect(ConnectCardButtonRect(d), {759, 453, 855, 485}, "button");
    // A content area narrower than the card's minimum: 280 wide, centred, 24 below the top.
    const DashboardLayout small = ComputeDashboard(500, 250, 0);
    const Rect card = ConnectCardRect(small);
    EXPECT_EQ(card.Width(), 280);
    EXPECT_EQ(card.left + card.Width() / 2, 240 + 130);
    EXPECT_EQ(card.top, 46 + 24);
    // Over nine sizes, down to 300 tall, the preview keeps 16:9, the card keeps 16 below Cancel,
    // and Commit stays 150 wide with Cancel 8 to its left.
    for (const double w : {720.0, 1080.0, 1920.0}) {
        for (const double h : {300.0, 520.0, 1080.0}) {
            const LobbyLayout lobby = ComputeLobbyLayout(ComputeDashboard(w, h, 0));
            EXPECT_NEAR(lobby.preview.Width() * 9 / 16, lobby.preview.Height(), 1e-9);
            EXPECT_GE(lobby.card.bottom, lobby.cancelButton.bottom + 16);
            EXPECT_EQ(lobby.commitButton.Width(), 150);
            EXPECT_EQ(lobby.cancelButton.right, lobby.commitButton.left - 8);
        }
    }
}

}  // namespace
}  // namespace velmor::ui
