/*
 * Implements the row list. Reload copies rows out of the address book or history store,
 * FitToParent sizes the widget to the parent's width and the rows' height, and paintEvent draws
 * each row with the row-drawing functions. The selection is held as a target string and turned
 * back into a row index on demand. Clicks, keys, double-clicks and menu actions resolve a row to
 * its target through TargetAtRow or ChooseRow, then report that target to the owner delegate.
 * Without an owner, these actions only change the selection.
 */
#include "app/dashboard/row_list_view.h"

#include <chrono>
#include <cmath>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include "app/dashboard/dashboard_delegate.h"
#include "app/dashboard/row_drawing.h"
#include "foundation/text.h"

namespace velmor::app {
namespace {

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

uint64_t NowSeconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// Doubling each ampersand makes Qt show one literal '&': "A&B" becomes "A&&B".
QString MenuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

VelmorRowListView::VelmorRowListView(Kind kind, int rowLimit, DashboardStores stores,
                                     QWidget* parent)
    : QWidget(parent), kind_(kind), rowLimit_(rowLimit), stores_(stores) {
    // Lets the list take focus by Tab or by click, which the focus ring and the key handling
    // depend on.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// The store is loaded before the snapshot so the copy reflects what is stored now; the selection,
// kept by target, survives a reorder.
void VelmorRowListView::Reload() {
    if (kind_ == kDevices) {
        stores_.book.Load();
        deviceRows_ = stores_.book.Snapshot();
    } else {
        stores_.history.Load();
        historyRows_ = stores_.history.Snapshot();
    }
    FitToParent();
    update();
}

bool VelmorRowListView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // Each new parent gets this view as an event filter, so the parent's resizes reach
        // eventFilter and refit the width.
        if (parentWidget() != nullptr) {
            parentWidget()->installEventFilter(this);
            FitToParent();
        }
    }
    return QWidget::event(event);
}

// The width follows the scroll area's viewport; the height stays that of the rows.
bool VelmorRowListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        FitToParent();
    }
    return QWidget::eventFilter(watched, event);
}

void VelmorRowListView::FitToParent() {
    const int width = parentWidget() != nullptr ? parentWidget()->width() : this->width();
    // The height is the row count times 54, at least 1; 3 rows give 162.
    resize(width, std::max(1, static_cast<int>(RowCount() * ui::kRowHeight)));
}

int VelmorRowListView::RowCount() const {
    const int stored =
        static_cast<int>(kind_ == kDevices ? deviceRows_.size() : historyRows_.size());
    // A limit of 0 or less means no limit; with a limit of 5 and 8 stored rows, 5 are shown.
    return rowLimit_ > 0 ? std::min(stored, rowLimit_) : stored;
}

std::string VelmorRowListView::TargetAtRow(int row) const {
    if (row < 0 || row >= RowCount()) {
        return {};
    }
    // History targets are wide strings; they are converted to UTF-8 so both kinds compare with
    // selectedTarget_ the same way.
    return kind_ == kDevices ? deviceRows_[row].deviceId : WideToUtf8(historyRows_[row].target);
}

// Linear scan for the first shown row with the selected target; -1 when nothing is selected or
// that target is not among the shown rows.
int VelmorRowListView::SelectedRow() const {
    if (selectedTarget_.empty()) {
        return -1;
    }
    for (int row = 0; row < RowCount(); ++row) {
        if (TargetAtRow(row) == selectedTarget_) {
            return row;
        }
    }
    return -1;
}

void VelmorRowListView::SelectTarget(const std::string& target) {
    selectedTarget_ = target;
    update();
}

std::string VelmorRowListView::AliasOf(const std::string& target) {
    return stores_.book.AliasFor(target);
}

int VelmorRowListView::RowAt(double y) const {
    if (y < 0) {
        return -1;
    }
    // Rows have a fixed 54 height: y = 110 gives floor(2.04) = 2; a position past the last row
    // gives -1.
    const int row = static_cast<int>(std::floor(y / ui::kRowHeight));
    return row < RowCount() ? row : -1;
}

bool VelmorRowListView::IsMeetingRow(int row) const {
    // Only history rows can be meeting rows; a device row never is.
    return kind_ == kHistory && row >= 0 && row < RowCount() &&
           historyRows_[row].purpose == ConnectionHistory::Purpose::Meeting;
}

void VelmorRowListView::ConnectRow(int row, const std::string& target) {
    // An empty target or a missing owner drops the request.
    if (target.empty() || owner_ == nullptr) {
        return;
    }
    if (IsMeetingRow(row)) {
        owner_->DashboardRejoinMeeting(target);
    } else {
        owner_->DashboardConnectToTarget(target, kind_);
    }
}

// Returns the target so callers act on exactly what was selected; an out-of-range row clears the
// selection and reports nothing.
std::string VelmorRowListView::ChooseRow(int row) {
    selectedTarget_ = TargetAtRow(row);
    update();
    if (!selectedTarget_.empty() && owner_ != nullptr) {
        owner_->DashboardSelectTarget(selectedTarget_);
    }
    return selectedTarget_;
}

