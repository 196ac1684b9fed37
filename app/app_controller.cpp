/*
 * Runs the application's life on the interface thread. Start brings up logging, power, addresses,
 * identity, the window, the action objects, the menus, the tray, the network services and a
 * one-second tick, in that order. Shutdown takes them down once: it tells viewers and hosts first,
 * then stops threads and services, and stops the logger last. The action objects are wired through
 * lambdas that capture the controller and read its members only when they run, so a member may be
 * created after the lambda that uses it. OnTick refreshes the window and, every third tick, the
 * local addresses. The display-loss path arms a deadline that ends the process with
 * std::quick_exit if Shutdown stalls.
 */
#include "app/app_controller.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cerrno>

#include <QLineEdit>

#include "app/actions/alert_sheet.h"
#include "app/actions/folder_opener.h"
#include "app/actions/root_view_adapter.h"
#include "app/actions/viewer_actions.h"
#include "app/dashboard/dashboard_layout.h"
#include "app/dashboard/dashboard_state.h"
#include "app/dashboard/root_view.h"
#include "app/dashboard_forwarder.h"
#include "app/display_loss.h"
#include "app/form_sheets/form_sheet.h"
#include "app/main_window.h"
#include "app/meeting/meeting_actions.h"
#include "app/meeting/meeting_room_timer.h"
#include "app/meeting/root_meeting_screen.h"
#include "app/menu_bar.h"
#include "app/quit_question.h"
#include "app/startup.h"
#include "app/theme_setup.h"
#include "app/ui/window_chrome.h"
#include "base/logger.h"
#include "foundation/device_identity.h"
#include "foundation/live_local_addresses.h"
#include "foundation/local_addresses.h"
#include "foundation/process_state.h"
#include "foundation/settings.h"
#include "foundation/system_power_manager.h"
#include "foundation/text.h"
#include "host/session_notices.h"
#include "net/rendezvous_server.h"
#include "platform/folders.h"
#include "platform/host_prompts.h"
#include "platform/x11/x11_display.h"
#include "protocol/notice_messages.h"
#include "records/log_upload.h"
#include "viewer/viewer_control_messages.h"

