#pragma once

#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/players_in_use.h"

class QAction;
class QMenu;
class QWidget;

namespace velmor {
class ViewerSession;
class ViewerSessionRegistry;
}  // namespace velmor

namespace velmor::app {

class RemoteDesktopCanvasView;
class SessionTabsView;

// Session menu command tags.
enum ViewerCommand : int {
    kCommandTaskManager = 2001,
    kCommandQuickLink = 2003,
    kCommandPasteClipboard = 2005,
    kCommandTypeClipboard = 2006,
    kCommandDiagnostics = 2007,
    kCommandPrivacyMode = 2008,
    kCommandElevation = 2009,
    kCommandMuteSound = 2010,
    kCommandScreenPrimary = 3001,
    kCommandScreenSecond = 3002,
    kCommandScreenAll = 3003,
    // The third screen; the screens after it follow on, up to the last a host may have.
    kCommandScreenThird = 3004,
    kCommandViewOneToOne = 4101,
    kCommandViewFit = 4102,
    kCommandViewStretch = 4103,
};

// The viewer tabs of the window: which tab shows, closing a session from its tab, and
// the session menu with the commands it sends to the shown session's host. Main thread
// only.
class ViewerTabs : public QObject {
    Q_OBJECT

  public:
    struct Services {
        // The activity log.
        std::function<void(const std::string& line)> appendLog;
        // The local clipboard's text as UTF-8 with its hash; false when it holds no text.
        std::function<bool(std::string& utf8, uint64_t& hash)> readClipboardText;
        // The dashboard's Dashboard pane becomes the selected one.
        std::function<void()> selectDashboardPane;
        // Closes the tab a session kept after it ended.
        std::function<void(uint64_t id)> closeEndedTab;
    };

    // The tabs show the sessions of `sessions`; the mute command mutes `players`, which
    // outlive the tabs.
    ViewerTabs(SessionTabsView& view, const ViewerSessionRegistry& sessions,
               vieweraudio::Players& players, Services services);

    // The session of the shown tab; null on the dashboard or when it has gone.
    std::shared_ptr<ViewerSession> ActiveTabSession() const;

    // Shows tab `id` (0 the dashboard): its canvas takes the keyboard, the canvas it
    // replaces lets go of what it held on its host, and every session learns whether
    // its tab is the one visible.
    void ShowTab(uint64_t id);
    // A click on the tab strip: the "+" tab (all bits set), a tab to show, or a tab's
    // close box.
    void DashboardTab(uint64_t id, bool close);

    // The session menu, built anew for the shown tab.
    std::unique_ptr<QMenu> BuildSessionMenu();
    // Pops the session menu up at `at` in `anchor`'s coordinates.
    void OnSessionMenu(QWidget* anchor, QPoint at);
    void RunViewerCommand(int tag);

  private slots:
    void SayOneToOneScale(const QString& line);

  private:
    RemoteDesktopCanvasView* ShownCanvas() const;
    void Log(const std::string& line) const;
    bool SendAction(ViewerSession& session, uint64_t action);
    void SendClipboard(ViewerSession& session, uint64_t action, const char* line);
    void TogglePrivacyMode(ViewerSession& session);
    void ToggleRemoteSound();

    SessionTabsView& view_;
    const ViewerSessionRegistry& sessions_;
    vieweraudio::Players& players_;
    Services services_;
    // The View submenu's items, in the order 1:1, fit, stretch, with their keys.
    std::vector<QAction*> viewActions_;
};

}  // namespace velmor::app
