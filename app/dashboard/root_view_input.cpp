/*
 * Handles pointer, wheel, keyboard and focus input for the drawn dashboard. Each pointer position
 * becomes a control id through HitTest on a freshly computed layout and frame, or a tab through
 * the tab rectangles kept from the last paint. Activations funnel through Activate and
 * ActivateStop to the owner delegate; the only actions handled entirely here are showing the
 * secrets, opening the overflow menu and refreshing the permission checks. Hover state (hot_,
 * hotTabId_) and drawn keyboard focus (focusedControl_, focusedTabId_) are only recorded here and
 * read back when painting. Tab order walks FocusStops, which mixes native child widgets with
 * controls that exist only as drawing.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include "app/dashboard/control_ids.h"
#include "app/dashboard/dashboard_delegate.h"
#include "app/dashboard/distinct_tab_titles.h"
#include "app/dashboard/root_view.h"
#include "app/dashboard/row_list_view.h"

namespace velmor::app {
namespace {

using ui::Pane;

// Pixels of page movement per wheel notch.
constexpr double kWheelStep = 40;

// The panes whose page scrolls by settingsScrollY_; the wheel and EnsureVisible move the page only
// on these.
bool ScrollingPane(Pane pane) {
    return pane == Pane::kSettings || pane == Pane::kPermissions;
}

// The meeting's guests by name, as a sentence's subject ("Ada", "Ada and Bob", "Ada, Bob
// and Cy"); empty while nobody has joined.
QString GuestNames(const hostcall::CallRegistry& meeting) {
    QStringList names;
    // Host rows are skipped, so a meeting with only its host yields an empty string.
    for (const hostcall::CallRegistry::RosterRow& row : meeting.Snapshot()) {
        if (!row.isHost) {
            names << (row.name.empty() ? QStringLiteral("a guest without a name")
                                       : QString::fromStdString(row.name));
        }
    }
    // Zero names join to an empty string and one name stays as it is. For Ada, Bob and Cy, Cy is
    // taken off the end, the rest join as "Ada, Bob", and the result is "Ada, Bob and Cy".
    if (names.size() < 2) {
        return names.join(QString());
    }
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace

// Recomputes the layout on every call, so the hit is always against the current model and size,
// not the last paint.
int VelmorRootView::TargetAt(QPointF point) const {
    return HitTest(ComputedLayout(), CurrentFrame(), {point.x(), point.y()});
}

// Menu rows are numbered kMenuRowBase plus the pane index, so a hot id of kMenuRowBase + 2 gives
// pane 2.
int VelmorRootView::HotPane() const {
    return hot_ >= kMenuRowBase ? hot_ - kMenuRowBase : -1;
}

bool VelmorRootView::TabHitAt(QPointF point, uint64_t& tabId, bool& closing) const {
    const ui::Point at{point.x(), point.y()};
    // The close box is tested before the tab, so a point on both counts as closing. Tabs that are
    // not closable never report closing.
    for (const ui::TabRect& tab : tabRects_) {
        if (tab.closable && !tab.close.Empty() && ui::PtInRect(tab.close, at)) {
            tabId = tab.id;
            closing = true;
            return true;
        }
        if (ui::PtInRect(tab.tab, at)) {
            tabId = tab.id;
            closing = false;
            return true;
        }
    }
    return false;
}

// The actions hold a QPointer to the view, so choosing one after the view is gone does nothing.
// The menu has no parent and is owned by the caller. Titles come from DistinctTabTitles over every
// tab, falling back to a tab's own title when the map lacks it.
std::unique_ptr<QMenu> VelmorRootView::OverflowMenu() {
    auto menu = std::make_unique<QMenu>();
    QPointer<VelmorRootView> self(this);
    auto toOwner = [self](uint64_t id, bool close) {
        if (self && self->owner_ != nullptr) {
            self->owner_->DashboardTab(id, close);
        }
    };
    const std::map<uint64_t, std::string> titles = ui::DistinctTabTitles(TabInfos());
    const auto titleOf = [&titles](const ui::TabInfo& tab) {
        const auto found = titles.find(tab.id);
        const std::string& title = found != titles.end() ? found->second : tab.title;
        return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    };
    for (const ui::TabInfo& tab : overflowTabs_) {
        menu->addAction(MenuText(titleOf(tab)), [toOwner, id = tab.id] { toOwner(id, false); });
    }
    menu->addSeparator();
    // Only closable overflow tabs get a Close entry after the separator, so the part after it may
    // be empty.
    for (const ui::TabInfo& tab : overflowTabs_) {
        if (tab.closable) {
            menu->addAction(MenuText(QStringLiteral("Close %1").arg(titleOf(tab))),
                            [toOwner, id = tab.id] { toOwner(id, true); });
        }
    }
    return menu;
}

void VelmorRootView::mouseMoveEvent(QMouseEvent* event) {
    // While a background drag follows the pointer, hover state is left as it was.
    if (backgroundDrag_.Follow(*this, *event)) {
        return;
    }
    const int hot = TargetAt(event->position());
    uint64_t tab = ui::kNoTab;
    bool closing = false;
    if (!TabHitAt(event->position(), tab, closing)) {
        tab = ui::kNoTab;
    }
    // Repaints only when the hot control or hovered tab actually changed, not on every move.
    if (hot != hot_ || tab != hotTabId_) {
        hot_ = hot;
        hotTabId_ = tab;
        update();
    }
}

void VelmorRootView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (hot_ != 0) {
        hot_ = 0;
        update();
    }
}

// Only the left button acts. Tabs are tested before drawn controls.
void VelmorRootView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    uint64_t tab = 0;
    bool closing = false;
    if (TabHitAt(event->position(), tab, closing)) {
        if (tab == ui::kOverflowTab) {
            // The stop's left edge is the click's x, so the overflow menu opens under the pointer.
            ActivateStop(
                {kStopTab, ui::Rect{event->position().x(), 0, event->position().x(), 0}, tab});
        } else if (owner_ != nullptr) {
            owner_->DashboardTab(tab, closing);
        }
        return;
    }
    const int id = TargetAt(event->position());
    // A click on empty space drops the drawn focus, takes keyboard focus onto the view and may
    // start dragging the window by its background.
    if (id == kHitNone) {
        focusedControl_ = 0;
        setFocus(Qt::MouseFocusReason);
        backgroundDrag_.Follow(*this, *event);
        return;
    }
    Activate(id);
}

void VelmorRootView::AskToShowSecrets() {
    const QString guests = meeting_ != nullptr ? GuestNames(*meeting_) : QString();
    const QString readers = guests.isEmpty()
                                ? QStringLiteral(
                                      "Nobody has joined the meeting yet, but whoever joins "
                                      "in the next 10 seconds will read the access code")
                                : QStringLiteral(
                                      "%1, and whoever joins meanwhile, will read the access "
                                      "code for 10 seconds")
                                      .arg(guests);
    // One plain text: guests chose their names, which are shown as written, never as
    // markup.
    auto* question = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Velmor Remote"),
        (guests.isEmpty() ? QStringLiteral("Show the access code to the meeting?")
                          : QStringLiteral("Show the access code to %1?").arg(guests)) +
            QStringLiteral("\n\nYou are presenting this screen. %1 (and whether an unattended "
                           "password is set), and anyone who has the code can open a session "
                           "with full control of this computer. To give it to one guest, use "
                           "Copy: it goes to your clipboard alone.")
                .arg(readers),
        QMessageBox::NoButton, this);
    question->setTextFormat(Qt::PlainText);
    // The Show button has the destructive role and Cancel is the default, so pressing Enter
    // cancels. The text states 10 seconds, the value of kSecretsShownFor, so the two must change
    // together.
    QPushButton* show =
        question->addButton(QStringLiteral("Show to the meeting"), QMessageBox::DestructiveRole);
    question->setDefaultButton(question->addButton(QMessageBox::Cancel));
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::buttonClicked, this, [this, show](QAbstractButton* clicked) {
        if (clicked == show) {
            ShowSecretsForAWhile();
        }
    });
    // open() is window-modal and returns at once; the reply arrives through buttonClicked, and the
    // box deletes itself on close.
    question->open();
}

void VelmorRootView::ShowSecretsForAWhile() {
    // A second confirmation restarts the window from now. The steady clock is not moved by changes
    // to the wall clock.
    secretsShownUntil_ = std::chrono::steady_clock::now() + kSecretsShownFor;
    // Masked again when the time is up, whether or not anything else redraws.
    QTimer::singleShot(kSecretsShownFor + std::chrono::milliseconds(50), this,
                       [this] { update(); });
    update();
}

void VelmorRootView::mouseReleaseEvent(QMouseEvent* event) {
    // Forwarded so that a background drag in progress ends.
    backgroundDrag_.Follow(*this, *event);
}

void VelmorRootView::Activate(int id) {
    // No return here: after the checks are reread, the id still goes on to the owner.
    if (id == kHitRefreshStatus) {
        RefreshPermissionChecks();
    }
    // Handled in the view, so Show works even without an owner and never reaches it.
    if (id == kHitShowCode) {
        AskToShowSecrets();
        return;
    }
    if (owner_ == nullptr) {
        return;
    }
    if (id >= kMenuRowBase) {
        owner_->DashboardSelectPane(id - kMenuRowBase);
    } else if (IsEndHostedSession(id)) {
        // The row indexes hostedShown_, the list the card last painted, so the viewer ended is the
        // one the user saw. A row beyond that list is ignored.
        const auto row = static_cast<size_t>(id - kHitEndHostedSession);
        if (row < hostedShown_.size()) {
            owner_->DashboardEndHostedSession(hostedShown_[row].id);
        }
    } else if (id > 0) {
        owner_->DashboardActivate(id);
    }
}

void VelmorRootView::ActivateStop(const FocusStop& stop) {
    if (stop.id != kStopTab) {
        Activate(stop.id);
        return;
    }
    if (stop.tabId == ui::kOverflowTab) {
        const QPoint below = mapToGlobal(QPoint(static_cast<int>(stop.rect.left), 42));
        // exec runs a nested event loop and returns once the menu closes; a chosen action reaches
        // the owner through OverflowMenu's actions.
        if (std::unique_ptr<QMenu> menu = OverflowMenu()) {
            menu->exec(below);
        }
        return;
    }
    if (owner_ != nullptr) {
        owner_->DashboardTab(stop.tabId, false);
    }
}

bool VelmorRootView::ScrollHostedCard(QPointF at, int rows) {
    const ui::HostedCardLayout card =
        ui::ComputeHostedCard(ComputedLayout(), hostedShown_.size(), hostedFirstRow_);
    if (card.rows.empty() || !ui::PtInRect(card.card, {at.x(), at.y()})) {
        return false;
    }
    // Computed as a signed long so that scrolling up past the top clamps to 0: first row 1 with
    // rows -3 gives -2, stored as 0. The upper bound is kept when the card is laid out.
    const auto first = static_cast<long>(card.firstRow) + rows;
    hostedFirstRow_ = static_cast<size_t>(std::max(first, 0L));
    update();
    return true;
}

void VelmorRootView::wheelEvent(QWheelEvent* event) {
    // On a session tab the wheel belongs to the widgets there.
    if (model_.activeTabId != 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // A pixel delta is used as it is; otherwise 120 angle units make one notch of kWheelStep, 40
    // px.
    const double delta = !event->pixelDelta().isNull()
                             ? event->pixelDelta().y()
                             : event->angleDelta().y() / 120.0 * kWheelStep;
    // A row a notch; at least one for the small steps of a touchpad.
    const int rows = std::max(static_cast<int>(std::abs(delta) / kWheelStep), 1);
    // A positive delta (wheel up) moves the card's list up, toward its first rows.
    if (delta != 0 && ScrollHostedCard(event->position(), delta > 0 ? -rows : rows)) {
        event->accept();
        return;
    }
    if (!ScrollingPane(model_.pane)) {
        QWidget::wheelEvent(event);
        return;
    }
    // Wheel up lowers the offset; ScrollPageTo keeps it within the page.
    ScrollPageTo(settingsScrollY_ - delta);
    event->accept();
}

// Stops backed by a native child; nullptr marks a drawn control, whose focus lives in
// focusedControl_.
QWidget* VelmorRootView::WidgetForStop(int id) const {
    switch (id) {
        case kStopDialField:
            return dialField_;
        case kStopNameField:
            return nameField_;
        case kStopOrgField:
            return orgField_;
        case kStopMeetingCodeField:
            return meetingCodeField_;
        case kStopChatField:
            return chatField_;
        case kStopRecentList:
            return recentList_;
        case kStopHistoryList:
            return historyList_;
        case kStopDevicesList:
            return devicesList_;
        case kStopActivityText:
            return activityText_;
        default:
            return nullptr;
    }
}

// Scrolls the page so that a control reached from the keyboard is not under the band
// or below the view.
void VelmorRootView::EnsureVisible(int id) {
    if (IsEndHostedSession(id)) {
        // A viewer reached from the keyboard is brought into the card's list.
        const auto row = static_cast<size_t>(id - kHitEndHostedSession);
        const ui::HostedCardLayout card =
            ui::ComputeHostedCard(ComputedLayout(), hostedShown_.size(), hostedFirstRow_);
        if (row < card.firstRow) {
            hostedFirstRow_ = row;
        } else if (row >= card.firstRow + card.shownRows) {
            // With first row 2, 3 rows shown and row 6 focused, the first row becomes 6 + 1 - 3 =
            // 4, so rows 4 to 6 show.
            hostedFirstRow_ = row + 1 - card.shownRows;
        }
        return;
    }
    if (!ScrollingPane(model_.pane)) {
        return;
    }
    const ui::DashboardLayout d = ComputedLayout();
    for (const FocusStop& stop : FocusStops(d, CurrentFrame())) {
        // Only stops marked as scrolling move the page; fixed ones are always in view.
        if (stop.id != id || !stop.scrolls) {
            continue;
        }
        // The top limit is 8 px below the sub-tab band, and the bottom limit is 8 px above the
        // view's bottom edge.
        const double top = d.content.top + ui::kSubTabBandHeight + 8;
        if (stop.rect.top < top) {
            ScrollPageTo(settingsScrollY_ - (top - stop.rect.top));
        } else if (stop.rect.bottom > height() - 8) {
            ScrollPageTo(settingsScrollY_ + stop.rect.bottom - (height() - 8));
        }
        return;
    }
}

bool VelmorRootView::focusNextPrevChild(bool next) {
    const std::vector<FocusStop> stops = FocusStops(ComputedLayout(), CurrentFrame());
    // With no stops, Qt's own chain decides.
    if (stops.empty()) {
        return QWidget::focusNextPrevChild(next);
    }
    // Where the focus is now: a native child, or a drawn control of this view.
    int current = -1;
    QWidget* focus = QApplication::focusWidget();
    for (size_t i = 0; i < stops.size(); ++i) {
        const FocusStop& stop = stops[i];
        QWidget* widget = WidgetForStop(stop.id);
        // A native stop holds the focus when the focus widget is it or lies inside it. A drawn
        // stop holds it only while the view has focus and the id matches; for tabs the tab id must
        // match too.
        const bool here = widget != nullptr
                              ? focus != nullptr && (focus == widget || widget->isAncestorOf(focus))
                              : hasFocus() && stop.id == focusedControl_ &&
                                    (stop.id != kStopTab || stop.tabId == focusedTabId_);
        if (here) {
            current = static_cast<int>(i);
            break;
        }
    }
    const int count = static_cast<int>(stops.size());
    // Wraps both ways: with 5 stops, next from 4 gives 0, and previous from 0 gives (0 + 4) % 5 =
    // 4. With no current stop, next starts at the first stop and previous at the last.
    const int target =
        current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    const FocusStop& stop = stops[target];
    if (QWidget* widget = WidgetForStop(stop.id)) {
        // Clearing focusedControl_ stops a drawn focus ring from lingering beside the native
        // focus.
        focusedControl_ = 0;
        widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    } else {
        focusedControl_ = stop.id;
        focusedTabId_ = stop.tabId;
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        EnsureVisible(stop.id);
    }
    update();
    // Always true, so Qt does not move the focus again on its own.
    return true;
}

void VelmorRootView::keyPressEvent(QKeyEvent* event) {
    // The connect card is in front of the page: Escape is its button, Cancel while
    // dialling and Close after a failure, wherever on the page the keyboard focus was.
    if (event->key() == Qt::Key_Escape && model_.connectPhase != 0 &&
        model_.connectPhase != kCardPhaseConnected) {
        Activate(kHitConnectCardButton);
        return;
    }
    // Space, Return and Enter activate the focused drawn control; Delete and Backspace close a
    // focused tab.
    const bool activate = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                          event->key() == Qt::Key_Enter;
    const bool close = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (focusedControl_ == 0 || (!activate && !close)) {
        QWidget::keyPressEvent(event);
        return;
    }
    for (const FocusStop& stop : FocusStops(ComputedLayout(), CurrentFrame())) {
        const bool match =
            stop.id == focusedControl_ && (stop.id != kStopTab || stop.tabId == focusedTabId_);
        if (!match) {
            continue;
        }
        if (close) {
            // The plus and overflow tabs cannot be closed. Close keys on a drawn control that is
            // not a tab are consumed and do nothing.
            if (stop.id == kStopTab && owner_ != nullptr && stop.tabId != ui::kPlusTab &&
                stop.tabId != ui::kOverflowTab) {
                owner_->DashboardTab(stop.tabId, true);
            }
        } else {
            ActivateStop(stop);
        }
        // When the focused control is no longer among the stops, the loop ends and the key does
        // nothing.
        return;
    }
}

// On a session's tab the keyboard belongs to the picture. A click on the tab strip or
// the Session button, or Tab along the strip, brings the focus here on purpose (to
// close a tab from the keyboard, say); but when it comes back here as a menu, a window
// or a card that took it goes, it goes on to the picture, or typed keys would go
// nowhere.
void VelmorRootView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    switch (event->reason()) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            return;
        default:
            break;
    }
    QWidget* canvas = Canvas(model_.activeTabId);
    // Meeting tabs keep the focus here, and a hidden canvas is never given it.
    if (canvas != nullptr && canvas->isVisible() && !ActiveTabIsMeeting()) {
        canvas->setFocus(event->reason());
    }
}

void VelmorRootView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Repaints so that the drawn focus ring disappears once the view loses focus.
    update();
}

}  // namespace velmor::app
