/*
 * Routes the dashboard delegate's calls. Four fixed control ids go to the controller's callbacks.
 * Any other activation is offered to the meeting actions first and falls to the viewer actions
 * when they decline it. Target, device and hosted-session calls go to the viewer's dashboard
 * actions, and tab clicks go to its tabs.
 */
#include "app/dashboard_forwarder.h"

#include "app/actions/viewer_actions.h"
#include "app/dashboard/control_ids.h"
#include "app/meeting/meeting_actions.h"
#include "app/ui/theme.h"

namespace velmor::app {

DashboardForwarder::DashboardForwarder(ViewerActions& viewer, MeetingActions& meeting,
                                       Controller controller)
    : viewer_(viewer), meeting_(meeting), controller_(std::move(controller)) {}

void DashboardForwarder::DashboardActivate(int id) {
    switch (id) {
        case kHitTheme:
            controller_.toggleTheme();
            return;
        case kHitSessionMenu:
            controller_.sessionMenu();
            return;
        case kHitGeneralSubTab:
            controller_.selectPane(static_cast<int>(ui::Pane::kSettings));
            return;
        case kHitPermissionsSubTab:
            controller_.selectPane(static_cast<int>(ui::Pane::kPermissions));
            return;
        default:
            // Activate returns false for an id that is not its own, so at most one of the two
            // handles it.
            if (!meeting_.Activate(id))
                viewer_.DashboardActivate(id);
    }
}

void DashboardForwarder::DashboardSelectPane(int pane) {
    controller_.selectPane(pane);
}

void DashboardForwarder::DashboardTab(uint64_t tabId, bool close) {
    viewer_.Tabs().DashboardTab(tabId, close);
}

void DashboardForwarder::DashboardSelectTarget(const std::string& target) {
    viewer_.Dashboard().DashboardSelectTarget(target);
}

void DashboardForwarder::DashboardEditAliasForTarget(const std::string& target) {
    viewer_.Dashboard().DashboardEditAliasForTarget(target);
}

// The list kind is dropped; every list connects the same way.
void DashboardForwarder::DashboardConnectToTarget(const std::string& target, int) {
    viewer_.Dashboard().DashboardConnectToTarget(target);
}

// The meeting's lobby is on the Connect pane.
void DashboardForwarder::DashboardRejoinMeeting(const std::string& code) {
    // The pane is switched before the join begins.
    controller_.selectPane(static_cast<int>(ui::Pane::kConnect));
    meeting_.JoinMeeting(QString::fromStdString(code));
}

void DashboardForwarder::DashboardRemoveDevice(const std::string& deviceId) {
    viewer_.Dashboard().DashboardRemoveDevice(deviceId);
}

void DashboardForwarder::DashboardEndHostedSession(uint64_t sessionId) {
    viewer_.Dashboard().OnEndHostedSession(sessionId);
}

}  // namespace velmor::app
