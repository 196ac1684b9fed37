#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "app/actions/form_request.h"
#include "records/app_updater.h"

namespace velmor::app {

class DashboardSurface;

// The unattended password, the login item and updates, from the Settings page and the
// application menu. Main thread only; results that arrive after this object is gone
// are dropped.
class MaintenanceActions : public QObject {
    Q_OBJECT

  public:
    // Updates are checked for and applied by `updater`, which outlives this.
    MaintenanceActions(DashboardSurface& surface, ShowForm showForm, AppUpdater& updater);

    void OnPassword();
    // The password form's outcome, also for callers that have the values already.
    void ApplyPasswordForm(bool ok, const QStringList& values, bool remove);
    void OnInstall(bool install);
    void OnCheckForUpdates();

  private:
    void Finish(const QString& status);

    DashboardSurface& surface_;
    ShowForm showForm_;
    AppUpdater& updater_;
};

}  // namespace velmor::app
