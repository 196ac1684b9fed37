#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "app/actions/form_request.h"
#include "foundation/activity_journal.h"
#include "host/known_devices.h"
#include "records/app_updater.h"

namespace velmor::app {

class DashboardSurface;

// The unattended password, the login item and updates, from the Settings page and the
// application menu. Main thread only; results that arrive after this object is gone
// are dropped.
class MaintenanceActions : public QObject {
    Q_OBJECT

  public:
    // `activity` hears of the unattended password set or removed; `knownDevices`, the
    // host's, forgets every device when the password is set anew or removed; updates are
    // checked for and applied by `updater`. All outlive this.
    MaintenanceActions(DashboardSurface& surface, ActivityJournal& activity,
                       sessionauth::KnownDevices& knownDevices, ShowForm showForm,
                       AppUpdater& updater);

    void OnPassword();
    // The password form's outcome, also for callers that have the values already. A
    // removal is asked about first and happens only when the person confirms it.
    void ApplyPasswordForm(bool ok, const QStringList& values, bool remove);
    void OnInstall(bool install);
    void OnCheckForUpdates();

  private:
    void AskToRemovePassword();
    // Sets `password`, or removes the password when it is empty, and says the outcome.
    void StorePassword(const std::string& password);
    void Finish(const QString& status);

    DashboardSurface& surface_;
    ActivityJournal& activity_;
    sessionauth::KnownDevices& knownDevices_;
    ShowForm showForm_;
    AppUpdater& updater_;
};

}  // namespace velmor::app
