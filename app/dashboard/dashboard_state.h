#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "app/dashboard/dashboard_layout.h"
#include "app/dashboard/tab_strip.h"

namespace velmor::app {

// Connect card phases (0 none); 5 connected counts as no card for the fields, 6 failed.
inline constexpr int kCardPhaseConnected = 5;
inline constexpr int kCardPhaseFailed = 6;

// Lobby modes.
inline constexpr int kLobbyNone = 0;
inline constexpr int kLobbyStart = 1;
inline constexpr int kLobbyJoin = 2;

// What the controller shows on the dashboard. Every string is shown as plain text.
struct DashboardModel {
    ui::Pane pane = ui::Pane::kDashboard;
    uint64_t activeTabId = 0;  // 0 the dashboard, else a viewer session id
    // The session tab last in front; the strip keeps it in sight while a page is.
    uint64_t recentTabId = 0;
    int micLevel = 0;          // 0..100; more is drawn as 100
    bool online = false;
    // No signalling server is set and the stream listener listens: viewers on the local
    // network can still reach this machine.
    bool localNetworkOnly = false;
    // Start-up found no IPv4 address but loopback: nothing but this machine can reach it
    // or be reached from it.
    bool noIpv4Address = false;
    // This machine's device ID, as start-up loaded it; empty draws dashes.
    std::string deviceId;
    bool copiedIdRecently = false;
    bool copiedAccessCodeRecently = false;
    bool meetingActive = false;
    int lobbyMode = kLobbyNone;
    QString lobbyCode;
    // Why the lobby's camera is off when it could not be turned on; empty otherwise.
    QString lobbyCameraNote;
    int connectPhase = 0;
    QString connectTarget;
    QString connectDetail;
    QString statusLine;
    QString cameraName = QStringLiteral("No camera selected");
    QString micName = QStringLiteral("No microphone selected");
    QString testCameraLabel = QStringLiteral("Test Camera");
    QString testMicLabel = QStringLiteral("Test Mic");
    // auth.dat holds an unattended password, as the controller last read it.
    bool unattendedPasswordSet = false;
    QString updateLabel = QStringLiteral("Check for updates");
    // The local camera preview runs (the controller starts and stops it).
    bool cameraPreviewRunning = false;
};

// What decides which controls exist where: the model's switches and the facts the view
// reads from the engine on each pass.
struct DashboardFrame {
    double width = 0;
    double height = 0;
    ui::Pane pane = ui::Pane::kDashboard;
    bool sessionTab = false;
    bool meetingTab = false;
    int connectPhase = 0;
    int lobbyMode = kLobbyNone;
    bool meetingActive = false;
    bool loginItemInstalled = false;
    // The access code is masked, with its Show button.
    bool codeMasked = false;
    // Viewers this machine serves, as the hosted-sessions card last showed them, and the
    // first of them its list shows.
    size_t hostedSessions = 0;
    size_t hostedFirstRow = 0;
    std::vector<ui::TabRect> tabs;  // as last drawn
};

// Stops of the keyboard focus that are not drawn controls.
enum FocusStopKind : int {
    kStopTab = -100,  // a tab of the strip (FocusStop::tabId)
    kStopDialField = -1,
    kStopNameField = -2,
    kStopOrgField = -3,
    kStopMeetingCodeField = -4,
    kStopChatField = -5,
    kStopRecentList = -6,
    kStopHistoryList = -7,
    kStopDevicesList = -8,
    kStopActivityText = -9,
};

struct FocusStop {
    int id = 0;  // a control id, or a FocusStopKind
    ui::Rect rect;
    uint64_t tabId = 0;
    // On a scrolling page: hit only where the page shows, below the sub-tab band.
    bool scrolls = false;
};

// Every control the user can reach in this frame, in reading order: the tab strip, the
// menu column, then the page from top to bottom and left to right. Drawn controls and
// native widgets alike, so the same list drives hit testing and Tab / Shift+Tab.
std::vector<FocusStop> FocusStops(const ui::DashboardLayout& layout, const DashboardFrame& frame);

// The drawn control under `point`: first match wins, native widgets and empty areas
// give 0 (the window then drags). A card or lobby on top makes everything under it 0.
int HitTest(const ui::DashboardLayout& layout, const DashboardFrame& frame, ui::Point point);

}  // namespace velmor::app
