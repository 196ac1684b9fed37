/*
 * Runs the viewer's session tabs and the session menu. It switches tabs, closes sessions, and
 * turns menu tags into view changes, screen switches, host actions and local sound or privacy
 * toggles. The tag tables at the top are searched in order by RunViewerCommand: view modes, then
 * screens, then simple host actions, then the remaining tags. The view actions are made once and
 * kept for the object's lifetime, so their shortcuts work and the menu reuses them. The other menu
 * items are made again each time the menu opens.
 */
#include "app/actions/viewer_tabs.h"

#include <QAction>
#include <QMenu>
#include <limits>
#include <optional>
#include <string>

#include "app/session/one_to_one_line.h"
#include "app/session/remote_desktop_canvas_view.h"
#include "app/session/session_tabs_view.h"
#include "base/logger.h"
#include "protocol/input_packet.h"
#include "protocol/screen_choice.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

// This id cannot be a session id and marks the "+" tab.
constexpr uint64_t kPlusTab = std::numeric_limits<uint64_t>::max();
// Tags up to this one act on the host; higher ones (the view modes) are local.
constexpr int kLastRemoteCommand = 3999;

// Packs a control code and an optional value into an input packet; the value defaults to 0.
InputPacket Control(InputControlCode code, uint64_t value = 0) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(code);
    packet.value = value;
    return packet;
}

// Screens offered while the host has not said how many it has.
constexpr uint32_t kScreensOfAnUntoldHost = 2;

// The screen a Screens tag chooses (kAllScreens for all); nothing for other tags.
std::optional<int32_t> ScreenOfTag(int tag) {
    // The two ids are compared before any arithmetic, so the All tag never falls into a numeric
    // range.
    if (tag == kCommandScreenAll)
        return kAllScreens;
    if (tag == kCommandScreenPrimary || tag == kCommandScreenSecond)
        return tag - kCommandScreenPrimary;
    // Screens from the third on are counted from kCommandScreenThird, below kMaxScreens. For
    // example, tag kCommandScreenThird + 1 gives screen 3, shown as "Screen 4".
    if (tag >= kCommandScreenThird && tag < kCommandScreenThird + int(kMaxScreens) - 2)
        return tag - kCommandScreenThird + 2;
    return std::nullopt;
}

// This is the inverse of ScreenOfTag for screen numbers 0 and up: screen 1 gives
// kCommandScreenPrimary + 1, and screen 3 gives kCommandScreenThird + 1.
int TagOfScreen(int32_t screen) {
    if (screen < 2)
        return kCommandScreenPrimary + screen;
    return kCommandScreenThird + screen - 2;
}

std::string SwitchingLine(int32_t screen) {
    if (screen == kAllScreens)
        return "[*] Switching to All Screens (Virtual Desktop)...";
    // Screens count from 0 here and from 1 for people, so screen 2 is logged as "Screen 3".
    return "[*] Switching to Screen " + std::to_string(screen + 1) + "...";
}

struct ViewChoice {
    int tag;
    CanvasScaling scaling;
    const char* title;
    const char* line;
};
// Kept in the same order as viewActions_, which BuildSessionMenu indexes in parallel.
constexpr ViewChoice kViews[] = {
    {kCommandViewOneToOne, CanvasScaling::kOneToOne, "1:1 Pixel to Pixel (Original)",
     kOneToOneLine},
    {kCommandViewFit, CanvasScaling::kFit, "Fit to Window (Aspect Ratio)",
     "[*] View: fit to window."},
    {kCommandViewStretch, CanvasScaling::kStretch, "Stretch to Fill Window",
     "[*] View: stretch to fill."},
};

struct SimpleAction {
    int tag;
    uint64_t action;
    const char* line;
};
// Each tag sends its action number to the host and logs its line. Both numbers are passed on
// unchanged.
constexpr SimpleAction kActions[] = {
    {kCommandTaskManager, 1, "[*] Sent action: Open Remote Task Manager."},
    {kCommandDiagnostics, 7, "[*] Sent action: host input/desktop diagnostics."},
};

