#pragma once

#include <cstdint>
#include <string>

namespace velmor::app {

// What the dashboard reports to its owner, the application controller. The root view
// sends clicks on its drawn controls, menu rows and tabs; the row lists send what the
// user does with a row. Every call arrives on the interface thread. A row is always
// named by its target (the device ID or address it stands for), never by its position,
// because the lists are reloaded and reordered under the user's pointer.
class VelmorDashboardDelegate {
  public:
    virtual ~VelmorDashboardDelegate() = default;

    // A drawn control was clicked or activated from the keyboard; `id` is its control
    // id (1 to 999, see control_ids.h).
    virtual void DashboardActivate(int id) = 0;
    // A menu row was chosen (the pane numbers of app/ui/theme.h).
    virtual void DashboardSelectPane(int pane) = 0;
    // A tab was clicked: shown, or closed when `close` is set. `tabId` is a viewer
    // session id, or kPlusTabId for the "+" tab.
    virtual void DashboardTab(uint64_t tabId, bool close) = 0;

    // A row was selected: its target goes to the dial field.
    virtual void DashboardSelectTarget(const std::string& target) = 0;
    // The row's pencil box or its rename menu item.
    virtual void DashboardEditAliasForTarget(const std::string& target) = 0;
    // A double click or the connect menu item. `listKind` is 0 for the connection
    // history (recent and history lists alike), 1 for the saved devices.
    virtual void DashboardConnectToTarget(const std::string& target, int listKind) = 0;
    // A double click or the connect menu item on a history row of a meeting: `code` is
    // the meeting's, and the owner leads the user back into that meeting, never into a
    // remote control of its host.
    virtual void DashboardRejoinMeeting(const std::string& code) = 0;
    // The saved-devices list's remove menu item. The owner asks the same confirmation
    // as the Remove button, removes the device and reloads every list.
    virtual void DashboardRemoveDevice(const std::string& deviceId) = 0;
    // The End button of a viewer this machine serves; `sessionId` is the HostedSession's
    // id as the card showed it.
    virtual void DashboardEndHostedSession(uint64_t sessionId) = 0;
};

// The id of the "+" tab, all bits set.
inline constexpr uint64_t kPlusTabId = ~uint64_t{0};

}  // namespace velmor::app
