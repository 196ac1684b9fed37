/*
 * VelmorRootView is the dashboard's top widget. It creates the text fields, the three row lists in
 * scroll areas, the two log texts and the two camera previews as hidden children. It also hosts
 * the session canvases and meeting-room widget handed to it. Relayout places them from model_ and
 * the ui::ComputeDashboard layout. On a session tab, every dashboard child is hidden and only the
 * canvas, room and chat field are placed; otherwise RelayoutDashboard shows the children for the
 * current pane. Painting is left to update(), and state changes are followed by Relayout so
 * children match what is drawn.
 */
#include "app/dashboard/root_view.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "app/dashboard/row_list_view.h"
#include "app/dashboard/session_tab_title.h"
#include "app/ui/fonts.h"
#include "app/ui/window_chrome.h"
#include "media/call_state.h"
#include "records/login_item.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

using ui::Pane;

// A text field of the dashboard. Return is the field's own (its returnPressed action).
// A plain QLineEdit passes it on to this view, which would then also activate the control
// that has the keyboard focus by then: the action often hides the field (the lobby
// covers the meeting-code field, the connect card the dial field), and hiding it moves
// the focus to the next control.
class DashboardField : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;

  protected:
    // The base class handles the key first, so returnPressed still fires; accepting Return
    // afterwards stops the event from reaching this view.
    void keyPressEvent(QKeyEvent* event) override {
        QLineEdit::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
        }
    }
};

// Fields are parented to the view, frameless and hidden until PlaceField gives them a rectangle.
QLineEdit* MakeField(QWidget* parent, const QString& placeholder) {
    auto* field = new DashboardField(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setFont(ui::Fnt(ui::FontRole::kBody));
    // The drawn input frame shows through. Only the base is the field's own: its text and
    // placeholder colours come from the window's palette and follow every theme change
    // (a style sheet would fix them at the palette the field first saw).
    QPalette clear;
    clear.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(clear);
    field->hide();
    return field;
}

// The scroll area leaves the list's size to the list (widgetResizable off), never scrolls sideways
// and takes no focus. setWidget reparents the list to the scroll area.
QScrollArea* MakeListScroll(QWidget* parent, VelmorRowListView* list) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(list);
    // The scroll area would fill the list's background; the card under it shows through.
    list->setAutoFillBackground(false);
    scroll->hide();
    return scroll;
}

// WA_StyledBackground makes a plain QWidget paint its style-sheet background, here a black rounded
// box.
QWidget* MakePreview(QWidget* parent) {
    auto* preview = new QWidget(parent);
    preview->setAttribute(Qt::WA_StyledBackground);
    preview->setStyleSheet(QStringLiteral("background: black; border-radius: 8px;"));
    preview->hide();
    return preview;
}

// Each value is rounded on its own, width included, so a left of 10.4 and a width of 99.6 become
// 10 and 100.
QRect ToQRect(const ui::Rect& r) {
    return QRect(static_cast<int>(std::lround(r.left)), static_cast<int>(std::lround(r.top)),
                 static_cast<int>(std::lround(r.Width())),
                 static_cast<int>(std::lround(r.Height())));
}

// The right edge is left + width, one past QRect::right(): QRect(10, 0, 100, 20) gives right 110,
// where right() would give 109.
ui::Rect FromQRect(const QRect& r) {
    return {static_cast<double>(r.left()), static_cast<double>(r.top()),
            static_cast<double>(r.left() + r.width()), static_cast<double>(r.top() + r.height())};
}

