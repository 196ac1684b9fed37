/*
 * Paints the root view. On every paint it takes a fresh snapshot of the hosted viewer sessions,
 * computes the layout, and draws the tab strip and theme button. When a tab other than 0 is
 * active, it adds only the session menu button and the focus ring. On tab 0 it draws the
 * dashboard, the tooltip of the hovered button and, last, the focus ring. Hover state comes from
 * the hit id in hot_. The members hostedShown_, tabRects_, overflowTabs_ and hostedFirstRow_ are
 * written while painting, so they hold what the last paint drew.
 */
#include <QDateTime>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/dashboard/control_ids.h"
#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/dashboard_pages.h"
#include "app/dashboard/root_view.h"
#include "app/dashboard/row_list_view.h"
#include "app/ui/controls.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/tooltip.h"
#include "foundation/settings.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

using ui::Pane;

// Converts the edge-based ui::Rect (left, top, right, bottom) into Qt's origin-plus-size form.
QRectF ToQRectF(const ui::Rect& r) {
    return QRectF(r.left, r.top, r.Width(), r.Height());
}

// When a session began, in local time: the time of day, with the date when that was not
// today.
QString SinceText(std::chrono::system_clock::time_point since) {
    // fromSecsSinceEpoch yields local time, so the today check compares local dates; a session
    // begun at 23:50 yesterday shows its day and month too.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count());
    return at.date() == QDate::currentDate() ? at.toString(QStringLiteral("HH:mm"))
                                             : at.toString(QStringLiteral("d MMM HH:mm"));
}

// One card line per hosted session, in snapshot order: the name (or a fixed placeholder when it is
// empty), then where it is from joined with the start time.
std::vector<ui::HostedSessionLine> HostedLines(const std::vector<HostedSession>& sessions) {
    std::vector<ui::HostedSessionLine> lines;
    for (const HostedSession& session : sessions) {
        lines.push_back({session.name.empty() ? QStringLiteral("A viewer without a name")
                                              : QString::fromStdString(session.name),
                         QString::fromStdString(session.from) + QStringLiteral(", since ") +
                             SinceText(session.since)});
    }
    return lines;
}

// Checked in priority order: serving any viewer wins over every network state, then a missing IPv4
// address, then online; of what remains, local-network-only versus offline.
ui::MachineStatus StatusOf(const DashboardModel& model, bool serving) {
    if (serving) {
        return ui::MachineStatus::kControlled;
    }
    if (model.noIpv4Address) {
        return ui::MachineStatus::kNoIpv4;
    }
    if (model.online) {
        return ui::MachineStatus::kReady;
    }
    return model.localNetworkOnly ? ui::MachineStatus::kLocalNetworkOnly
                                  : ui::MachineStatus::kOffline;
}

}  // namespace

void VelmorRootView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Taken once per paint so that all drawing below, and the status and counts derived from it,
    // see the same session list; with no hosted source the list is empty.
    hostedShown_ = hosted_ ? hosted_->Snapshot() : std::vector<HostedSession>{};
    const ui::DashboardLayout d = ComputedLayout();
    // Tab 0 shows the dashboard; the session menu button appears only on another tab that is not a
    // meeting.
    const bool sessionMenu = model_.activeTabId != 0 && !ActiveTabIsMeeting();
    // Keeps the rectangles the strip drew and lets it fill overflowTabs_, so both match this
    // paint.
    tabRects_ = ui::DrawTabStrip(p, width(), TabInfos(), model_.activeTabId, model_.recentTabId,
                                 sessionMenu, hotTabId_, &overflowTabs_);
    ui::DrawThemeButton(p, d.themeButton, hot_ == kHitTheme);
    // Any other tab covers the content area, so only the menu button and the focus ring are drawn
    // over it.
    if (model_.activeTabId != 0) {
        if (sessionMenu) {
            ui::DrawSessionMenuButton(p, ui::SessionMenuRect(width()), hot_ == kHitSessionMenu);
        }
        PaintFocusRing(p, d);
        return;
    }
    PaintDashboard(p, d);
    PaintTooltip(p, d);
    PaintFocusRing(p, d);
}

