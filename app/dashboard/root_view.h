#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/dashboard/dashboard_layout.h"
#include "app/dashboard/dashboard_state.h"
#include "app/dashboard/dashboard_stores.h"
#include "app/dashboard/permission_checks.h"
#include "app/dashboard/tab_strip.h"
#include "app/ui/background_drag.h"
#include "host/hosted_sessions.h"
#include "host/peer_lockout.h"
#include "host/temporary_access_code.h"
#include "media/call_registry.h"
#include "media/media_gate.h"

class QLineEdit;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QScrollArea;

namespace velmor {
class ViewerSession;
class ViewerSessionRegistry;
}  // namespace velmor

namespace velmor::app {

class VelmorDashboardDelegate;
class VelmorRowListView;

// What the root view needs of the meeting room view to lay out around it; the meeting
// room implements it. Rectangles are in the root view's coordinates; empty when absent.
class MeetingRoomPlacement {
  public:
    virtual ~MeetingRoomPlacement() = default;
    virtual QWidget* RoomWidget() = 0;
    // The host's own meeting (Connect pane) or a meeting joined in a viewer tab.
    virtual void SetHostSide(bool hostSide) = 0;
    virtual QRect PresentationRectInSuperview() const = 0;
    virtual QRect ChatEditRectInSuperview() const = 0;
};

// The main window's content: draws the whole dashboard itself (tab strip, menu column,
// the selected pane's page, the connect card and the meeting lobby), hosts the native
// controls that must be real widgets (text fields, lists, the activity text, camera
// previews, the meeting room and one canvas per viewer session), shows and frames them
// for the current tab and pane, turns pointer positions and keyboard focus into control
// ids and reports them to its owner. It keeps no business state: the controller writes
// Model() and calls Relayout(); the tabs are the viewer sessions of `sessions`, the
// lists read `stores`. Interface thread only.
class VelmorRootView : public QWidget {
    Q_OBJECT

  public:
    VelmorRootView(const ViewerSessionRegistry& sessions, DashboardStores stores,
                   QWidget* parent = nullptr);
    ~VelmorRootView() override;

    const ViewerSessionRegistry& Sessions() const { return sessions_; }

    // The receiver of clicks and row actions; null makes every click do nothing. The
    // owner outlives the view or clears itself first.
    void SetOwner(VelmorDashboardDelegate* owner);
    // Where the menu column reads this host's access code and whether it is being
    // guessed, on each pass; both outlive the view. Without them no code is shown.
    void ShowAccessOf(sessionauth::TemporaryAccessCode& accessCode,
                      const sessionauth::PeerLockout& lockout);
    // Where the menu column reads the viewers this machine serves, on each pass; outlives
    // the view. Without it none is shown.
    void ShowHostedSessionsOf(const HostedSessions& hosted) { hosted_ = &hosted; }
    // The viewers the hosted-sessions card showed at the last pass.
    const std::vector<HostedSession>& HostedShown() const { return hostedShown_; }

    // Where the view reads whether this machine presents its screen to the meeting it
    // hosts; outlives the view. While it does, the guests watching see the dashboard, so
    // the access code and the unattended password's state are masked until the Show
    // button, once the user confirms that every guest will read them, shows them for
    // kSecretsShownFor.
    void ShowPresentingOf(const hostcall::CallRegistry& meeting) { meeting_ = &meeting; }
    bool SecretsMasked() const;
    static constexpr std::chrono::seconds kSecretsShownFor{10};

    // Where the lobby and the settings page read the camera and microphone switches;
    // outlives the view. Without it both show off.
    void ShowCallDevicesOf(const media::MediaGate& gate) { callDevices_ = &gate; }

    // What the controller shows: write it, then call Relayout().
    DashboardModel& Model() { return model_; }
    const DashboardModel& Model() const { return model_; }

    // Shows, hides and frames every child for the current tab and pane, reloads the
    // three lists and redraws.
    void Relayout();

    ui::DashboardLayout ComputedLayout() const;

    // The control under `point` (view coordinates), and the pane of a hovered menu row
    // (-1 when the pointer is on none).
    int TargetAt(QPointF point) const;
    int HotPane() const;
    int Hot() const { return hot_; }
    // The tab under `point` as last drawn: its id, and whether the point is on its close
    // box. False when the point is on no tab.
    bool TabHitAt(QPointF point, uint64_t& tabId, bool& closing) const;
    // One tab per streaming viewer session, in the registry's order, then the tabs of
    // sessions that ended without the user's asking.
    std::vector<ui::TabInfo> TabInfos() const;
    // An ended session's tab stays, with its canvas, until ForgetEndedTab.
    void KeepEndedTab(uint64_t sessionId, const std::string& title);
    bool ForgetEndedTab(uint64_t sessionId);
    bool ActiveTabIsMeeting() const;
    // True while the shown meeting tab's presentation area is not where the last
    // Relayout put the session's picture: the host started or stopped presenting since
    // (the controller's timer then relays the view out).
    bool RelayoutMeetingPresentation() const;
    bool IsFieldFocused(const QLineEdit* field) const;