// A read-only, monospaced text for log lines that keeps the newest `limit` lines.
QPlainTextEdit* MakeLogText(QWidget* parent, int limit, const QString& name) {
    auto* text = new QPlainTextEdit(parent);
    text->setReadOnly(true);
    text->setUndoRedoEnabled(false);
    // The document drops its oldest blocks beyond `limit`, which keeps only the newest lines.
    text->setMaximumBlockCount(limit);
    text->setTabChangesFocus(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(ui::Fnt(ui::FontRole::kMono));
    text->setObjectName(name);
    text->viewport()->setAutoFillBackground(false);
    text->hide();
    return text;
}

// Appends `line`, following the end while the user has not scrolled up.
void AppendFollowingTheEnd(QPlainTextEdit* text, const QString& line) {
    QScrollBar* bar = text->verticalScrollBar();
    // The end is tested before appending, because the new line raises the maximum.
    const bool atEnd = bar->value() >= bar->maximum();
    text->appendPlainText(line);
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

// Shows `widget` in `rect` when `show` holds, hides it otherwise.
void Place(QWidget* widget, bool show, const ui::Rect& rect) {
    // An empty rectangle hides the widget even when `show` holds.
    if (show && !rect.Empty()) {
        widget->setGeometry(ToQRect(rect));
        widget->show();
    } else {
        widget->hide();
    }
}

// A text field sits inside its drawn input frame, `inset` points from its sides.
void PlaceField(QLineEdit* field, bool show, const ui::Rect& rect, double inset) {
    if (!show || rect.Empty()) {
        field->hide();
        return;
    }
    const QFontMetricsF metrics(field->font());
    // The field is one text line tall, ascent plus descent rounded up plus 2, and centred
    // vertically in the frame. Its width is the frame less both insets, at least 10: a 200-wide
    // frame with inset 10 gives 180.
    const double h = std::ceil(metrics.ascent() + metrics.descent()) + 2;
    field->setGeometry(ToQRect({rect.left + inset, rect.top + (rect.Height() - h) / 2,
                                rect.left + inset + std::max(rect.Width() - 2 * inset, 10.0),
                                rect.top + (rect.Height() + h) / 2}));
    field->show();
    // Raising keeps the field above siblings placed in the same area, such as the meeting room.
    field->raise();
}

}  // namespace

// `sessions` is held by reference and must outlive the view. Mouse tracking lets hover follow the
// pointer with no button down. WA_OpaquePaintEvent tells Qt the paint event covers the whole
// widget, so no background is erased first.
VelmorRootView::VelmorRootView(const ViewerSessionRegistry& sessions, DashboardStores stores,
                               QWidget* parent)
    : QWidget(parent), sessions_(sessions) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    CreateChildren(stores);
}

VelmorRootView::~VelmorRootView() = default;

void VelmorRootView::CreateChildren(DashboardStores stores) {
    dialField_ = MakeField(this, QStringLiteral("9-digit ID or IP address"));
    nameField_ = MakeField(this, QStringLiteral("Your name"));
    orgField_ = MakeField(this, QStringLiteral("Optional"));
    meetingCodeField_ = MakeField(this, QStringLiteral("Meeting code"));
    chatField_ = MakeField(this, QStringLiteral("Message the meeting..."));
    // The filter lets focus changes on any field repaint the frames drawn under them.
    for (QLineEdit* field : {dialField_, nameField_, orgField_, meetingCodeField_, chatField_}) {
        field->installEventFilter(this);
    }
    recentList_ = new VelmorRowListView(VelmorRowListView::kHistory, 5, stores);
    historyList_ = new VelmorRowListView(VelmorRowListView::kHistory, 0, stores);
    devicesList_ = new VelmorRowListView(VelmorRowListView::kDevices, 0, stores);
    recentScroll_ = MakeListScroll(this, recentList_);
    historyScroll_ = MakeListScroll(this, historyList_);
    devicesScroll_ = MakeListScroll(this, devicesList_);

    activityText_ = MakeLogText(this, kActivityLineLimit, QStringLiteral("activityLog"));
    securityText_ = MakeLogText(this, kSecurityLineLimit, QStringLiteral("securityLog"));

    cameraPreview_ = MakePreview(this);
    lobbyPreview_ = MakePreview(this);
}

bool VelmorRootView::eventFilter(QObject* watched, QEvent* event) {
    // The input frames under the fields show who has the focus.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        update();
    }
    // The base result is returned, so the fields still receive their focus events.
    return QWidget::eventFilter(watched, event);
}

// Only pointers are kept; the code and lockout must outlive the view.
void VelmorRootView::ShowAccessOf(sessionauth::TemporaryAccessCode& accessCode,
                                  const sessionauth::PeerLockout& lockout) {
    accessCode_ = &accessCode;
    lockout_ = &lockout;
}