// Draws the chrome outside the content first, then the page clipped to the content rectangle, and
// finally the lobby and connect card unclipped on top, so they cover the page controls.
void VelmorRootView::PaintDashboard(QPainter& p, const ui::DashboardLayout& d) {
    const int historyCount = historyList_->RowCount();
    const bool callFeatures = settings::CallFeaturesEnabled();
    const bool masked = SecretsMasked();
    // Serving is passed as "any hosted session exists"; the access code is empty without a code
    // source, and the guessing flag is false without a lockout object.
    ui::DrawMenuColumn(p, d, model_.pane, HotPane(), historyCount,
                       StatusOf(model_, !hostedShown_.empty()), model_.deviceId,
                       {accessCode_ ? accessCode_->Current() : std::string(),
                        lockout_ && lockout_->SomeoneIsGuessing(), masked, hot_ == kHitShowCode});
    // The first visible hosted row is recomputed from the previous one and the current session
    // count, and stored for the next paint.
    hostedFirstRow_ = ui::ComputeHostedCard(d, hostedShown_.size(), hostedFirstRow_).firstRow;
    // A hovered end-session button is encoded as kHitEndHostedSession plus its row, so subtracting
    // gives the row; -1 means none is hot.
    ui::DrawHostedCard(p, d, HostedLines(hostedShown_),
                       IsEndHostedSession(hot_) ? hot_ - kHitEndHostedSession : -1,
                       hostedFirstRow_);
    ui::DrawCopyIconButton(p, d.copyIdButton, hot_ == kHitCopyId, model_.copiedIdRecently);
    ui::DrawCopyIconButton(p, d.copyCodeButton, hot_ == kHitCopyCode,
                           model_.copiedAccessCodeRecently);
    ui::DrawRefreshIconButton(p, d.refreshCodeButton, hot_ == kHitNewCode);

    // save/restore limits the clip to the page drawing, so the lobby and connect card drawn after
    // restore are not clipped.
    p.save();
    p.setClipRect(ToQRectF(d.content));
    ui::FillSolid(p, d.content, ui::P()[0]);
    ui::DrawDashboardChrome(p, d, model_.pane, historyCount, model_.deviceId, model_.meetingActive,
                            masked, devicesList_->RowCount(), callFeatures);
    PageFacts facts;
    facts.hot = hot_;
    facts.historyCount = historyCount;
    facts.devicesCount = devicesList_->RowCount();
    facts.deviceSelected = devicesList_->SelectedRow() >= 0;
    // Disconnect also ends the sessions of the viewers this machine serves.
    facts.sessionActive = sessions_.Active() != nullptr || !hostedShown_.empty();
    facts.callFeatures = callFeatures;
    facts.streamProfile = sessions_.ChosenStreamProfile();
    facts.loginItemInstalled = CurrentFrame().loginItemInstalled;
    facts.micOn = callDevices_ && callDevices_->MicrophoneOn();
    facts.cameraOn = callDevices_ && callDevices_->CameraOn();
    facts.deviceId = model_.deviceId;
    facts.permissions = &permissionChecks_;
    facts.dialFocused = IsFieldFocused(dialField_);
    facts.nameFocused = IsFieldFocused(nameField_);
    facts.orgFocused = IsFieldFocused(orgField_);
    facts.meetingCodeFocused = IsFieldFocused(meetingCodeField_);
    facts.secretsMasked = masked;
    // Under a card or the lobby the fields are hidden (they would draw over it); what
    // they hold is drawn in their frames instead.
    const auto held = [](const QLineEdit* field) {
        return PageFacts::HiddenField{field->text(), field->placeholderText()};
    };
    // These locals must outlive DrawPageControls, because facts holds pointers to them.
    const PageFacts::HiddenField dial = held(dialField_), name = held(nameField_),
                                 org = held(orgField_), meetingCode = held(meetingCodeField_);
    // A visible field draws itself, so only a hidden field hands its text and placeholder to the
    // page drawing; null means draw nothing in its frame.
    facts.dialShown = dialField_->isVisible() ? nullptr : &dial;
    facts.nameShown = nameField_->isVisible() ? nullptr : &name;
    facts.orgShown = orgField_->isVisible() ? nullptr : &org;
    facts.meetingCodeShown = meetingCodeField_->isVisible() ? nullptr : &meetingCode;
    DrawPageControls(p, d, model_, facts);
    p.restore();

    if (model_.pane == Pane::kConnect && model_.lobbyMode != kLobbyNone) {
        // Maps the contiguous lobby hit ids to 1-based button indices for DrawLobby, with 0 for
        // none; kHitLobbyMic gives 1.
        const int hover =
            hot_ >= kHitLobbyMic && hot_ <= kHitLobbyCancel ? hot_ - kHitLobbyMic + 1 : 0;
        ui::DrawLobby(p, d, model_.lobbyMode == kLobbyStart, model_.lobbyCode, facts.micOn,
                      facts.cameraOn, model_.lobbyCameraNote, hover);
    }
    // Any non-zero connect phase draws the card last, above the lobby and the page.
    if (model_.connectPhase != 0) {
        ui::DrawConnectCard(p, d, model_.connectPhase, model_.connectTarget, model_.connectDetail,
                            hot_ == kHitConnectCardButton);
    }
}

