/*
 * Runs the Settings page's maintenance flows: the unattended password, the start-at-login item and
 * the update check. Each flow shows a form or alert sheet and continues in a callback that holds a
 * QPointer to this object, so an answer that arrives after the object is destroyed does nothing.
 * For the password, OnPassword's form answers through ApplyPasswordForm, which either asks to
 * confirm a removal or calls StorePassword; an empty string passed to StorePassword means removal.
 * Outcomes are reported through Finish, which writes the surface's status line and redraws it, and
 * the password and login-item flows also add a line to the activity journal.
 */
#include "app/actions/maintenance_actions.h"

#include <QPointer>

#include "app/actions/alert_sheet.h"
#include "app/actions/dashboard_surface.h"
#include "foundation/process_state.h"
#include "host/unattended_password.h"
#include "records/login_item.h"

namespace velmor::app {
namespace {

// PasswordProblem compares this against QString::size, which counts UTF-16 units: "abcdefgh"
// passes, and a seven-character password is sent back to field 0.
constexpr int kMinPasswordLength = 8;

// This text follows both failure headings, because saving and removing go through the same
// SetUnattendedPassword call.
const char kPasswordStoredHelp[] =
    "It is stored for the whole machine. Check that the file is not locked or read-only, then "
    "try again.";

QString FromWide(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// The new password and its repetition: what is wrong with them, beside which field.
FormProblem PasswordProblem(const QStringList& values) {
    // The match is checked before the length, so "abc" with "abd" is reported beside field 1 as a
    // mismatch. Only "abc" with "abc" reaches the length rule and is reported beside field 0.
    const QString first = values.value(0);
    if (first != values.value(1)) {
        return {1, QStringLiteral("Those two passwords are not the same.")};
    }
    if (first.size() < kMinPasswordLength) {
        return {0, QStringLiteral("The password must be at least 8 characters.")};
    }
    return {};
}

}  // namespace

MaintenanceActions::MaintenanceActions(DashboardSurface& surface, ActivityJournal& activity,
                                       sessionauth::KnownDevices& knownDevices, ShowForm showForm,
                                       AppUpdater& updater)
    : surface_(surface),
      activity_(activity),
      knownDevices_(knownDevices),
      showForm_(std::move(showForm)),
      updater_(updater) {}

// SetStatusLine only writes the text; Redraw is what makes it appear. Every outcome in this file
// except the update offer goes through this method.
void MaintenanceActions::Finish(const QString& status) {
    surface_.SetStatusLine(status);
    surface_.Redraw();
}

// With no form presenter the button does nothing.
void MaintenanceActions::OnPassword() {
    if (!showForm_)
        return;
    // Whether a password is already stored decides the heading and the explanation. It also
    // decides whether a third button exists, so reset/remove is offered only when there is
    // something to remove.
    const bool stored = sessionauth::HasUnattendedPassword();
    FormRequest form;
    form.heading = stored ? QStringLiteral("Change, reset or remove the unattended password")
                          : QStringLiteral("Set an unattended password");
    form.explanation =
        stored ? QStringLiteral(
                     "Type a new password for THIS computer, or reset/remove it. Without a "
                     "password a caller needs the access code shown here.")
               : QStringLiteral(
                     "Choose a password for THIS computer (at least 8 characters). With one set, "
                     "a caller who knows it connects without the access code.");
    form.labels = {QStringLiteral("NEW PASSWORD"), QStringLiteral("REPEAT IT")};
    form.placeholders = {QStringLiteral("At least 8 characters"), QStringLiteral("Type it again")};
    form.secure = true;
    form.okTitle = QStringLiteral("Save");
    if (stored)
        form.thirdTitle = QStringLiteral("Reset / Remove password");
    // The form validates with the same rule that ApplyPasswordForm applies again afterwards.
    form.check = PasswordProblem;
    // The QPointer turns null if this object is destroyed before the form is answered, and the
    // answer is then dropped.
    QPointer<MaintenanceActions> self(this);
    // The form's third-button flag arrives as ApplyPasswordForm's `remove` argument.
    showForm_(form, [self](bool ok, const QStringList& values, bool third) {
        if (self)
            self->ApplyPasswordForm(ok, values, third);
    });
}

void MaintenanceActions::ApplyPasswordForm(bool ok, const QStringList& values, bool remove) {
    // Removal is tested before `ok`, so a press on the third button always leads to the
    // confirmation sheet and never to a save.
    if (remove) {
        AskToRemovePassword();
        return;
    }
    if (!ok)
        return;
    // The rule is checked again here for callers that pass values directly. Its text goes to the
    // status line, not beside a field.
    if (const FormProblem problem = PasswordProblem(values); !problem.text.isEmpty()) {
        Finish(problem.text);
        return;
    }
    // The password is stored as UTF-8 bytes. It passed the eight-unit rule above, so it is never
    // empty here and this path never removes.
    StorePassword(values.value(0).toUtf8().toStdString());
}

// One press beside the Save button would otherwise open this computer to whoever has
// the access code, with the password gone for good.
void MaintenanceActions::AskToRemovePassword() {
    QPointer<MaintenanceActions> self(this);
    // Only the "Remove" answer clears the password; "Cancel" leaves it as it was.
    ShowAlert(surface_.Window(), QMessageBox::Warning,
              QStringLiteral("Remove the unattended password?"),
              QStringLiteral("A caller who knows it will need the six-digit access code shown on "
                             "this computer instead. You can set a new password at any time from "
                             "Settings > Access."),
              QStringLiteral("Remove"), QStringLiteral("Cancel"), [self](bool removeIt) {
                  if (removeIt && self)
                      self->StorePassword({});
              });
}

void MaintenanceActions::StorePassword(const std::string& password) {
    // The empty string is passed on to the same store call, which clears the password instead of
    // setting it.
    const bool remove = password.empty();
    const bool stored = sessionauth::SetUnattendedPassword(password);
    if (stored) {
        // The devices the old password, or none, let in prove the new one first.
        knownDevices_.Forget();
    }
    // The label is refreshed on both outcomes, so it shows what is actually stored and not what
    // was asked for.
    surface_.RefreshPasswordLabel();
    QWidget* window = surface_.Window();
    // On failure the person sees both the status line and a warning sheet carrying the help text.
    if (!stored) {
        Finish(remove ? QStringLiteral("Could not remove the unattended password.")
                      : QStringLiteral("Could not save the unattended password."));
        ShowAlert(window, QMessageBox::Warning,
                  remove ? QStringLiteral("The unattended password could not be removed.")
                         : QStringLiteral("The unattended password could not be saved."),
                  QString::fromUtf8(kPasswordStoredHelp));
        return;
    }
    // A removal gets its own status line, journal line and sheet, so it is never reported as a
    // password set.
    if (remove) {
        Finish(
            QStringLiteral("Unattended password has been reset and removed - connections now "
                           "need the access code shown here."));
        activity_.Append("[*] Unattended password reset / removed.");
        ShowAlert(window, QMessageBox::Information,
                  QStringLiteral("Unattended password reset / removed"),
                  QStringLiteral("The unattended password has been cleared. Incoming connections "
                                 "now need the six-digit access code this computer shows."));
        return;
    }
    // The set path is reached only when the store succeeded and the password was not empty.
    Finish(
        QStringLiteral("Unattended password is SET. Incoming connections can now use it "
                       "instead of the access code on this computer."));
    activity_.Append("[*] Unattended password set.");
    ShowAlert(window, QMessageBox::Information, QStringLiteral("Unattended password is now active"),
              QStringLiteral("This computer will accept incoming connections that provide this "
                             "password.\n\nYou can change, reset or remove it at any time from "
                             "Settings > Access."));
}

void MaintenanceActions::OnInstall(bool install) {
    // The `install` flag chooses the text, the confirm button and which installer routine runs.
    // Nothing runs unless the person presses the confirm button.
    QPointer<MaintenanceActions> self(this);
    const QString message = install ? QStringLiteral("Start Velmor Remote when you log in?")
                                    : QStringLiteral("Stop starting Velmor Remote at login?");
    const QString informative =
        install ? QStringLiteral(
                      "Velmor Remote is registered as a login item so this computer stays "
                      "reachable without anyone opening the app first.\n\nNo administrator "
                      "rights are needed, and nothing is copied anywhere.")
                : QStringLiteral(
                      "The login item is removed. Velmor Remote keeps running now, and this "
                      "computer's 9-digit ID is unchanged, so people can still reach it while "
                      "the app is open.");
    ShowAlert(surface_.Window(), QMessageBox::Warning, message, informative,
              install ? QStringLiteral("Start at login") : QStringLiteral("Stop"),
              QStringLiteral("Cancel"), [self, install](bool go) {
                  if (!go || !self)
                      return;
                  // The installer fills this only on failure; its wide text becomes the status
                  // line.
                  std::wstring failure;
                  const bool done =
                      install ? installer::RunInstall(failure) : installer::RunUninstall(failure);
                  if (done) {
                      self->Finish(
                          install ? QStringLiteral("Velmor Remote will start when you log in.")
                                  : QStringLiteral("Velmor Remote will no longer start at login."));
                  } else {
                      // The failure text is shown as the installer gave it, converted from wide
                      // characters.
                      self->Finish(FromWide(failure));
                  }
              });
}

void MaintenanceActions::OnCheckForUpdates() {
    // Both texts are set before the asynchronous check so the person sees it working. The callback
    // resets the button label on every answer.
    surface_.SetUpdateLabel(QStringLiteral("Checking..."));
    Finish(QStringLiteral("Checking for updates..."));
    QPointer<MaintenanceActions> self(this);
    // If this object is gone by the time the answer comes, the answer is ignored.
    updater_.CheckAsync([self](const AppUpdater::Info& info) {
        if (!self)
            return;
        DashboardSurface& surface = self->surface_;
        // The label goes back to its resting text on every answer. It is replaced only further
        // down, when an update is offered.
        surface.SetUpdateLabel(QStringLiteral("Check for updates"));
        // The answer is asked for from the Settings page, whose status line sits far
        // below the button: it comes as a sheet on the window, where it is seen.
        if (!info.errorText.empty()) {
            const QString reason = QString::fromStdString(info.errorText);
            self->Finish(QStringLiteral("Could not check for updates: %1").arg(reason));
            ShowAlert(surface.Window(), QMessageBox::Warning,
                      QStringLiteral("Could not check for updates."), reason);
            return;
        }
        if (!info.updateAvailable) {
            // kBuildNumber is the running build, shown so the person can see what "up to date"
            // refers to.
            const QString upToDate =
                QStringLiteral("Velmor Remote is up to date (Build %1).").arg(kBuildNumber);
            self->Finish(upToDate);
            ShowAlert(surface.Window(), QMessageBox::Information, upToDate,
                      QStringLiteral("No newer build is offered."));
            return;
        }
        const QString version = QString::fromStdString(info.version);
        // From here the button names the offered version, e.g. "Update to v2.1 - restart" for
        // version "2.1".
        surface.SetUpdateLabel(QStringLiteral("Update to v%1 - restart").arg(version));
        // The notes come from the server: shown escaped, never as markup.
        ShowAlert(surface.Window(), QMessageBox::Information,
                  QStringLiteral("Velmor Remote %1 (Build %2) is available.")
                      .arg(version)
                      .arg(info.buildNumber),
                  QStringLiteral("%1\n\nVelmor Remote will download and verify the update, then "
                                 "restart. Any session in progress will end.")
                      .arg(QString::fromStdString(info.releaseNotes)),
                  QStringLiteral("Update and restart"), QStringLiteral("Later"),
                  [self, offer = info](bool update) {
                      // Choosing "Later" or destroying this object ends the flow without
                      // downloading anything.
                      if (!update || !self)
                          return;
                      // Each progress message from the updater replaces the status line.
                      const auto progress = [self](const std::string& text) {
                          if (self)
                              self->Finish(QString::fromStdString(text));
                      };
                      // A failure is shown twice: on the status line and as a warning sheet, as
                      // with the check itself.
                      const auto failure = [self](const std::string& text) {
                          if (!self)
                              return;
                          self->Finish(QString::fromStdString(text));
                          ShowAlert(self->surface_.Window(), QMessageBox::Warning,
                                    QStringLiteral("The update was not applied."),
                                    QString::fromStdString(text));
                      };
                      // When the total is known this shows a percentage, e.g. 512 of 2048 bytes
                      // gives 25%. When the total is 0 it shows whole kilobytes, e.g. 5000 bytes
                      // gives 4 KB.
                      const auto bytes = [self](uint64_t received, uint64_t total) {
                          if (!self)
                              return;
                          self->Finish(total > 0 ? QStringLiteral("Downloading the update... %1%")
                                                       .arg(received * 100 / total)
                                                 : QStringLiteral("Downloading the update... %1 KB")
                                                       .arg(received / 1024));
                      };
                      // `offer` is the copy of `info` captured by value when the sheet was shown,
                      // so it stays valid after the outer callback has returned.
                      self->updater_.DownloadAndApply(offer, progress, failure, bytes);
                  });
        // Only this path shows the offer without calling Finish, so it has to redraw for the new
        // button label to appear. The other paths returned through Finish, which redraws.
        surface.Redraw();
    });
}

}  // namespace velmor::app