bool VelmorRootView::SecretsMasked() const {
    // Secrets are masked only while this side hosts a meeting whose PresenterId() is 0, and only
    // once secretsShownUntil_ has passed.
    const bool watched =
        meeting_ != nullptr && meeting_->HostMeetingActive() && meeting_->PresenterId() == 0;
    return watched && std::chrono::steady_clock::now() >= secretsShownUntil_;
}

void VelmorRootView::SetOwner(VelmorDashboardDelegate* owner) {
    owner_ = owner;
    for (VelmorRowListView* list : {recentList_, historyList_, devicesList_}) {
        list->SetOwner(owner);
    }
}

ui::DashboardLayout VelmorRootView::ComputedLayout() const {
    return ui::ComputeDashboard(width(), height(), settingsScrollY_);
}

// CurrentFrame asks installer::DetectExecutionMode afresh on each call, so loginItemInstalled
// reflects the installation as it stands at that moment.
DashboardFrame VelmorRootView::CurrentFrame() const {
    DashboardFrame frame;
    frame.width = width();
    frame.height = height();
    frame.pane = model_.pane;
    frame.sessionTab = model_.activeTabId != 0;
    frame.meetingTab = ActiveTabIsMeeting();
    frame.connectPhase = model_.connectPhase;
    frame.lobbyMode = model_.lobbyMode;
    frame.meetingActive = model_.meetingActive;
    frame.loginItemInstalled =
        installer::DetectExecutionMode() != installer::ExecutionMode::kStandalone;
    frame.hostedSessions = hostedShown_.size();
    frame.hostedFirstRow = hostedFirstRow_;
    frame.codeMasked = SecretsMasked();
    frame.tabs = tabRects_;
    return frame;
}

std::vector<ui::TabInfo> VelmorRootView::TabInfos() const {
    std::vector<ui::TabInfo> tabs;
    // Live sessions come first, in snapshot order; only those still streaming get a tab. Tabs kept
    // for ended sessions follow, marked ended.
    for (const auto& session : sessions_.Snapshot()) {
        if (session->streaming.load()) {
            tabs.push_back(
                {session->id, SessionTabTitle(*session), session->SocketOpen(), false, true});
        }
    }
    for (const auto& [id, title] : endedTabs_) {
        tabs.push_back({id, title, false, true, true});
    }
    return tabs;
}

void VelmorRootView::KeepEndedTab(uint64_t sessionId, const std::string& title) {
    // Keeping the same session again replaces its title.
    endedTabs_[sessionId] = title;
    Relayout();
}

bool VelmorRootView::ForgetEndedTab(uint64_t sessionId) {
    // Returns whether a tab was removed; unlike KeepEndedTab it does not relayout, so that is left
    // to the caller.
    return endedTabs_.erase(sessionId) != 0;
}

bool VelmorRootView::ActiveTabIsMeeting() const {
    if (model_.activeTabId == 0) {
        return false;
    }
    // A tab whose session is no longer in the registry does not count as a meeting.
    const auto session = sessions_.Find(model_.activeTabId);
    return session && session->meeting.load();
}

// Compares the presentation rectangle with the one the last Relayout used, so a caller can tell
// whether the canvas needs placing again.
bool VelmorRootView::RelayoutMeetingPresentation() const {
    return MeetingTabPresentation() != placedPresentation_;
}

QRect VelmorRootView::MeetingTabPresentation() const {
    if (model_.activeTabId == 0 || !ActiveTabIsMeeting() || meetingRoom_ == nullptr) {
        return {};
    }
    return meetingRoom_->PresentationRectInSuperview();
}

bool VelmorRootView::IsFieldFocused(const QLineEdit* field) const {
    return field != nullptr && field->hasFocus();
}

void VelmorRootView::AppendActivityLine(const QString& line) {
    AppendFollowingTheEnd(activityText_, line);
}

void VelmorRootView::AppendSecurityLine(const QString& line) {
    // The first security line changes the Activity pane's split, because RelayoutDashboard gives
    // the security log space only once it has text.
    const bool first = securityText_->document()->isEmpty();
    AppendFollowingTheEnd(securityText_, line);
    if (first) {
        Relayout();
    }
}

