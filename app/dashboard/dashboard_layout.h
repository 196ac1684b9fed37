#pragma once

#include <cstddef>
#include <vector>

#include "app/ui/geometry.h"
#include "app/ui/theme.h"

namespace velmor::ui {

// Every rectangle of the dashboard, computed from the root view's size and the shared
// vertical scroll offset of the Settings and Permissions pages. Coordinates are those
// of the root view: origin at its top-left corner, y growing downwards. Computed fresh
// for every draw, hit test, relayout and scroll; nobody keeps one.
struct DashboardLayout {
    Rect menuColumn, content, themeButton;
    Rect idLabel, idValue, copyIdButton, codeLabel, codeValue, copyCodeButton, refreshCodeButton,
        showCodeButton;
    Rect dialLabel, dialField, connectButton, disconnectButton;
    double identityBlockTop = 0;
    Rect quickCard, nameLabel, nameField, orgLabel, orgField, recentLabel, clearRecentButton,
        recentCard, recentList;
    // History, Activity and Devices.
    Rect paneHeader, clearHistoryButton, paneCard, paneList, addDeviceButton, removeDeviceButton;
    // Where each page says what became of the last action (kStatusLineHeight high).
    Rect dashboardStatusLine, connectStatusLine, settingsStatusLine;
    // Settings.
    Rect profileLabel, profileDropdown, accessLabel, passwordButton, accessNote, installLabel,
        installButton, uninstallButton, installNote, updatesButton, versionLine;
    Rect developerLabel, callFeaturesToggle, developerNote;
    // Connect.
    Rect startMeetingLabel, shareCodeBox, newMeetingButton, joinMeetingLabel, meetingCodeField,
        joinMeetingButton, meetingNote, liveCodeLine, liveCodeNote, copyMeetingCodeButton,
        endMeetingButton, meetingRoomFrame;
    Rect cameraLabel, cameraDropdown, cameraToggle, micLabel, micDropdown, micToggle,
        testCameraButton, testMicButton, micMeter, cameraPreviewFrame;
    double settingsContentHeight = 0;
    Rect profileCard, accessCard, installCard, developerCard, cameraCard, micCard, previewCard;
    Rect startMeetingCard, joinMeetingCard;
    Rect generalSubTab, permissionsSubTab;
    // Permissions: a title with the refresh button, an introduction, one card per check
    // (kPermissionRowCount of them) and the status line under the last card.
    Rect permissionsTitle, refreshStatusButton, permissionsIntro;
    Rect permissionCards[5];
    Rect permissionsStatusLine;
    double permissionsContentHeight = 0;
};

inline constexpr int kPermissionRowCount = 5;
// The room of a page's status line: two lines of the small font.
inline constexpr double kStatusLineHeight = 36;

// One row of the menu column; the label and the heading above it are static texts.
struct MenuRow {
    Pane pane = Pane::kDashboard;
    Rect rect;
    const char* label = nullptr;
    const char* section = nullptr;  // drawn above the row, or null
};

// The meeting lobby card.
struct LobbyLayout {
    Rect card, title, preview, micToggle, cameraToggle, codeLine, commitButton, cancelButton;
};

inline constexpr double kMenuColumnWidth = 240;
// The band at the top of the Settings and Permissions pages that holds the sub-tabs and
// that the scrolled page slides under.
inline constexpr double kSubTabBandHeight = 56;
// Where the first row of the scrolling pages starts when they are not scrolled.
inline constexpr double kScrollPageTop = 118;

DashboardLayout ComputeDashboard(double width, double height, double settingsScrollY);

// The "Session ▾" button in the tab strip while a viewer tab is shown.
Rect SessionMenuRect(double width);

std::vector<MenuRow> ComputeMenuRows(const DashboardLayout& layout);

// The card above the identity block that lists the viewers this machine serves: its
// caption, the list area its rows show through and, for every viewer, its row (a line
// for who and a line for from where since when) and End button, placed for the list
// scrolled to `firstRow`. The card grows with the viewers up to the room between the menu
// rows and the identity block (at least one row), then its list scrolls: rows outside
// `list` are hidden. Nothing for no viewer.
struct HostedCardLayout {
    Rect card, caption, list;
    std::vector<Rect> rows, endButtons;
    // The first row shown (the asked one, kept within the rows) and how many show.
    size_t firstRow = 0, shownRows = 0;
};
// At most this many viewers are listed, each End button having a control id of its own.
inline constexpr size_t kMostHostedRows = 900;
HostedCardLayout ComputeHostedCard(const DashboardLayout& layout, size_t sessions,
                                   size_t firstRow = 0);

// The card shown over the page while a dial is in progress, and its Cancel/Close button.
Rect ConnectCardRect(const DashboardLayout& layout);
Rect ConnectCardButtonRect(const DashboardLayout& layout);

LobbyLayout ComputeLobbyLayout(const DashboardLayout& layout);

// The largest scroll offset of a page `contentHeight` high in a view `height` high:
// enough to bring the page's bottom edge to the view's bottom, never negative.
double MaxScrollOffset(double contentHeight, double height);

}  // namespace velmor::ui
