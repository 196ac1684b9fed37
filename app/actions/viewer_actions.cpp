/*
 * Builds the viewer side's action objects from one Wiring and routes dashboard control ids to
 * them. Members are built in declaration order: keymap, tabs, dashboard actions, maintenance
 * actions. The canvases are made last, in the body, because they need the keymap and the tabs.
 * Maintenance controls are handled here, and every other id is passed on to the dashboard actions.
 */
#include "app/actions/viewer_actions.h"

#include "app/actions/desktop_clipboard.h"
#include "net/dialler.h"
#include "platform/x11/x11_keymap.h"

namespace velmor::app {

// The lambdas bind to the clipboard and the viewer themselves, not to the Wiring parameter, which
// is gone after construction. The tabs' close-ended-tab hook uses canvases_, which exists only
// once the body has run.
ViewerActions::ViewerActions(Wiring wiring)
    : keymap_(platform::X11Keymap::Open()),
      tabs_(wiring.tabsView, wiring.viewer.Sessions(), wiring.viewer.Calls().players,
            {[&activity = wiring.viewer.Activity()](const std::string& line) {
                 activity.Append(line);
             },
             [&clipboard = wiring.clipboard](std::string& utf8, uint64_t& hash) {
                 return ReadDesktopClipboardText(clipboard, utf8, hash);
             },
             std::move(wiring.selectDashboardPane),
             [this](uint64_t id) { canvases_->CloseEndedTab(id); }}),
      dashboard_(wiring.surface, wiring.viewer,
                 {[&clipboard = wiring.clipboard](const std::string& utf8, bool localOnly) {
                      WriteDesktopClipboardText(clipboard, utf8, localOnly);
                  },
                  std::move(wiring.callSwitches),
                  [&viewer = wiring.viewer](const std::string& target, DialContext dial) {
                      DialFromViewer(viewer, target, std::move(dial));
                  },
                  wiring.showForm, wiring.accessCode, wiring.addressBook, wiring.deviceId,
                  std::move(wiring.remoteInputAccepted), wiring.hostedSessions}),
      maintenance_(wiring.surface, wiring.viewer.Activity(), wiring.knownDevices, wiring.showForm,
                   wiring.updater) {
    // The keymap may be null. The keyboard callbacks then give no key names and no lock state
    // instead of dereferencing it.
    platform::X11Keymap* keymap = keymap_.get();
    canvases_ = std::make_unique<SessionCanvases>(
        wiring.tabsView,
        LocalKeyboard{
            [keymap](uint32_t code) {
                return keymap ? keymap->KeyNames(code) : std::vector<std::string>{};
            },
            [keymap] { return keymap ? keymap->Locks() : std::optional<platform::KeyLocks>{}; }},
        [this](uint64_t id) { tabs_.ShowTab(id); });
}

ViewerActions::~ViewerActions() = default;

bool ViewerActions::DashboardActivate(int id) {
    switch (id) {
        case kControlPassword:
            maintenance_.OnPassword();
            return true;
        case kControlStartAtLogin:
        case kControlStopAtLogin:
            // Start and Stop at login share one handler, and the id decides which of the two it
            // does.
            maintenance_.OnInstall(id == kControlStartAtLogin);
            return true;
        case kControlCheckUpdates:
            maintenance_.OnCheckForUpdates();
            return true;
        default:
            return dashboard_.Activate(id);
    }
}

}  // namespace velmor::app
