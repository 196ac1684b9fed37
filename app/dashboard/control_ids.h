#pragma once

namespace velmor::app {

// The dashboard's control ids: 0 no control, 1 to 999 a drawn control reported through
// DashboardActivate, kMenuRowBase + pane a menu row reported through DashboardSelectPane.
enum ControlId : int {
    kHitNone = 0,
    kHitTheme = 1,
    kHitCopyId = 3,
    kHitCopyCode = 4,
    kHitNewCode = 5,
    kHitConnect = 6,
    kHitDisconnect = 7,
    kHitClearHistory = 8,  // the recent list's clear button and the History pane's
    kHitAddDevice = 9,
    kHitRemoveDevice = 10,
    kHitProfile = 11,
    kHitPassword = 12,
    kHitInstallLoginItem = 13,    // shown while no login item is installed
    kHitUninstallLoginItem = 14,  // shown instead while it is
    kHitUpdates = 15,
    kHitCallFeatures = 18,
    kHitCameraDropdown = 19,
    kHitCameraToggle = 20,
    kHitTestCamera = 21,
    kHitMicDropdown = 22,
    kHitMicToggle = 23,
    kHitTestMic = 24,
    kHitNewMeeting = 25,
    kHitJoinMeeting = 26,
    kHitCopyMeetingCode = 27,
    kHitEndMeeting = 28,
    kHitConnectCardButton = 29,  // Cancel, or Close after a failure
    kHitSessionMenu = 30,
    kHitLobbyMic = 31,
    kHitLobbyCamera = 32,
    kHitLobbyCommit = 33,
    kHitLobbyCancel = 34,
    kHitGeneralSubTab = 35,
    kHitPermissionsSubTab = 36,
    kHitRefreshStatus = 37,
    // Shows the masked access code and password state for a while; handled by the view.
    kHitShowCode = 38,
    // The End button of a viewer this machine serves: the first plus the viewer's place
    // in the hosted-sessions card's list (at most kMostHostedRows of them). The root view
    // reports these as the session they end.
    kHitEndHostedSession = 100,
    kHitEndHostedSessionLast = 999,
    kMenuRowBase = 1000,
};

inline bool IsEndHostedSession(int id) {
    return id >= kHitEndHostedSession && id <= kHitEndHostedSessionLast;
}

}  // namespace velmor::app