void VelmorRootView::SetMeetingRoom(MeetingRoomPlacement* room) {
    meetingRoom_ = room;
    // The room widget is reparented and hidden; Relayout below decides whether and where it shows.
    if (room != nullptr && room->RoomWidget() != nullptr) {
        room->RoomWidget()->setParent(this);
        room->RoomWidget()->hide();
    }
    Relayout();
}

void VelmorRootView::AttachCanvas(uint64_t sessionId, QWidget* canvas) {
    if (canvas == nullptr) {
        return;
    }
    // The canvas becomes a child and replaces any canvas held for the same session. Entries can
    // later read null, which Relayout skips.
    canvas->setParent(this);
    canvas->hide();
    canvases_[sessionId] = canvas;
    Relayout();
}

QWidget* VelmorRootView::DetachCanvas(uint64_t sessionId) {
    const auto it = canvases_.find(sessionId);
    if (it == canvases_.end()) {
        return nullptr;
    }
    // The canvas is hidden but stays parented to this view after leaving the map.
    QWidget* canvas = it->second;
    canvases_.erase(it);
    if (canvas != nullptr) {
        canvas->hide();
    }
    Relayout();
    return canvas;
}

QWidget* VelmorRootView::Canvas(uint64_t sessionId) const {
    const auto it = canvases_.find(sessionId);
    return it == canvases_.end() ? nullptr : it->second.data();
}

void VelmorRootView::RefreshPermissionChecks() {
    // Each call probes the desktop again; permissionsRead_ makes RelayoutDashboard probe only the
    // first time the pane is shown.
    permissionChecks_ = DescribeDesktopAccess(platform::ProbeDesktopAccess());
    permissionsRead_ = true;
    update();
}

void VelmorRootView::ScrollPageTo(double offset) {
    const ui::DashboardLayout d = ComputedLayout();
    // Settings and Permissions share one scroll offset, clamped against the current pane's content
    // height. An unchanged offset skips the relayout.
    const double content =
        model_.pane == Pane::kPermissions ? d.permissionsContentHeight : d.settingsContentHeight;
    const double limited = std::clamp(offset, 0.0, ui::MaxScrollOffset(content, height()));
    if (limited != settingsScrollY_) {
        settingsScrollY_ = limited;
        Relayout();
    }
}

void VelmorRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Relayout();
}

void VelmorRootView::Relayout() {
    // The session area is everything below the tab strip.
    const ui::Rect session{0, ui::TabStripHeight(), static_cast<double>(width()),
                           static_cast<double>(height())};
    const bool sessionTab = model_.activeTabId != 0;
    const bool meetingTab = ActiveTabIsMeeting();
    QWidget* room = meetingRoom_ != nullptr ? meetingRoom_->RoomWidget() : nullptr;
    ui::Rect chatEdit;
    // On a meeting tab, the room covers the whole session area from the guest side, and its chat
    // edit rectangle is taken for the chat field.
    if (sessionTab && meetingTab && room != nullptr) {
        meetingRoom_->SetHostSide(false);
        Place(room, true, session);
        chatEdit = FromQRect(meetingRoom_->ChatEditRectInSuperview());
    }
    // placedPresentation_ records what this pass used, for RelayoutMeetingPresentation to compare.
    placedPresentation_ = MeetingTabPresentation();
    const ui::Rect presentation = FromQRect(placedPresentation_);
    for (auto& [id, canvas] : canvases_) {
        if (canvas == nullptr) {
            continue;
        }
        // Only the active tab's canvas shows. On a meeting tab it fills the room's presentation
        // rectangle and stays hidden while that rectangle is empty; otherwise it fills the session
        // area.
        const bool shown =
            sessionTab && id == model_.activeTabId && (!meetingTab || !presentation.Empty());
        Place(canvas, shown, meetingTab ? presentation : session);
        if (shown) {
            canvas->raise();
        }
    }
    // A session tab hides every dashboard child. The chat field shows only on a meeting tab whose
    // room reported a chat edit rectangle.
    if (sessionTab) {
        for (QWidget* w : std::initializer_list<QWidget*>{
                 dialField_, nameField_, orgField_, meetingCodeField_, recentScroll_,
                 historyScroll_, devicesScroll_, activityText_, securityText_, cameraPreview_,
                 lobbyPreview_}) {
            w->hide();
        }
        if (meetingTab) {
            PlaceField(chatField_, !chatEdit.Empty(), chatEdit, 8);
        } else {
            chatField_->hide();
            if (room != nullptr) {
                room->hide();
            }
        }
        update();
        return;
    }
    RelayoutDashboard();
}

