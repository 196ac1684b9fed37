/*
 * Builds the ordered list of everything the user can reach in one frame (tab strip, menu, hosted
 * viewers, identity block, page controls) and answers mouse hit tests from that same list.
 * FocusStops stops early when a session tab, connect card or lobby covers the page, so HitTest
 * returns 0 for anything underneath. Page controls that scroll are marked so that HitTest ignores
 * them where the sub-tab band or the window edge hides them. Both functions take a DashboardLayout
 * computed for the same frame size and scroll offset.
 */
#include "app/dashboard/dashboard_state.h"

#include <algorithm>

#include "app/dashboard/control_ids.h"

namespace velmor::app {
namespace {

// End button ids are kHitEndHostedSession plus the row index, so the range must hold exactly as
// many ids as rows can be listed.
static_assert(kHitEndHostedSessionLast - kHitEndHostedSession + 1 == ui::kMostHostedRows,
              "each viewer listed has an End button id of its own");

using ui::Pane;

bool CardUp(const DashboardFrame& frame) {
    // Any nonzero phase counts as a card here, connected and failed included.
    return frame.connectPhase != 0;
}

bool LobbyUp(const DashboardFrame& frame) {
    // The lobby only covers the Connect pane; a lobby mode left set on another pane hides nothing.
    return frame.pane == Pane::kConnect && frame.lobbyMode != kLobbyNone;
}

void AddPageStops(const ui::DashboardLayout& d, const DashboardFrame& frame,
                  std::vector<FocusStop>& stops) {
    auto add = [&](int id, const ui::Rect& r) { stops.push_back({id, r}); };
    // Scrolling stops carry no tab id and the `scrolls` flag, so HitTest drops them outside the
    // visible page.
    auto addScrolling = [&](int id, const ui::Rect& r) { stops.push_back({id, r, 0, true}); };
    switch (frame.pane) {
        case Pane::kDashboard:
            add(kStopDialField, d.dialField);
            add(kHitConnect, d.connectButton);
            add(kHitDisconnect, d.disconnectButton);
            add(kStopNameField, d.nameField);
            add(kStopOrgField, d.orgField);
            add(kHitClearHistory, d.clearRecentButton);
            add(kStopRecentList, d.recentList);
            break;
        case Pane::kHistory:
            add(kHitClearHistory, d.clearHistoryButton);
            add(kStopHistoryList, d.paneList);
            break;
        case Pane::kActivity:
            add(kStopActivityText, d.paneList);
            break;
        case Pane::kDevices:
            add(kHitRemoveDevice, d.removeDeviceButton);
            add(kHitAddDevice, d.addDeviceButton);
            add(kStopDevicesList, d.paneList);
            break;
        case Pane::kConnect:
            if (frame.meetingActive) {
                add(kHitCopyMeetingCode, d.copyMeetingCodeButton);
                add(kHitEndMeeting, d.endMeetingButton);
            } else {
                add(kHitNewMeeting, d.newMeetingButton);
                add(kStopMeetingCodeField, d.meetingCodeField);
                add(kHitJoinMeeting, d.joinMeetingButton);
            }
            break;
        case Pane::kSettings:
            // The sub-tabs sit in the fixed band, so they are added without the scrolling flag.
            add(kHitGeneralSubTab, d.generalSubTab);
            add(kHitPermissionsSubTab, d.permissionsSubTab);
            addScrolling(kHitProfile, d.profileDropdown);
            addScrolling(kHitPassword, d.passwordButton);
            // Mirrors the drawing: only the login-item button on screen gets a stop.
            if (frame.loginItemInstalled) {
                addScrolling(kHitUninstallLoginItem, d.uninstallButton);
            } else {
                addScrolling(kHitInstallLoginItem, d.installButton);
            }
            addScrolling(kHitUpdates, d.updatesButton);
            addScrolling(kHitCallFeatures, d.callFeaturesToggle);
            addScrolling(kHitCameraDropdown, d.cameraDropdown);
            addScrolling(kHitCameraToggle, d.cameraToggle);
            addScrolling(kHitTestCamera, d.testCameraButton);
            addScrolling(kHitMicDropdown, d.micDropdown);
            addScrolling(kHitMicToggle, d.micToggle);
            addScrolling(kHitTestMic, d.testMicButton);
            break;
        case Pane::kPermissions:
            add(kHitGeneralSubTab, d.generalSubTab);
            add(kHitPermissionsSubTab, d.permissionsSubTab);
            addScrolling(kHitRefreshStatus, d.refreshStatusButton);
            break;
    }
}

}  // namespace

std::vector<FocusStop> FocusStops(const ui::DashboardLayout& d, const DashboardFrame& frame) {
    std::vector<FocusStop> stops;
    for (const ui::TabRect& tab : frame.tabs) {
        // Each tab is stored under kStopTab with its own tab id, so the negative id keeps tabs out
        // of mouse hit tests.
        stops.push_back({kStopTab, tab.tab, tab.id});
    }
    // The Session menu exists only for a viewer session tab, not a meeting tab.
    if (frame.sessionTab && !frame.meetingTab) {
        stops.push_back({kHitSessionMenu, ui::SessionMenuRect(frame.width)});
    }
    stops.push_back({kHitTheme, d.themeButton});
    // On a session tab the page is the remote screen, so only strip stops remain.
    if (frame.sessionTab) {
        return stops;
    }
    // The connect card covers the page: only its own button is reachable until the phase returns
    // to 0.
    if (CardUp(frame)) {
        stops.push_back({kHitConnectCardButton, ui::ConnectCardButtonRect(d)});
        return stops;
    }
    if (LobbyUp(frame)) {
        const ui::LobbyLayout lobby = ui::ComputeLobbyLayout(d);
        stops.push_back({kHitLobbyMic, lobby.micToggle});
        stops.push_back({kHitLobbyCamera, lobby.cameraToggle});
        stops.push_back({kHitLobbyCancel, lobby.cancelButton});
        stops.push_back({kHitLobbyCommit, lobby.commitButton});
        return stops;
    }
    // Menu stop ids are kMenuRowBase plus the pane's value, so a hit can be turned back into the
    // pane it selects.
    for (const ui::MenuRow& row : ui::ComputeMenuRows(d)) {
        stops.push_back({kMenuRowBase + static_cast<int>(row.pane), row.rect});
    }
    const ui::HostedCardLayout hosted =
        ui::ComputeHostedCard(d, frame.hostedSessions, frame.hostedFirstRow);
    // One End button per hosted row that ComputeHostedCard placed for the current first row, with
    // ids counted from the start of the list.
    for (size_t i = 0; i < hosted.endButtons.size(); ++i) {
        stops.push_back({kHitEndHostedSession + static_cast<int>(i), hosted.endButtons[i]});
    }
    stops.push_back({kHitCopyId, d.copyIdButton});
    stops.push_back({kHitNewCode, d.refreshCodeButton});
    stops.push_back({kHitCopyCode, d.copyCodeButton});
    // The Show button exists only while the access code is masked.
    if (frame.codeMasked) {
        stops.push_back({kHitShowCode, d.showCodeButton});
    }
    AddPageStops(d, frame, stops);
    return stops;
}

int HitTest(const ui::DashboardLayout& d, const DashboardFrame& frame, ui::Point point) {
    const double stripBottom = d.content.top;
    const bool inStrip = point.y < stripBottom;
    // Below the strip a session tab shows the remote screen; clicks there belong to it, not to a
    // control.
    if (!inStrip && frame.sessionTab) {
        return kHitNone;
    }
    const double pageTop = d.content.top + ui::kSubTabBandHeight;
    const ui::Rect hostedList =
        ui::ComputeHostedCard(d, frame.hostedSessions, frame.hostedFirstRow).list;
    std::vector<FocusStop> stops = FocusStops(d, frame);
    // On a short window the identity block's buttons and the hosted-sessions card lie
    // over the last menu rows; they are drawn on top, so they answer first.
    std::stable_partition(stops.begin(), stops.end(), [](const FocusStop& stop) {
        return stop.id == kHitCopyId || stop.id == kHitCopyCode || stop.id == kHitNewCode ||
               stop.id == kHitShowCode || IsEndHostedSession(stop.id);
    });
    for (const FocusStop& stop : stops) {
        // Ids of 0 or below are focus-only stops (fields, lists, tabs) that native widgets or the
        // strip handle.
        if (stop.id <= 0 || !ui::PtInRect(stop.rect, point)) {
            continue;
        }
        // A stop and the point must lie on the same side of the strip's bottom edge.
        const bool stopInStrip = stop.rect.bottom <= stripBottom;
        if (stopInStrip != inStrip) {
            continue;
        }
        // For example, a Settings button scrolled up to 30 below the content top is skipped there,
        // because the band ends 56 below it.
        if (stop.scrolls && (point.y < pageTop || point.y > d.content.bottom)) {
            continue;
        }
        // A viewer scrolled out of the card's list answers nowhere.
        if (IsEndHostedSession(stop.id) && !ui::PtInRect(hostedList, point)) {
            continue;
        }
        return stop.id;
    }
    return kHitNone;
}

}  // namespace velmor::app