// Only the four icon buttons get tooltips; the clear bubble anchors to the recent-list button on
// the dashboard pane and to the history one elsewhere.
void VelmorRootView::PaintTooltip(QPainter& p, const ui::DashboardLayout& d) {
    switch (hot_) {
        case kHitClearHistory:
            ui::DrawTooltipBubble(
                p, model_.pane == Pane::kDashboard ? d.clearRecentButton : d.clearHistoryButton,
                QStringLiteral("Clear"));
            break;
        case kHitCopyId:
            ui::DrawTooltipBubble(
                p, d.copyIdButton,
                model_.copiedIdRecently ? QStringLiteral("Copied!") : QStringLiteral("Copy ID"));
            break;
        case kHitCopyCode:
            ui::DrawTooltipBubble(p, d.copyCodeButton,
                                  model_.copiedAccessCodeRecently ? QStringLiteral("Copied!")
                                                                  : QStringLiteral("Copy Code"));
            break;
        case kHitNewCode:
            ui::DrawTooltipBubble(p, d.refreshCodeButton, QStringLiteral("New Code"));
            break;
        default:
            break;
    }
}

// The keyboard focus on a drawn control: a ring in the accent colour just outside it.
void VelmorRootView::PaintFocusRing(QPainter& p, const ui::DashboardLayout& d) {
    // There is nothing to ring without widget focus, or with neither a focused control nor a
    // focused tab.
    if (!hasFocus() || (focusedControl_ == 0 && focusedTabId_ == 0)) {
        return;
    }
    for (const FocusStop& stop : FocusStops(d, CurrentFrame())) {
        // All tabs share one stop id, so a tab stop matches by its tab id; any other stop matches
        // by control id. Only the first match is ringed.
        const bool match = stop.id == kStopTab
                               ? focusedControl_ == kStopTab && stop.tabId == focusedTabId_
                               : stop.id == focusedControl_;
        if (!match) {
            continue;
        }
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ui::Col(ui::kAccentGreen), 2));
        p.setBrush(Qt::NoBrush);
        // Grown by 2 on every side so the 2-wide pen sits just outside the control.
        p.drawRoundedRect(ToQRectF(stop.rect).adjusted(-2, -2, 2, 2), 8, 8);
        p.restore();
        return;
    }
}

}  // namespace velmor::app