QAction* AddCommand(QMenu& menu, ViewerTabs& tabs, int tag, const QString& title, bool checked) {
    QAction* action = menu.addAction(title);
    action->setData(tag);
    // Only items shown checked are made checkable, so the others show no check box.
    action->setCheckable(checked);
    action->setChecked(checked);
    // With `tabs` as the context object, the connection ends when the tabs object is destroyed.
    QObject::connect(action, &QAction::triggered, &tabs,
                     [&tabs, tag] { tabs.RunViewerCommand(tag); });
    return action;
}

}  // namespace

ViewerTabs::ViewerTabs(SessionTabsView& view, const ViewerSessionRegistry& sessions,
                       vieweraudio::Players& players, Services services)
    : view_(view), sessions_(sessions), players_(players), services_(std::move(services)) {
    // The view items live as long as the window, so that their keys work whether or not
    // the session menu is open.
    QWidget* window = view_.CanvasParent();
    // Each view action is parented to this object and added to the canvas parent's widget, so its
    // shortcut works while no menu is open.
    for (const ViewChoice& choice : kViews) {
        auto* action = new QAction(QString::fromUtf8(choice.title), this);
        action->setData(choice.tag);
        action->setCheckable(true);
        action->setShortcut(ViewShortcut(choice.scaling));
        connect(action, &QAction::triggered, this,
                [this, tag = choice.tag] { RunViewerCommand(tag); });
        if (window)
            window->addAction(action);
        viewActions_.push_back(action);
    }
}

// Id 0 is the dashboard and has no session.
std::shared_ptr<ViewerSession> ViewerTabs::ActiveTabSession() const {
    const uint64_t id = view_.ActiveTabId();
    return id == 0 ? nullptr : sessions_.Find(id);
}

RemoteDesktopCanvasView* ViewerTabs::ShownCanvas() const {
    return view_.CanvasFor(view_.ActiveTabId());
}

void ViewerTabs::Log(const std::string& line) const {
    if (services_.appendLog)
        services_.appendLog(line);
}

void ViewerTabs::SayOneToOneScale(const QString& line) {
    Log(line.toStdString());
}

void ViewerTabs::ShowTab(uint64_t id) {
    const uint64_t previous = view_.ActiveTabId();
    // Keys and buttons held on the tab being left are released first, so they are not left pressed
    // on its host.
    if (previous != id) {
        if (RemoteDesktopCanvasView* leaving = view_.CanvasFor(previous))
            leaving->ReleaseHeldInput();
    }
    view_.SetActiveTabId(id);
    // Only the chosen session is marked visible, and every other session is cleared.
    for (const auto& session : sessions_.Snapshot())
        session->tabVisible = session->id == id;
    view_.Relayout();
    RemoteDesktopCanvasView* canvas = id == 0 ? nullptr : view_.CanvasFor(id);
    // UniqueConnection stops repeated visits to the same tab from connecting the signal again and
    // logging each scale change twice.
    if (canvas) {
        // The scale of its 1:1 view is said as it changes, as it is when 1:1 is chosen.
        connect(canvas, &RemoteDesktopCanvasView::OneToOneScaleChanged, this,
                &ViewerTabs::SayOneToOneScale, Qt::UniqueConnection);
    }
    // The dashboard and meeting tabs take keyboard focus on the dashboard; a session tab gives it
    // to its canvas.
    if (id == 0 || view_.ActiveTabIsMeeting()) {
        view_.FocusDashboard();
    } else if (canvas) {
        canvas->setFocus(Qt::OtherFocusReason);
    }
}

void ViewerTabs::DashboardTab(uint64_t id, bool close) {
    // The "+" tab shows the dashboard, selects its pane and puts the cursor in the dial field.
    if (id == kPlusTab) {
        ShowTab(0);
        if (services_.selectDashboardPane)
            services_.selectDashboardPane();
        view_.FocusDialField();
        return;
    }
    if (!close) {
        ShowTab(id);
        return;
    }
    const auto session = sessions_.Find(id);
    // A closed tab with no session left is an ended tab, and the close goes to the hook that
    // removes it.
    if (!session) {
        if (services_.closeEndedTab)
            services_.closeEndedTab(id);
        return;
    }
    common::Logger::GetCoreLogger()->info("[UI] Closing session {} from its tab.", id);
    // What the tab holds pressed goes up while the session still carries it: its canvas
    // is unlinked only once the connection is closed.
    if (RemoteDesktopCanvasView* canvas = view_.CanvasFor(id))
        canvas->ReleaseHeldInput();
    // The tab goes when the session's teardown detaches its canvas.
    session->CloseAsAsked();
}