namespace velmor::app {
namespace {

// With three ticks per read, the interface list is read about every 3 s.
constexpr int kTickMs = 1000;
// Addresses come and go without an event here (a cable, a lease, a Wi-Fi network): the
// interface list is read again every few ticks.
constexpr int kTicksPerAddressRead = 3;

}  // namespace

AppController::AppController() = default;

// Shutdown's own flags make this a no-op for a controller that never started or already shut down.
AppController::~AppController() {
    Shutdown();
}

void AppController::Start() {
    // A second Start would build a second window, timer and set of services over the first.
    if (started_) {
        return;
    }
    started_ = true;
    logDir_ = platform::LogDir();
    // With no log folder, logs go to the temporary folder, and the Logs menu item later opens that
    // folder.
    if (logDir_.empty()) {
        logDir_ = platform::TempDir();
    }
    StartLogging(logDir_);
    power_ = std::make_unique<system::SystemPowerManager>(platform::CreateDisplaySleepBlocker());
    power_->EnableHighPerformanceMode();
    // The same snapshot seeds the host, the viewer and the status model, so all three start from
    // one list.
    const LocalAddresses addresses = ReadLocalAddresses();
    host_.addresses.Set(addresses);
    viewer_.SetLocalAddresses(addresses);
    host_.input.PrimePermission();
    deviceId_ = LoadDeviceIdentity(&activity_);
    // The placeholder of an identity that could not be loaded is not an ID: not told.
    if (const auto id = identity::DeviceIdentityManager::ParseDeviceId(deviceId_))
        host_.deviceId = *id;
    ApplyPersistedTheme();

    // The window must exist before BuildActions, which builds on its root view, and before the
    // menu bar and tray, which attach to it.
    window_ = std::make_unique<MainWindow>(viewer_.Sessions(),
                                           DashboardStores{viewer_.History(), addressBook_});
    appearance_ = FollowTheme(*window_);
    window_->RootView()->Model().deviceId = deviceId_;
    window_->RootView()->Model().noIpv4Address = addresses.all.empty();
    window_->ApplyTheme();
    window_->SetCloseHandler([this](bool byUser) { OnWindowClose(byUser); });
    // Quitting ends the Qt event loop only, and only after the question allows it; Shutdown then
    // runs from the destructor or from whoever handles the loop's end.
    quitQuestion_ = std::make_unique<QuitQuestion>(viewer_.Sessions(), host_.hosted, *window_,
                                                   [] { QApplication::quit(); });
    BuildActions();
    SetupMenuBar();
    // A call card that reaches the failed phase frees the call devices, but only when
    // MeetingActions judges them idle.
    observer_.Show(*window_, [this](int phase) {
        if (phase == kCardPhaseFailed)
            meetingActions_->ReleaseCallDevicesIfIdle();
    });
    // This needs the viewer actions, so it must come after BuildActions.
    observer_.LinkCanvases(viewerActions_->Canvases());
    observer_.StampConnectionsIn(addressBook_);
    InstallCallHooks();
    SetupTray();

    const RendezvousServer server = LoadRendezvousServer(DefaultsFileLookup());
    rendezvous_ = StartRendezvous(host_, viewer_, observer_, deviceId_, server);
    hostListeners_ = StartHostListeners(host_, deviceId_);
    // Example: listeners up and no rendezvous address in the defaults file gives true; if either
    // listener start failed or a server is set, it is false.
    window_->RootView()->Model().localNetworkOnly =
        hostListeners_->listening && server.address.empty();

    // Parented to the controller, so Qt deletes the timer with it; Shutdown only stops it.
    tickTimer_ = new QTimer(this);
    connect(tickTimer_, &QTimer::timeout, this, &AppController::OnTick);
    tickTimer_->start(kTickMs);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The frame geometry is moved so its center meets the center of the primary screen's
        // available area, title bar included; with no primary screen the window keeps its place.
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    ShowWindow();
    common::Logger::GetCoreLogger()->info("[UI] Dashboard up (build {}).", kBuildNumber);
}

void AppController::Shutdown() {
    if (!started_ || shutDown_) {
        return;
    }
    shutDown_ = true;
    // Sessions this machine views are told first and then ended, before the host side is touched.
    AnnounceAllViewerSessionsEnding(viewer_.Sessions(), kSessionEndingHostQuitting);
    viewer_.EndSessions();
    // Before the run flag clears: every host connection ends within a fraction of a
    // second after that, and one that has ended can no longer be told why.
    AnnounceSessionEnding(host_.connections, kSessionEndingHostQuitting, /*meetingOnly=*/false);
    // A viewer that stopped reading would hold its connection until a send's deadline.
    host_.connections.CloseAll();
    g_appRunning = false;
    // Clears the handler installed by InstallCallHooks, so connection threads stop queueing camera
    // questions onto the controller.
    calls_.hostCall.cameraQuestion.SetHandler({});
    // The broadcast threads are not the window's: they are joined here, whatever else
    // is still up.
    callBroadcast_.Stop();
    // The root view stops routing its clicks to the forwarder before the parts behind it go.
    window_->RootView()->SetOwner(nullptr);
    observer_.Hide();
    prompts_->DismissAll();
    tickTimer_->stop();
    roomTimer_.reset();
    appearance_.reset();
    rendezvous_.reset();
    // Ownership of the listeners moves into the call, leaving hostListeners_ empty.
    StopHostServices(std::move(hostListeners_), host_);
    power_->RestoreDefaultPolicy();
    if (tray_ != nullptr) {
        tray_->hide();
    }
    // Every step that could wait on another thread is done.
    lostDisplayDeadline_.reset();
    // The local handle is released before Logger::Shutdown, so this function holds no reference to
    // the logger past it.
    auto log = common::Logger::GetCoreLogger();
    log->info("Velmor Remote Linux Application Terminating.");
    log.reset();
    common::Logger::Shutdown();
}

void AppController::ShutdownForLostDisplay(const std::string& why) {
    common::Logger::GetCoreLogger()->error(
        "[APP] The X display {} went away ({}): Velmor Remote is quitting, and tells its "
        "viewers this computer is going.",
        platform::X11DisplayName(), why);
    // Armed before Shutdown, so the deadline counts from the first shutdown step.
    lostDisplayDeadline_ = std::make_unique<ShutdownDeadline>(kLostDisplayShutdownLimit, [] {
        common::Logger::GetCoreLogger()->error(
            "[APP] The shutdown did not end within {} s of the display's loss: Velmor Remote "
            "leaves now, without waiting for the rest.",
            kLostDisplayShutdownLimit.count());
        common::Logger::Shutdown();
        // Flushes every C stream because std::quick_exit runs no static destructors or atexit
        // handlers, and the buffered output would otherwise be lost.
        std::fflush(nullptr);
        std::quick_exit(kExitDisplayLost);
    });
    Shutdown();
}

void AppController::ShowWindow() {
    // showNormal also brings back a window that was hidden to the tray or minimized.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void AppController::SelectPane(ui::Pane pane) {
    // A page is asked for to be seen: it comes in front of the session tab shown, which
    // stays open behind it.
    viewerActions_->Tabs().ShowTab(0);
    window_->RootView()->Model().pane = pane;
    // An empty status line clears any message left by the page shown before.
    window_->SetStatusLine({});
    window_->RootView()->Relayout();
    // The Settings page lists the call devices, so their labels are read again each time it is
    // shown.
    if (pane == ui::Pane::kSettings)
        meetingActions_->RefreshMediaLabels();
}

void AppController::ApplyThemeMode(ui::ThemeMode mode) {
    // The mode is applied before it is saved, so a failed save changes only what the next start
    // shows.
    ui::SetMode(mode);
    // errno is cleared so that the reason given comes from this save and not from an earlier
    // failure.
    errno = 0;
    if (!ui::PersistMode(mode)) {
        // Shown for this run all the same: only the next start is told otherwise.
        const std::string why = ReasonInParentheses(errno);
        common::Logger::GetCoreLogger()->warn("[UI] The theme could not be saved{}.", why);
        window_->SetStatusLine(
            QStringLiteral("The theme could not be saved%1: the next start shows the one saved "
                           "before.")
                .arg(QString::fromStdString(why)));
    }
    ui::ApplyWindowChrome(window_.get());
    window_->ApplyTheme();
    // Keeps the menu bar's check mark on the mode that is now current, whether the change came
    // from the menu or from the toggle button.
    CheckThemeItem(*window_->menuBar(), ui::CurrentMode());
    window_->update();
}

void AppController::ToggleTheme() {
    ApplyThemeMode(ui::IsDark() ? ui::ThemeMode::kLight : ui::ThemeMode::kDark);
}

void AppController::PresentSheet(FormSheet* sheet) {
    // sheet_ is a QPointer, so it is already null when the previous sheet has been deleted; only
    // one sheet is open at a time.
    if (sheet_ != nullptr) {
        sheet_->reject();
    }
    sheet_ = sheet;
    // The sheet deletes itself when closed, and sheet_ then reads null on its own.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->Present();
}

void AppController::BuildActions() {
    VelmorRootView& root = *window_->RootView();
    root.ShowAccessOf(host_.accessCode, host_.lockout);
    root.ShowHostedSessionsOf(host_.hosted);
    root.ShowCallDevicesOf(calls_.gate);
    root.ShowPresentingOf(calls_.hostCall.registry);
    // The callback reads meetingActions_ only when it runs; meetingActions_ is created further
    // down and refreshed at the end of this function.
    rootAdapter_ =
        std::make_unique<RootViewAdapter>(root, [this] { meetingActions_->RefreshMediaLabels(); });
    ShowForm showForm = [this](const FormRequest& request, FormDone done) {
        // Parented to the window; PresentSheet makes it delete itself on close, so nothing else
        // frees it.
        auto* sheet = new FormSheet(
            {request.heading, request.explanation, request.labels, request.placeholders,
             request.prefills, request.secure, request.okTitle, request.thirdTitle, request.check},
            window_.get());
        sheet->SetOnDone(std::move(done));
        PresentSheet(sheet);
    };
    viewerActions_ = std::make_unique<ViewerActions>(
        ViewerActions::Wiring{*rootAdapter_, *rootAdapter_, viewer_, std::move(showForm),
                              [this] { SelectPane(ui::Pane::kDashboard); },
                              [this] { return CallDeviceSwitchesOf(calls_.gate); },
                              host_.accessCode, addressBook_, updater_, deviceId_,
                              [this] {
                                  host_.input.RecheckPermission();
                                  return host_.input.Accepted();
                              },
                              *desktopClipboard_, host_.knownDevices, &host_.hosted});
    meetingScreen_ = std::make_unique<RootMeetingScreen>(root, calls_);
    MeetingEngine engine;
    // A meeting code is dialed through the dashboard, the same path as a typed device ID with the
    // meeting flag set.
    engine.dialMeeting = [this](const std::string& code) {
        viewerActions_->Dashboard().Dial(QString::fromStdString(code), /*meeting=*/true);
    };
    engine.endMeetingForGuests = [this] { EndHostedMeeting(calls_.hostCall, host_.connections); };
    meetingActions_ = std::make_unique<MeetingActions>(*meetingScreen_, viewer_.Sessions(), calls_,
                                                       activity_, deviceId_, std::move(engine));
    roomTimer_ = std::make_unique<MeetingRoomTimer>(meetingScreen_->MeetingRoom());
    forwarder_ = std::make_unique<DashboardForwarder>(
        *viewerActions_, *meetingActions_,
        DashboardForwarder::Controller{
            [this] { ToggleTheme(); },
            [this](int pane) { SelectPane(static_cast<ui::Pane>(pane)); },
            [this, &root] {
                // The menu drops from the bottom-left corner of the session menu's box, which is
                // computed from the root view's current width.
                const ui::Rect box = ui::SessionMenuRect(root.width());
                viewerActions_->Tabs().OnSessionMenu(
                    &root, QPoint(static_cast<int>(box.left), static_cast<int>(box.bottom)));
            }});
    root.SetOwner(forwarder_.get());
    // Connected only after the forwarder owns the root view, so the dashboard actions these fields
    // call already exist.
    ConnectTextFields();
    meetingActions_->RefreshMediaLabels();
}

void AppController::ConnectTextFields() {
    VelmorRootView& root = *window_->RootView();
    DashboardActions& dashboard = viewerActions_->Dashboard();
    // The identity hosts are sent, as saved; edits save it again.
    root.NameField()->setText(QString::fromStdString(settings::DisplayName()));
    root.OrgField()->setText(QString::fromStdString(settings::Organization()));
    connect(root.DialField(), &QLineEdit::returnPressed, this,
            [&dashboard] { dashboard.OnDialFieldEnter(); });
    connect(root.NameField(), &QLineEdit::textEdited, this,
            [&dashboard](const QString& text) { dashboard.NameFieldEdited(text); });
    connect(root.OrgField(), &QLineEdit::textEdited, this,
            [&dashboard](const QString& text) { dashboard.OrganizationFieldEdited(text); });
    connect(root.NameField(), &QLineEdit::editingFinished, this,
            [&dashboard] { dashboard.NameFieldFinished(); });
    connect(root.OrgField(), &QLineEdit::editingFinished, this,
            [&dashboard] { dashboard.OrganizationFieldFinished(); });
    connect(root.MeetingCodeField(), &QLineEdit::returnPressed, this,
            [this] { meetingActions_->OnJoinMeeting(); });
    connect(root.ChatField(), &QLineEdit::returnPressed, this,
            [this] { meetingActions_->OnSendChat(); });
}

void AppController::InstallCallHooks() {
    // Asked on a connection's thread; the question is a window, so it goes to this one.
    calls_.hostCall.cameraQuestion.SetHandler([this](uint16_t participantId) {
        QMetaObject::invokeMethod(
            this, [this, participantId] { meetingActions_->AskCameraPermissionFor(participantId); },
            Qt::QueuedConnection);
    });
    // Stopped in Shutdown after the camera handler is cleared.
    callBroadcast_.Start();
}

void AppController::SetupMenuBar() {
    MenuCommands commands;
    commands.about = [this] { ShowAbout(); };
    commands.checkForUpdates = [this] { viewerActions_->Maintenance().OnCheckForUpdates(); };
    commands.openLogs = [this] { OpenLogsFolder(); };
    commands.uploadLogs = [this] { UploadLogs(); };
    // The same question as the tray's Quit item, so open sessions are named before either quit
    // goes ahead.
    commands.quit = [this] { quitQuestion_->Ask(); };
    commands.selectPane = [this](ui::Pane pane) { SelectPane(pane); };
    commands.chooseTheme = [this](ui::ThemeMode mode) { ApplyThemeMode(mode); };
    commands.minimize = [this] { window_->showMinimized(); };
    commands.zoom = [this] {
        // Acts as a toggle: a maximized window returns to normal, any other is maximized.
        window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
    };
    BuildMenuBar(*window_->menuBar(), commands, ui::CurrentMode());
}

void AppController::SetupTray() {
    // Without a tray there is nowhere to keep a closed window: closing it quits.
    QApplication::setQuitOnLastWindowClosed(false);
    // Without a tray, tray_ stays null, and OnWindowClose quits instead of hiding.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
    tray_->setToolTip(QStringLiteral("Velmor Remote"));
    // Parented to the window, so it goes with the window rather than with the tray icon.
    auto* menu = new QMenu(window_.get());
    menu->addAction(QStringLiteral("Show Velmor Remote"), this, [this] { ShowWindow(); });
    menu->addAction(QStringLiteral("Quit Velmor Remote"), this, [this] { quitQuestion_->Ask(); });
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Only a plain click shows the window; the context-menu click opens the menu the
                // tray was given.
                if (why == QSystemTrayIcon::Trigger) {
                    ShowWindow();
                }
            });
    tray_->show();
}

