#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "app/actions/form_request.h"
#include "base/result.h"
#include "host/hosted_sessions.h"
#include "host/temporary_access_code.h"
#include "platform/thread_group.h"
#include "records/address_book.h"
#include "viewer/dial_context.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_service.h"

namespace velmor::app {

class DashboardSurface;

// Dashboard control ids this object handles.
enum DashboardControl : int {
    kControlCopyId = 3,
    kControlCopyAccessCode = 4,
    kControlRefreshAccessCode = 5,
    kControlConnect = 6,
    kControlDisconnect = 7,
    kControlClearHistory = 8,
    kControlAddDevice = 9,
    kControlRemoveDevice = 10,
    kControlProfileMenu = 11,
    kControlPassword = 12,
    kControlStartAtLogin = 13,
    kControlStopAtLogin = 14,
    kControlCheckUpdates = 15,
    kControlDismissConnectCard = 29,
    kControlPermRefresh = 37,
    kControlPermOpenAll = 38,
    kControlPermLast = 47,
};

// The identity card, dialling and the connect card, history, saved devices, the
// network profile and the permissions page of the dashboard. Main thread only.
class DashboardActions : public QObject {
    Q_OBJECT

  public:
    struct Services {
        // Puts text on the desktop clipboard; `localOnly` marks it as this
        // application's own, never sent to a host.
        std::function<void(const std::string& utf8, bool localOnly)> writeClipboard;
        // The call switches sent with the profile to connected hosts.
        std::function<CallDeviceSwitches()> callSwitches;
        // Runs one dial to its end (the dialler); called on a thread of its own.
        std::function<void(const std::string& target, DialContext dial)> runDial;
        ShowForm showForm;
        // This host's code, which the dashboard copies and replaces.
        sessionauth::TemporaryAccessCode& accessCode;
        // The saved devices the dashboard adds to, renames and removes from.
        AddressBook& addressBook;
        // This machine's device ID, which the dashboard copies.
        std::string deviceId;
        // Checks again whether the desktop accepts the host's synthetic input; true when
        // it does.
        std::function<bool()> remoteInputAccepted = nullptr;
        // The viewers this machine serves, whom the person here may end; null: none.
        HostedSessions* hostedSessions = nullptr;
    };

    // The dials, sessions, connection history and stream profile are `viewer`'s.
    DashboardActions(DashboardSurface& surface, ViewerService& viewer, Services services);

    // Acts on a control id; false for ids this object does not handle.
    bool Activate(int id);

    void OnCopyId();
    void OnCopyAccessCode();
    void OnRefreshAccessCode();
    // Dials `target` as typed; nothing for an empty text. Returns the dial started.
    DialContext Dial(const QString& target, bool meeting = false);
    void OnDialFieldEnter();
    // Ends the active viewer session; with none, the sessions of the viewers this
    // machine serves.
    void OnDisconnect();
    // The End button of a viewer this machine serves: its session ends and the viewer is
    // told.
    void OnEndHostedSession(uint64_t id);
    void OnDismissConnectCard();
    // A row's connect: list kind 1 (saved devices) marks the device as connected now.
    void DashboardConnectToTarget(const std::string& target);
    void DashboardSelectTarget(const std::string& target);
    void DashboardEditAliasForTarget(const std::string& target);
    void OnClearHistory();
    void OnAddDevice();
    void OnRemoveDevice();
    // Asks before removing `deviceId` from the saved devices.
    void DashboardRemoveDevice(const std::string& deviceId);
    void OnProfileMenu();
    void OnProfilePicked(int profile);
    void OnPermissions(int id);
    // Each key saves the field, so a dial at any moment sends what it shows; the log
    // hears of the field once, when its editing ends, as updated only when the last key
    // was saved. A key that cannot be saved is taken back: the fields show what is saved,
    // and the status line says why.
    void NameFieldEdited(const QString& text);
    void OrganizationFieldEdited(const QString& text);
    void NameFieldFinished();
    void OrganizationFieldFinished();

    // The dial the connect card shows; id 0 before the first.
    DialContext CardDial() const { return cardDial_; }

  private:
    void Status(const QString& text);
    // True when `saved` holds; otherwise the fields and the status line follow the store.
    bool AfterIdentitySaved(const common::Result<void>& saved, const QString& what);
    void LogFieldFinished(bool saved, const char* field);
    // Ends each of `sessions`; how many were still under way.
    size_t EndHosted(const std::vector<HostedSession>& sessions);
    void CopyWithBadge(const std::string& text, bool localOnly, const QString& status,
                       void (DashboardSurface::*badge)(bool));

    DashboardSurface& surface_;
    ViewerService& viewer_;
    Services services_;
    DialContext cardDial_;
    // Whether the last key typed into each identity field since its editing began was
    // saved.
    bool nameSaved_ = true;
    bool organisationSaved_ = true;
    // Each dial runs on a thread of its own; a dial ends on its own time-outs, and the
    // actions wait for those still running when they go.
    platform::ThreadGroup dials_;
};

}  // namespace velmor::app
