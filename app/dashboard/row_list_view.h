#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/dashboard/dashboard_stores.h"

class QMenu;

namespace velmor::app {

class VelmorDashboardDelegate;

// A list of 54-point row cards on the dashboard: connection history (the recent list
// and the History pane) or saved devices. It keeps a copy of its rows taken at the last
// Reload, draws them, and reports what the user does with a row to its owner, always
// naming the row by its target. The selection is kept by target too, so it stays on the
// same device when a reload reorders the rows. Lives inside a QScrollArea.
class VelmorRowListView : public QWidget {
    Q_OBJECT

  public:
    enum Kind { kHistory = 0, kDevices = 1 };

    // `rowLimit` above 0 shows at most that many rows of the list `kind` reads from
    // `stores`.
    VelmorRowListView(Kind kind, int rowLimit, DashboardStores stores, QWidget* parent = nullptr);

    void SetOwner(VelmorDashboardDelegate* owner) { owner_ = owner; }

    // Takes a fresh copy of the rows, sizes the view to them and redraws.
    void Reload();

    Kind ListKind() const { return kind_; }
    int RowCount() const;
    // The target of a row: the saved device's ID, or the history entry's target; "" for
    // a row that does not exist.
    std::string TargetAtRow(int row) const;
    // The selected row's position in the current rows, or -1.
    int SelectedRow() const;
    const std::string& SelectedTarget() const { return selectedTarget_; }
    void SelectTarget(const std::string& target);

    // The context menu of a row (null below the last row). Its items act on the row's
    // target; the caller owns the menu.
    std::unique_ptr<QMenu> MenuForRow(int row);

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    int RowAt(double y) const;
    // Whether the row is a history row of a meeting.
    bool IsMeetingRow(int row) const;
    // Reports to the owner that the user wants the row's target reached: the meeting
    // again for a meeting's row, a dial of the target for any other.
    void ConnectRow(int row, const std::string& target);
    // Selects the row (or clears the selection for -1) and reports it to the owner.
    std::string ChooseRow(int row);
    void FitToParent();
    std::string AliasOf(const std::string& target);

    const Kind kind_;
    const int rowLimit_;
    VelmorDashboardDelegate* owner_ = nullptr;
    DashboardStores stores_;
    std::vector<ConnectionHistory::Entry> historyRows_;
    std::vector<AddressBook::Entry> deviceRows_;
    std::string selectedTarget_;
};

// A menu text showing `text` literally: Qt reads "&" as a mnemonic marker.
QString MenuText(const QString& text);

}  // namespace velmor::app