void AppController::OnWindowClose(bool byUser) {
    auto log = common::Logger::GetCoreLogger();
    // A tray that exists but is not visible counts as no tray: the window is then not kept hidden.
    if (tray_ != nullptr && tray_->isVisible()) {
        window_->hide();
        log->info(
            "[UI] Dashboard window closed - the app keeps running (open it again from the tray "
            "icon or by launching Velmor Remote again).");
        return;
    }
    log->info("[UI] Dashboard window closed - no system tray to keep the app in, quitting.");
    // The application closes its windows as it quits: that quit was asked already.
    if (byUser) {
        quitQuestion_->Ask();
    } else {
        QApplication::quit();
    }
}

void AppController::OnTick() {
    // A meeting guest's picture goes over the room's presentation area only while the
    // host presents, which the roster says without any event of the interface's own.
    if (window_->RootView()->RelayoutMeetingPresentation()) {
        window_->RootView()->Relayout();
    }
    roomTimer_->Sync();
    activity_.SayFolded();
    // Example: ticks 1 and 2 only count; tick 3 resets the counter to 0 and reads the addresses,
    // so the list is read on every third tick.
    if (++ticksSinceAddressRead_ >= kTicksPerAddressRead) {
        ticksSinceAddressRead_ = 0;
        FollowLocalAddresses();
    }
    // The root view itself: what it shows changes without an event of its own (the
    // access code after a guest used it, the status dot).
    window_->RootView()->update();
}

