#pragma once

#include <functional>
#include <memory>

#include "app/actions/dashboard_actions.h"
#include "app/actions/form_request.h"
#include "app/actions/maintenance_actions.h"
#include "app/actions/viewer_tabs.h"
#include "app/session/session_canvases.h"
#include "platform/clipboard.h"

namespace velmor {
class ViewerService;
}

namespace velmor::platform {
class X11Keymap;
}

namespace velmor::app {

class DashboardSurface;
class SessionTabsView;

// Everything the controller forwards the dashboard's and the tab strip's clicks to:
// the canvases of viewer sessions, the tabs and session menu, the dashboard actions
// and the maintenance actions, wired to the application's services (the viewer
// service's dials and sessions among them). Main thread.
class ViewerActions {
  public:
    struct Wiring {
        SessionTabsView& tabsView;
        DashboardSurface& surface;
        ViewerService& viewer;
        ShowForm showForm;
        std::function<void()> selectDashboardPane;
        std::function<CallDeviceSwitches()> callSwitches;
        // This host's code, which the dashboard copies and replaces.
        sessionauth::TemporaryAccessCode& accessCode;
        AddressBook& addressBook;
        AppUpdater& updater;
        std::string deviceId;
        // See DashboardActions::Services.
        std::function<bool()> remoteInputAccepted;
        // The desktop's clipboard, which the dashboard and the session menu copy to and
        // paste from; it outlives the actions.
        platform::Clipboard& clipboard;
        // The host's, which a new or removed password empties.
        sessionauth::KnownDevices& knownDevices;
        // See DashboardActions::Services.
        HostedSessions* hostedSessions = nullptr;
    };

    explicit ViewerActions(Wiring wiring);
    ~ViewerActions();

    // A click on control `id`; false for ids these actions do not handle.
    bool DashboardActivate(int id);

    SessionCanvases& Canvases() { return *canvases_; }
    ViewerTabs& Tabs() { return tabs_; }
    DashboardActions& Dashboard() { return dashboard_; }
    MaintenanceActions& Maintenance() { return maintenance_; }

  private:
    std::unique_ptr<platform::X11Keymap> keymap_;
    ViewerTabs tabs_;
    DashboardActions dashboard_;
    MaintenanceActions maintenance_;
    std::unique_ptr<SessionCanvases> canvases_;
};

}  // namespace velmor::app
