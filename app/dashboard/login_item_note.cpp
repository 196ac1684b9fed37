/*
 * Returns one line of text, chosen first by what is installed. Only when nothing is installed does
 * the session's login-item kind choose the sentence about what installing would make.
 */
#include "app/dashboard/login_item_note.h"

namespace velmor::app {

QString LoginItemNote(installer::ExecutionMode installed, installer::LoginItemKind sessionKind) {
    switch (installed) {
        case installer::ExecutionMode::kUserUnitInstalled:
            return QStringLiteral(
                "Installed as a systemd user service: started at login and again if it fails.");
        case installer::ExecutionMode::kAutostartInstalled:
            return QStringLiteral(
                "Installed as a desktop autostart entry: started once at login, not restarted.");
        case installer::ExecutionMode::kStandalone:
            // kStandalone leaves the switch for the session-based text below, as would any value
            // the switch does not name.
            break;
    }
    return sessionKind == installer::LoginItemKind::kUserUnit
               ? QStringLiteral(
                     "Starting at login (a systemd user service here) keeps this computer "
                     "reachable.")
               : QStringLiteral(
                     "Starting at login (a desktop autostart entry here) keeps this computer "
                     "reachable.");
}

}  // namespace velmor::app