void AppController::FollowLocalAddresses() {
    // Nothing is pushed unless Refresh returns true.
    if (!host_.addresses.Refresh(ListLanIps)) {
        return;
    }
    const LocalAddresses addresses = host_.addresses.Current();
    viewer_.SetLocalAddresses(addresses);
    // noIpv4Address is true when the list is empty, whatever the previous state was.
    window_->RootView()->Model().noIpv4Address = addresses.all.empty();
}

void AppController::ShowAbout() {
    auto* about = new QMessageBox(window_.get());
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle(QStringLiteral("About Velmor Remote"));
    // Plain text, so the build number is shown as it is and never read as markup.
    about->setTextFormat(Qt::PlainText);
    about->setText(QStringLiteral("Velmor Remote\nBuild %1").arg(kBuildNumber));
    // open() returns at once; the box blocks only the window and deletes itself on close.
    about->setWindowModality(Qt::WindowModal);
    about->open();
}

void AppController::OpenLogsFolder() {
    // The callback gets an empty optional on success and a reason on failure.
    OpenFolder(*this, logDir_, [this](const std::optional<QString>& failure) {
        const auto log = common::Logger::GetCoreLogger();
        const std::string folder = logDir_.string();
        if (!failure) {
            log->info("[UI] Opened the logs folder {}.", folder);
            return;
        }
        // The folder is said where the person looks, so they can open it some other way.
        const std::string why = failure->toStdString();
        log->warn("[UI] The logs folder could not be opened: {} It is {}", why, folder);
        activity_.Append("[!] The logs folder could not be opened: " + why + " The logs are in " +
                         folder);
        window_->SetStatusLine(QStringLiteral("The logs folder could not be opened - the logs are "
                                              "in %1")
                                   .arg(QString::fromStdString(folder)));
        ShowAlert(window_.get(), QMessageBox::Warning,
                  QStringLiteral("The logs folder could not be opened."),
                  QStringLiteral("%1\n\nThe logs are in %2")
                      .arg(*failure, QString::fromStdString(folder)));
    });
}