// Check marks come from the shown canvas's scaling and the session's monitor index. With no
// session, 1:1 and the first screen are checked.
std::unique_ptr<QMenu> ViewerTabs::BuildSessionMenu() {
    auto menu = std::make_unique<QMenu>();
    const auto session = ActiveTabSession();
    const RemoteDesktopCanvasView* canvas = ShownCanvas();
    const CanvasScaling scaling = canvas ? canvas->ScalingMode() : CanvasScaling::kOneToOne;
    const int32_t monitor = session ? session->monitorIndex.load() : 0;

    QMenu* view = menu->addMenu(QStringLiteral("View"));
    // The shared view actions are only re-checked and added here. The menu does not own them, so
    // they survive it.
    for (size_t i = 0; i < std::size(kViews); ++i) {
        viewActions_[i]->setChecked(kViews[i].scaling == scaling);
        view->addAction(viewActions_[i]);
    }

    QMenu* screens = menu->addMenu(QStringLiteral("Screens"));
    const uint32_t told = session ? session->hostScreenCount.load() : 0;
    // A host that has not sent its screen count is offered 2 screens.
    const auto count = static_cast<int32_t>(told == 0 ? kScreensOfAnUntoldHost : told);
    for (int32_t screen = 0; screen < count; ++screen) {
        AddCommand(*screens, *this, TagOfScreen(screen),
                   screen == 0 ? QStringLiteral("Screen 1 (Primary)")
                               : QStringLiteral("Screen %1").arg(screen + 1),
                   monitor == screen);
    }
    screens->addSeparator();
    // All Screens is checked when the monitor index is negative.
    AddCommand(*screens, *this, kCommandScreenAll, QStringLiteral("All Screens (Virtual Desktop)"),
               monitor < 0);

    QMenu* actions = menu->addMenu(QStringLiteral("Actions"));
    const bool muted = players_.screen.IsMuted();
    AddCommand(*actions, *this, kCommandTaskManager,
               QStringLiteral("Open Task Manager (Ctrl+Shift+Esc)"), false);
    // Hosts run Linux, whose desktops have no such menu: shown, so the reason can be read.
    QAction* quickLink = AddCommand(*actions, *this, kCommandQuickLink,
                                    QStringLiteral("Quick Link Menu (Win+X)"), false);
    // The item stays visible but disabled, and its tooltip explains why.
    quickLink->setEnabled(false);
    quickLink->setToolTip(
        QStringLiteral("Linux desktops have no Win+X quick link menu, so the host has none to "
                       "open."));
    actions->setToolTipsVisible(true);
    actions->addSeparator();
    AddCommand(*actions, *this, kCommandPasteClipboard, QStringLiteral("Paste Clipboard to Remote"),
               false);
    AddCommand(*actions, *this, kCommandTypeClipboard,
               QStringLiteral("Direct Type Text to Remote (Unicode Stream)"), false);
    actions->addSeparator();
    AddCommand(*actions, *this, kCommandPrivacyMode,
               QStringLiteral("Toggle Privacy Mode (Black Screen)"), false);
    AddCommand(*actions, *this, kCommandElevation,
               QStringLiteral("Request Elevation (Admin Rights)"), false);
    actions->addSeparator();
    AddCommand(*actions, *this, kCommandMuteSound,
               muted ? QStringLiteral("Unmute Remote Sound") : QStringLiteral("Mute Remote Sound"),
               muted);
    actions->addSeparator();
    AddCommand(*actions, *this, kCommandDiagnostics,
               QStringLiteral("Run Host Input && Desktop Diagnostics"), false);
    return menu;
}

void ViewerTabs::OnSessionMenu(QWidget* anchor, QPoint at) {
    std::unique_ptr<QMenu> menu = BuildSessionMenu();
    // The menu is modal here and is destroyed with its per-open items when exec returns.
    menu->exec(anchor ? anchor->mapToGlobal(at) : at);
}

bool ViewerTabs::SendAction(ViewerSession& session, uint64_t action) {
    // Nothing is sent when the socket is closed; the result says whether the packet went out.
    return session.SocketOpen() && session.SendPacket(Control(InputControlCode::Action, action));
}