void VelmorRowListView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect dirty = event->rect();
    const int selected = SelectedRow();
    const bool focused = hasFocus();
    const uint64_t now = NowSeconds();
    for (int i = 0; i < RowCount(); ++i) {
        const ui::Rect r{0, ui::kRowHeight * i, static_cast<double>(width()),
                         ui::kRowHeight * (i + 1)};
        // Skips rows outside the dirty rectangle; the +1 allows for QRect::bottom being one less
        // than top plus height.
        if (r.bottom < dirty.top() || r.top > dirty.bottom() + 1) {
            continue;
        }
        // With the focus and nothing selected the first row carries the ring.
        const bool ring = focused && (i == selected || (selected < 0 && i == 0));
        if (kind_ == kDevices) {
            const AddressBook::Entry& e = deviceRows_[i];
            // A ringed row is also drawn as selected, so the focused first row looks chosen before
            // anything is selected.
            ui::DrawDeviceRow(p, r, i == selected || ring, e.alias, e.deviceId, e.note,
                              ui::LastConnectedText(e.lastConnected, now), ring);
        } else {
            const ConnectionHistory::Entry& e = historyRows_[i];
            const std::string target = WideToUtf8(e.target);
            ui::DrawHistoryRow(p, r, i == selected || ring,
                               WideToUtf8(ConnectionHistory::LocalTimeText(e.when)), target,
                               AliasOf(target),
                               Utf8(WideToUtf8(ConnectionHistory::OutcomeLabel(e.outcome))),
                               Utf8(WideToUtf8(ConnectionHistory::EndingLabel(e.ending))),
                               Utf8(WideToUtf8(ConnectionHistory::PurposeLabel(e.purpose))),
                               ConnectionHistory::OutcomeColor(e.outcome), e.seconds, ring);
        }
    }
}

void VelmorRowListView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPointF at = event->position();
    // A press below the rows clears the selection whatever the button; a non-left press on a row
    // leaves it unchanged.
    const int row = RowAt(at.y());
    if (row < 0) {
        selectedTarget_.clear();
        update();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    selectedTarget_ = TargetAtRow(row);
    update();
    if (selectedTarget_.empty() || owner_ == nullptr) {
        return;
    }
    // A press inside the pencil's slack box asks for an alias edit instead of a plain selection
    // report.
    if (ui::PtInRect(ui::PencilHitRect(width(), row), {at.x(), at.y()})) {
        owner_->DashboardEditAliasForTarget(selectedTarget_);
    } else {
        owner_->DashboardSelectTarget(selectedTarget_);
    }
}

void VelmorRowListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().y());
    if (event->button() != Qt::LeftButton || row < 0) {
        return;
    }
    // Selects and reports the row first, then connects with the target ChooseRow returned.
    ConnectRow(row, ChooseRow(row));
}

std::unique_ptr<QMenu> VelmorRowListView::MenuForRow(int row) {
    const std::string target = ChooseRow(row);
    if (target.empty()) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>();
    // Menu actions may run after this view is gone, so they reach the owner through a QPointer and
    // do nothing once it is null.
    QPointer<VelmorRowListView> self(this);
    auto toOwner = [self](auto call) {
        if (self && self->owner_ != nullptr) {
            call(*self->owner_);
        }
    };
    // Decided once so that the first action's label and its behaviour agree for this row.
    const bool meeting = IsMeetingRow(row);
    menu->addAction(
        meeting ? QStringLiteral("Rejoin the meeting") : QStringLiteral("Conectează-te"),
        [toOwner, target, meeting, kind = kind_] {
            toOwner([&](VelmorDashboardDelegate& owner) {
                meeting ? owner.DashboardRejoinMeeting(target)
                        : owner.DashboardConnectToTarget(target, kind);
            });
        });
    menu->addSeparator();
    const std::string alias = AliasOf(target);
    // The rename label quotes the current alias only when it differs from the target.
    const QString rename = !alias.empty() && alias != target
                               ? QStringLiteral("Redenumește \"%1\"...").arg(Utf8(alias))
                               : QStringLiteral("Setează Nume / Alias...");
    menu->addAction(MenuText(rename), [toOwner, target] {
        toOwner([&](VelmorDashboardDelegate& owner) { owner.DashboardEditAliasForTarget(target); });
    });
    // Copying needs no owner, so this action captures only the target.
    menu->addAction(QStringLiteral("Copiază ID"),
                    [target] { QGuiApplication::clipboard()->setText(Utf8(target)); });
    if (kind_ == kDevices) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Șterge din agendă"), [toOwner, target] {
            toOwner([&](VelmorDashboardDelegate& owner) { owner.DashboardRemoveDevice(target); });
        });
    }
    return menu;
}

void VelmorRowListView::contextMenuEvent(QContextMenuEvent* event) {
    int row = RowAt(event->pos().y());
    QPoint at = event->globalPos();
    // A keyboard-opened menu belongs to the selected row and opens near its top-left corner; with
    // nothing selected the row is -1 and no menu opens.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        row = SelectedRow();
        at = mapToGlobal(QPoint(24, static_cast<int>(ui::kRowHeight * std::max(row, 0) + 40)));
    }
    if (std::unique_ptr<QMenu> menu = MenuForRow(row)) {
        menu->exec(at);
    }
}

void VelmorRowListView::keyPressEvent(QKeyEvent* event) {
    const int selected = SelectedRow();
    switch (event->key()) {
        case Qt::Key_Down:
            // Down from no selection picks row 0 and stops at the last row; with no rows,
            // RowCount()-1 is -1 and the selection is cleared.
            ChooseRow(std::min(selected + 1, RowCount() - 1));
            return;
        case Qt::Key_Up:
            // Up never passes row 0; from no selection it also picks row 0.
            ChooseRow(std::max(selected - 1, 0));
            return;
        case Qt::Key_Space:
            ChooseRow(std::max(selected, 0));
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter with nothing selected selects and connects the first row.
            ConnectRow(std::max(selected, 0), ChooseRow(std::max(selected, 0)));
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void VelmorRowListView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repaints so the focus ring appears or disappears at once.
    update();
}

void VelmorRowListView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace velmor::app