    // The native children.
    QLineEdit* DialField() const { return dialField_; }
    QLineEdit* NameField() const { return nameField_; }
    QLineEdit* OrgField() const { return orgField_; }
    QLineEdit* MeetingCodeField() const { return meetingCodeField_; }
    QLineEdit* ChatField() const { return chatField_; }
    VelmorRowListView* RecentList() const { return recentList_; }
    VelmorRowListView* HistoryList() const { return historyList_; }
    VelmorRowListView* DevicesList() const { return devicesList_; }
    QPlainTextEdit* ActivityText() const { return activityText_; }
    QPlainTextEdit* SecurityText() const { return securityText_; }
    QWidget* CameraPreview() const { return cameraPreview_; }
    QWidget* LobbyPreview() const { return lobbyPreview_; }

    // Appends one line to the activity pane as plain text; the pane keeps the newest
    // kActivityLineLimit lines and follows the end while the user has not scrolled up.
    void AppendActivityLine(const QString& line);
    static constexpr int kActivityLineLimit = 5000;
    // Appends a security line (refusals, the code replaced, guessing) to the part of the
    // activity pane above the rest, which keeps the newest kSecurityLineLimit of them
    // whatever else arrives; shown once there is one.
    void AppendSecurityLine(const QString& line);
    static constexpr int kSecurityLineLimit = 200;
    static constexpr int kSecurityLinesShown = 4;

    // The meeting room view, placed by Relayout on the Connect pane and on meeting tabs.
    void SetMeetingRoom(MeetingRoomPlacement* room);
    // A viewer session's canvas, shown while its tab is active; the view takes the
    // widget as a child. Detach hides it and hands it back to the caller.
    void AttachCanvas(uint64_t sessionId, QWidget* canvas);
    QWidget* DetachCanvas(uint64_t sessionId);
    QWidget* Canvas(uint64_t sessionId) const;

    // Reads the desktop-access checks of the Permissions pane again (the pane reads them
    // when it is first shown; the Refresh Status control asks for this).
    void RefreshPermissionChecks();
    const std::vector<PermissionCheck>& PermissionChecks() const { return permissionChecks_; }

    double SettingsScrollY() const { return settingsScrollY_; }
    // Scrolls the Settings and Permissions pages, kept within 0 and the page's limit.
    void ScrollPageTo(double offset);
    // The control that has the keyboard focus inside the drawn dashboard (0 none).
    int FocusedControl() const { return focusedControl_; }

    // The overflow button's menu: show or close each tab the strip has no room for.
    std::unique_ptr<QMenu> OverflowMenu();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void CreateChildren(DashboardStores stores);
    void RelayoutDashboard();
    // The shown meeting tab's presentation area while its host presents; else empty.
    QRect MeetingTabPresentation() const;
    void PaintDashboard(QPainter& p, const ui::DashboardLayout& d);
    void PaintTooltip(QPainter& p, const ui::DashboardLayout& d);
    void PaintFocusRing(QPainter& p, const ui::DashboardLayout& d);
    DashboardFrame CurrentFrame() const;
    void Activate(int id);
    // Show, while presenting: every guest would read what it shows, so it asks first.
    void AskToShowSecrets();
    void ShowSecretsForAWhile();
    void ActivateStop(const FocusStop& stop);
    QWidget* WidgetForStop(int id) const;
    void EnsureVisible(int id);
    // Scrolls the hosted-sessions card's list by `rows` (up when negative); true when the
    // point of a wheel turn lies on the card.
    bool ScrollHostedCard(QPointF at, int rows);

    const ViewerSessionRegistry& sessions_;
    VelmorDashboardDelegate* owner_ = nullptr;
    sessionauth::TemporaryAccessCode* accessCode_ = nullptr;
    const sessionauth::PeerLockout* lockout_ = nullptr;
    const HostedSessions* hosted_ = nullptr;
    // Read at each paint, so what a click ends is what the card showed.
    std::vector<HostedSession> hostedShown_;
    // The first viewer the card's list shows; kept within the list as it is laid out.
    size_t hostedFirstRow_ = 0;
    const media::MediaGate* callDevices_ = nullptr;
    const hostcall::CallRegistry* meeting_ = nullptr;
    std::chrono::steady_clock::time_point secretsShownUntil_;
    DashboardModel model_;
    int hot_ = 0;
    uint64_t hotTabId_ = 0;
    ui::BackgroundDrag backgroundDrag_;
    std::vector<ui::TabRect> tabRects_;
    std::vector<ui::TabInfo> overflowTabs_;
    double settingsScrollY_ = 0;
    // Where the last Relayout put the meeting tab's picture; empty when it hid it.
    QRect placedPresentation_;
    int focusedControl_ = 0;
    uint64_t focusedTabId_ = 0;
    bool permissionsRead_ = false;
    std::vector<PermissionCheck> permissionChecks_;

    QLineEdit* dialField_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* orgField_ = nullptr;
    QLineEdit* meetingCodeField_ = nullptr;
    QLineEdit* chatField_ = nullptr;
    QScrollArea* recentScroll_ = nullptr;
    QScrollArea* historyScroll_ = nullptr;
    QScrollArea* devicesScroll_ = nullptr;
    VelmorRowListView* recentList_ = nullptr;
    VelmorRowListView* historyList_ = nullptr;
    VelmorRowListView* devicesList_ = nullptr;
    QPlainTextEdit* activityText_ = nullptr;
    QPlainTextEdit* securityText_ = nullptr;
    QWidget* cameraPreview_ = nullptr;
    QWidget* lobbyPreview_ = nullptr;
    MeetingRoomPlacement* meetingRoom_ = nullptr;
    std::map<uint64_t, QPointer<QWidget>> canvases_;
    std::map<uint64_t, std::string> endedTabs_;  // titles, by session id
};

}  // namespace velmor::app