void ViewerTabs::SendClipboard(ViewerSession& session, uint64_t action, const char* line) {
    std::string text;
    uint64_t hash = 0;
    // Any of these ends the command with the empty-clipboard line: no reader, a failed read, empty
    // text, or a send that returns 0.
    if (!services_.readClipboardText || !services_.readClipboardText(text, hash) || text.empty() ||
        SendViewerClipboardTextNow(&session, text, hash) == 0) {
        Log("[!] Clipboard is empty or holds non-text data.");
        return;
    }
    // The text is sent before the action, so the host already has it when it pastes or types.
    SendAction(session, action);
    Log(line);
}

// The host's screen is only said to be blanked when the request reached it.
void ViewerTabs::TogglePrivacyMode(ViewerSession& session) {
    const bool on = !session.privacyMode.load();
    const auto record = EncodePrivacyModePacket(on);
    if (!session.SendBytes(record.data(), record.size())) {
        Log("[!] Privacy mode unchanged: the remote PC could not be reached.");
        return;
    }
    // The local flag changes only after the record was sent, so it does not drift from the host
    // when sending fails.
    session.privacyMode = on;
    Log(on ? "[*] Privacy mode ON (host screen blanked)." : "[*] Privacy mode OFF.");
}

void ViewerTabs::ToggleRemoteSound() {
    // The screen player's state decides the toggle, and the voice player is set to match so both
    // stay in step.
    const bool mute = !players_.screen.IsMuted();
    players_.screen.SetMuted(mute);
    players_.voices.SetMuted(mute);
    Log(mute ? "[*] Remote sound muted." : "[*] Remote sound unmuted.");
}

void ViewerTabs::RunViewerCommand(int tag) {
    const auto session = ActiveTabSession();
    if (!session)
        return;
    RemoteDesktopCanvasView* canvas = ShownCanvas();
    // View-only sessions refuse tags up to kLastRemoteCommand, except mute, which acts locally.
    // View modes are above that limit and still work.
    if (session->viewOnly.load() && tag <= kLastRemoteCommand && tag != kCommandMuteSound) {
        Log("[!] This session is VIEW ONLY - the other PC accepted it for watching, so it ignores "
            "remote commands.");
        return;
    }
    for (const auto& view : kViews) {
        if (view.tag == tag) {
            // Without a shown canvas the line is logged but nothing changes.
            if (!canvas) {
                Log(view.line);
                return;
            }
            canvas->SetScalingMode(view.scaling);
            // For 1:1 the canvas supplies its own line, which includes its scale.
            Log(view.scaling == CanvasScaling::kOneToOne ? canvas->TakeOneToOneLine() : view.line);
            return;
        }
    }
    if (const std::optional<int32_t> screen = ScreenOfTag(tag)) {
        // The index is recorded before sending, so the menu's check mark follows the choice even
        // if the send does not go out.
        session->monitorIndex = *screen;
        SendAction(*session, ActionOfScreen(*screen));
        Log(SwitchingLine(*screen));
        return;
    }
    for (const auto& action : kActions) {
        if (action.tag == tag) {
            SendAction(*session, action.action);
            Log(action.line);
            return;
        }
    }
    // Tags not matched by any table and not listed here are ignored.
    switch (tag) {
        case kCommandPasteClipboard:
            // The host presses the paste keys of the window in front there; whether that
            // window takes a paste is not known here.
            SendClipboard(*session, 5,
                          "[+] Synced the clipboard to the remote machine and asked it to paste "
                          "(Ctrl+V; in a terminal Ctrl+Shift+V, or in xterm and rxvt Shift+Insert "
                          "with the text as the selection).");
            return;
        case kCommandTypeClipboard:
            SendClipboard(*session, 6,
                          "[+] Typing the local clipboard text to the remote machine.");
            return;
        case kCommandPrivacyMode:
            TogglePrivacyMode(*session);
            return;
        case kCommandElevation:
            session->SendPacket(Control(InputControlCode::Elevation));
            Log("[*] Sent action: request elevation on the host.");
            return;
        case kCommandMuteSound:
            ToggleRemoteSound();
            return;
        default:
            return;
    }
}

}  // namespace velmor::app
