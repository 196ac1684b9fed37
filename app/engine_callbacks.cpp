/*
 * Points the engine's global callbacks at the main window. Each one holds it through a QPointer,
 * so a call that arrives after the window is destroyed does nothing.
 */
#include "app/engine_callbacks.h"

#include <QPointer>
#include <QString>

#include "app/dashboard/root_view.h"
#include "app/main_window.h"
#include "foundation/activity_log.h"
#include "net/signalling_client.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {

void InstallEngineCallbacks(MainWindow& window, std::function<void(int phase)> onConnectPhase) {
    QPointer<MainWindow> target(&window);
    g_logCallback = [target](const std::string& line) {
        if (target) {
            target->AppendActivityLine(QString::fromStdString(line));
        }
    };
    g_securityLogCallback = [target](const std::string& line) {
        if (target) {
            target->AppendSecurityLine(QString::fromStdString(line));
        }
    };
    // Only the text is used; both flags are ignored.
    g_statusCallback = [target](const std::string& text, bool, bool) {
        if (target) {
            target->SetStatusLine(QString::fromStdString(text));
        }
    };
    g_vpsStatusCallback = [target](bool online) {
        if (target) {
            target->SetRelayOnline(online);
        }
    };
    g_sessionsChangedCallback = [target] {
        if (target) {
            target->RootView()->Relayout();
        }
    };
    // `onConnectPhase` is moved into the lambda. It runs after the window shows the phase, and
    // only while the window exists.
    g_connectPhaseCallback = [target, onConnectPhase = std::move(onConnectPhase)](
                                 int phase, const std::string& detail) {
        if (target) {
            target->SetConnectPhase(phase, QString::fromStdString(detail));
            onConnectPhase(phase);
        }
    };
}

}  // namespace velmor::app
