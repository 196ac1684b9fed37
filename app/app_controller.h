#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <QObject>
#include <QPointer>

#include "app/app_observer.h"
#include "app/host_services.h"
#include "app/prompt_windows.h"
#include "app/shutdown_deadline.h"
#include "app/ui/system_appearance.h"
#include "app/ui/theme.h"
#include "foundation/system_power_manager.h"
#include "media/call_service.h"
#include "media/host_call_push.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/thread_group.h"
#include "records/address_book.h"
#include "records/app_updater.h"
#include "viewer/viewer_service.h"

class QSystemTrayIcon;
class QTimer;

namespace velmor::app {

class DashboardForwarder;
class FormSheet;
class MainWindow;
class MeetingActions;
class MeetingRoomTimer;
class QuitQuestion;
class RootMeetingScreen;
class RootViewAdapter;
class ViewerActions;

// The application's controller on the interface thread: brings the engine and the
// window up in order, takes them down in order, owns the menu bar, the theme, the
// interface timer and the tray icon, and is where the dashboard's requests arrive.
// How long the shutdown after the display's loss may take: a thread may be blocked for
// ever in a call to the dead display, and nothing may keep the process from ending.
inline constexpr std::chrono::seconds kLostDisplayShutdownLimit{3};

class AppController : public QObject {
    Q_OBJECT

  public:
    AppController();
    ~AppController() override;

    // Start-up, after the QApplication and the main queue exist.
    // Ends by logging "[UI] Dashboard up (build 520).".
    void Start();
    // The orderly shutdown; runs once, whatever asked for it (the Quit item, a
    // termination signal, the window closing without a tray).
    void Shutdown();
    // The X display went away under the running application: the log says why, then the
    // orderly shutdown tells every viewer that this host is going, as quitting does. It
    // ends within kLostDisplayShutdownLimit: past it, what is left of it is given up and
    // the process exits with kExitDisplayLost.
    void ShutdownForLostDisplay(const std::string& why);

    // Brings the window back and to the front: a later launch, the tray's Show item.
    void ShowWindow();
    void SelectPane(ui::Pane pane);
    void ApplyThemeMode(ui::ThemeMode mode);
    // The dashboard's theme button: Light when dark now, else Dark.
    void ToggleTheme();
    // Shows `sheet` over the window and keeps it while it is open; a sheet still open
    // is closed first.
    void PresentSheet(FormSheet* sheet);

    MainWindow& Window() { return *window_; }
    ViewerService& Viewer() { return viewer_; }
    ActivityJournal& Activity() { return activity_; }
    media::CallService& Calls() { return calls_; }

  private:
    // The action objects behind the dashboard, its text fields and the engine's hooks
    // into them.
    void BuildActions();
    void ConnectTextFields();
    void InstallCallHooks();
    void SetupMenuBar();
    void SetupTray();
    void OnWindowClose(bool byUser);
    void OnTick();
    // This machine's addresses read again: the host's, the viewer's and the status follow.
    void FollowLocalAddresses();
    void ShowAbout();
    void OpenLogsFolder();
    void UploadLogs();

    // First, so they go last: every part below reports to the observer, writes to the
    // activity journal or uses the calls, the clipboard or the viewer service.
    AppObserver observer_;
    ActivityJournal activity_{observer_};
    media::CallService calls_;
    // The questions to the local user, in the application's dialogs: the host's consent
    // and the viewer's password window.
    const std::shared_ptr<prompts::LocalPrompts> prompts_ =
        std::make_shared<prompts::LocalPrompts>(MakeQtPromptWindows());
    // The desktop's clipboard, for the clipboard sync, the host's type-the-clipboard
    // action and the dashboard's copy and paste.
    const std::shared_ptr<platform::QtClipboard> desktopClipboard_ =
        std::make_shared<platform::QtClipboard>();
    // One for both roles, so what a viewer sent is never echoed back to it through a
    // host this machine views, and the other way round.
    ClipboardSync clipboardSync_{desktopClipboard_};
    ViewerService viewer_{observer_, calls_, clipboardSync_, activity_, prompts_};
    // The saved devices the dashboard lists and edits.
    AddressBook addressBook_{AddressBook::DataFolderFile(), &activity_};
    // Joins an update still downloading when it goes, after the actions that asked.
    AppUpdater updater_;
    std::filesystem::path logDir_;
    // This machine's, loaded at start-up before anything that shows or announces it.
    std::string deviceId_;
    // Keeps the display awake from start-up to quit.
    std::unique_ptr<system::SystemPowerManager> power_;
    std::unique_ptr<MainWindow> window_;
    QTimer* tickTimer_ = nullptr;
    int ticksSinceAddressRead_ = 0;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<FormSheet> sheet_;
    std::unique_ptr<ui::SystemAppearanceWatcher> appearance_;
    // Before the listeners and the rendezvous services, which serve viewers with it.
    HostService host_{calls_, clipboardSync_, activity_,
                      ApplicationHostDesktop(desktopClipboard_, prompts_)};
    std::unique_ptr<RendezvousServices> rendezvous_;
    std::unique_ptr<HostListeners> hostListeners_;
    std::unique_ptr<RootViewAdapter> rootAdapter_;
    std::unique_ptr<ViewerActions> viewerActions_;
    std::unique_ptr<RootMeetingScreen> meetingScreen_;
    std::unique_ptr<MeetingActions> meetingActions_;
    std::unique_ptr<MeetingRoomTimer> roomTimer_;
    std::unique_ptr<DashboardForwarder> forwarder_;
    // Asked by the Quit items and the window's close: open sessions are named first.
    std::unique_ptr<QuitQuestion> quitQuestion_;
    bool started_ = false;
    bool shutDown_ = false;
    // Armed while the shutdown after the display's loss runs.
    std::unique_ptr<ShutdownDeadline> lostDisplayDeadline_;
    // The host's camera and microphone pushed to the call's members, from start-up to quit.
    hostcall::HostCallBroadcast callBroadcast_{calls_};
    // Work started from the menu (the log upload); joined first when the controller goes.
    platform::ThreadGroup background_;
};

}  // namespace velmor::app
