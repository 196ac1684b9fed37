/*
 * Puts the window's root view behind two interfaces: the tab host used by the viewer tabs and the
 * surface used by the dashboard actions. Most methods forward straight to the root view or write
 * one field of its model. Setters change the model only; callers must call Redraw or Relayout for
 * the change to appear.
 */
#include "app/actions/root_view_adapter.h"

#include <QLineEdit>

#include "app/dashboard/root_view.h"
#include "app/dashboard/row_list_view.h"
#include "app/session/remote_desktop_canvas_view.h"

namespace velmor::app {

QWidget* RootViewAdapter::CanvasParent() {
    return &root_;
}

void RootViewAdapter::InsertCanvas(uint64_t sessionId, RemoteDesktopCanvasView* canvas) {
    root_.AttachCanvas(sessionId, canvas);
}

RemoteDesktopCanvasView* RootViewAdapter::CanvasFor(uint64_t sessionId) const {
    // qobject_cast gives null when the root view has no widget for this id or the widget is not a
    // canvas.
    return qobject_cast<RemoteDesktopCanvasView*>(root_.Canvas(sessionId));
}

void RootViewAdapter::RemoveCanvas(uint64_t sessionId) {
    root_.DetachCanvas(sessionId);
}

void RootViewAdapter::KeepEndedTab(uint64_t sessionId, const std::string& title) {
    root_.KeepEndedTab(sessionId, title);
}

bool RootViewAdapter::ForgetEndedTab(uint64_t sessionId) {
    return root_.ForgetEndedTab(sessionId);
}

uint64_t RootViewAdapter::ActiveTabId() const {
    return root_.Model().activeTabId;
}

void RootViewAdapter::SetActiveTabId(uint64_t sessionId) {
    // Id 0 stands for the dashboard. recentTabId is updated only for a real tab, so it keeps the
    // last session tab while the dashboard is shown.
    root_.Model().activeTabId = sessionId;
    if (sessionId != 0) {
        root_.Model().recentTabId = sessionId;
    }
}

bool RootViewAdapter::ActiveTabIsMeeting() const {
    return root_.ActiveTabIsMeeting();
}

// Relayout is the same call that ReloadLists makes; both rebuild the layout from the current
// model.
void RootViewAdapter::Relayout() {
    root_.Relayout();
}

void RootViewAdapter::FocusDashboard() {
    root_.setFocus(Qt::OtherFocusReason);
}

void RootViewAdapter::FocusDialField() {
    root_.DialField()->setFocus(Qt::OtherFocusReason);
}

// The window is shown, then raised, then given focus, so a hidden or covered window comes to the
// front.
void RootViewAdapter::RaiseWindow() {
    QWidget* window = root_.window();
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget* RootViewAdapter::Window() {
    return root_.window();
}

void RootViewAdapter::SetStatusLine(const QString& text) {
    // The text is held in the model and appears at the next redraw.
    root_.Model().statusLine = text;
}

int RootViewAdapter::ConnectPhase() const {
    return root_.Model().connectPhase;
}

void RootViewAdapter::SetConnectCard(int phase, const QString& target, const QString& detail) {
    DashboardModel& model = root_.Model();
    model.connectPhase = phase;
    model.connectTarget = target;
    model.connectDetail = detail;
}

void RootViewAdapter::SetCopiedIdRecently(bool copied) {
    root_.Model().copiedIdRecently = copied;
}

void RootViewAdapter::SetCopiedAccessCodeRecently(bool copied) {
    root_.Model().copiedAccessCodeRecently = copied;
}

void RootViewAdapter::SetUpdateLabel(const QString& label) {
    root_.Model().updateLabel = label;
}

QString RootViewAdapter::DialFieldText() const {
    return root_.DialField()->text();
}

void RootViewAdapter::SetDialFieldText(const QString& text) {
    root_.DialField()->setText(text);
}

void RootViewAdapter::SetIdentityFields(const QString& name, const QString& organisation) {
    root_.NameField()->setText(name);
    root_.OrgField()->setText(organisation);
}

std::string RootViewAdapter::SelectedDeviceTarget() const {
    return root_.DevicesList()->SelectedTarget();
}

void RootViewAdapter::ClearDeviceSelection() {
    root_.DevicesList()->SelectTarget(std::string());
}

void RootViewAdapter::ReloadLists() {
    root_.Relayout();
}

QPoint RootViewAdapter::ProfileMenuAnchor() const {
    const ui::Rect dropdown = root_.ComputedLayout().profileDropdown;
    // The anchor is 2 pixels below the dropdown's bottom-left corner, e.g. left 40 and bottom 100
    // give (40, 102) in root coordinates. The casts drop fractions. The point is then mapped into
    // the window's coordinates.
    const QPoint inRoot(static_cast<int>(dropdown.left), static_cast<int>(dropdown.bottom + 2));
    return root_.mapTo(root_.window(), inRoot);
}

void RootViewAdapter::Redraw() {
    root_.update();
}

}  // namespace velmor::app
