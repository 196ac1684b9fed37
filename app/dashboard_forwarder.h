#pragma once

#include <functional>

#include "app/dashboard/dashboard_delegate.h"

namespace velmor::app {

class MeetingActions;
class ViewerActions;

// Hands each dashboard click to the action object that owns it: meeting and call-device
// controls to the meeting actions, the rest to the viewer tabs and the dashboard and
// maintenance actions. The theme button and pane changes go back to the controller.
// Interface thread only.
class DashboardForwarder : public VelmorDashboardDelegate {
  public:
    struct Controller {
        std::function<void()> toggleTheme;
        std::function<void(int pane)> selectPane;
        std::function<void()> sessionMenu;
    };

    DashboardForwarder(ViewerActions& viewer, MeetingActions& meeting, Controller controller);

    void DashboardActivate(int id) override;
    void DashboardSelectPane(int pane) override;
    void DashboardTab(uint64_t tabId, bool close) override;
    void DashboardSelectTarget(const std::string& target) override;
    void DashboardEditAliasForTarget(const std::string& target) override;
    void DashboardConnectToTarget(const std::string& target, int listKind) override;
    void DashboardRejoinMeeting(const std::string& code) override;
    void DashboardRemoveDevice(const std::string& deviceId) override;
    void DashboardEndHostedSession(uint64_t sessionId) override;

  private:
    ViewerActions& viewer_;
    MeetingActions& meeting_;
    Controller controller_;
};

}  // namespace velmor::app