void VelmorRootView::RelayoutDashboard() {
    const ui::DashboardLayout d = ComputedLayout();
    const Pane pane = model_.pane;
    // The connect card shows in every phase except 0 and kCardPhaseConnected, and while it shows,
    // every pane widget stays hidden.
    const bool card = model_.connectPhase != 0 && model_.connectPhase != kCardPhaseConnected;
    const bool lobby = model_.lobbyMode != kLobbyNone;
    QWidget* room = meetingRoom_ != nullptr ? meetingRoom_->RoomWidget() : nullptr;
    if (meetingRoom_ != nullptr) {
        meetingRoom_->SetHostSide(true);
    }
    const bool dashboard = pane == Pane::kDashboard && !card;
    PlaceField(dialField_, dashboard, d.dialField, 10);
    PlaceField(nameField_, dashboard, d.nameField, 10);
    PlaceField(orgField_, dashboard, d.orgField, 10);
    Place(recentScroll_, dashboard, d.recentList);
    Place(historyScroll_, pane == Pane::kHistory && !card, d.paneList);
    const bool activity = pane == Pane::kActivity && !card;
    const bool security = !securityText_->document()->isEmpty();
    // The security log takes the top of the list area: kSecurityLinesShown lines plus 8, but never
    // more than half. With 16-point lines, 4 lines shown and a 400-tall area, it takes 72 points;
    // the activity log starts there, 4 points below its end.
    ui::Rect below = d.paneList;
    if (security) {
        // Room for a few lines; the part scrolls through the rest it keeps.
        const double lines = securityText_->fontMetrics().lineSpacing() * kSecurityLinesShown + 8;
        below.top = std::min(d.paneList.top + lines, d.paneList.top + d.paneList.Height() / 2);
        Place(securityText_, activity,
              {d.paneList.left, d.paneList.top, d.paneList.right, below.top - 4});
    } else {
        securityText_->hide();
    }
    Place(activityText_, activity, below);
    Place(devicesScroll_, pane == Pane::kDevices && !card, d.paneList);
    const ui::Rect& preview = d.cameraPreviewFrame;
    // The camera preview shows only while its frame, which scrolls with the Settings page, still
    // reaches below the sub-tab band and starts above the view's bottom.
    Place(cameraPreview_,
          pane == Pane::kSettings && !card && model_.cameraPreviewRunning &&
              preview.bottom > d.content.top + ui::kSubTabBandHeight && preview.top < height(),
          preview);
    const bool connect = pane == Pane::kConnect && !card;
    // The meeting code field hides once a lobby opens or a meeting is running.
    PlaceField(meetingCodeField_, connect && !lobby && !model_.meetingActive, d.meetingCodeField,
               10);
    const bool roomShown = connect && !lobby && model_.meetingActive && room != nullptr;
    if (room != nullptr) {
        Place(room, roomShown, d.meetingRoomFrame);
    }
    if (roomShown) {
        PlaceField(chatField_, true, FromQRect(meetingRoom_->ChatEditRectInSuperview()), 10);
    } else {
        chatField_->hide();
    }
    Place(lobbyPreview_, connect && lobby && model_.cameraPreviewRunning,
          ui::ComputeLobbyLayout(d).preview);
    // Every list reloads on each dashboard relayout, the hidden ones included.
    for (QScrollArea* scroll : {recentScroll_, historyScroll_, devicesScroll_}) {
        auto* list = static_cast<VelmorRowListView*>(scroll->widget());
        list->Reload();
    }
    // The first visit to Permissions probes the desktop; later visits reuse the rows until
    // RefreshPermissionChecks runs again.
    if (pane == Pane::kPermissions && !permissionsRead_) {
        RefreshPermissionChecks();
    }
    update();
}

}  // namespace velmor::app