void AppController::UploadLogs() {
    MaintenanceSettings settings = LoadMaintenanceSettings(DefaultsFileLookup());
    // A non-empty refusal stops the upload before any thread starts, and the refusal is reported
    // in the log, the activity journal, the status line and an alert.
    if (const std::string refusal = LogUploadRefusal(deviceId_, settings); !refusal.empty()) {
        // Told where the update check answers: a sheet on the window, with the status line.
        const QString why = QString::fromStdString(refusal);
        common::Logger::GetCoreLogger()->warn("[UI] The logs were not uploaded: {}", refusal);
        activity_.Append("[!] The logs were not uploaded: " + refusal);
        window_->SetStatusLine(QStringLiteral("The logs were not uploaded: %1").arg(why));
        ShowAlert(window_.get(), QMessageBox::Warning,
                  QStringLiteral("The logs were not uploaded."), why);
        return;
    }
    // The upload waits on the network for seconds per file.
    const bool started =
        background_.Start([folder = logDir_, id = deviceId_, settings = std::move(settings)] {
            UploadDiagnosticLogs(folder, id, kBuildNumber, settings);
        });
    // A failed start gets only a log line; the person who asked sees nothing in the window.
    if (!started) {
        common::Logger::GetCoreLogger()->warn("[UI] Could not start the log upload: no thread.");
    }
}

}  // namespace velmor::app
