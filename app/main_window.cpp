/*
 * A thin Qt main window whose whole content is the dashboard root view. Each setter writes into
 * the root view's model and then asks for either a repaint (update) or a new layout (Relayout);
 * the model alone draws nothing. Closing never closes the window itself but is handed to the
 * installed close handler.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QPlainTextEdit>

#include "app/dashboard/dashboard_state.h"
#include "app/dashboard/root_view.h"
#include "app/ui/palette.h"

namespace velmor::app {

MainWindow::MainWindow(const ViewerSessionRegistry& sessions, DashboardStores stores,
                       QWidget* parent)
    : QMainWindow(parent), rootView_(new VelmorRootView(sessions, stores, this)) {
    setWindowTitle(QStringLiteral("Velmor Remote"));
    setCentralWidget(rootView_);
    setMinimumSize(720, 520);
    resize(1080, 720);
}

void MainWindow::AppendActivityLine(const QString& line) {
    rootView_->AppendActivityLine(line);
}

void MainWindow::AppendSecurityLine(const QString& line) {
    rootView_->AppendSecurityLine(line);
}

QString MainWindow::ActivityText() const {
    return rootView_->ActivityText()->toPlainText();
}

void MainWindow::SetStatusLine(const QString& text) {
    // update() only schedules a repaint, which reads the model just changed.
    rootView_->Model().statusLine = text;
    rootView_->update();
}

QString MainWindow::StatusLine() const {
    return rootView_->Model().statusLine;
}

void MainWindow::SetRelayOnline(bool online) {
    rootView_->Model().online = online;
    rootView_->update();
}

void MainWindow::SetConnectPhase(int phase, const QString& detail) {
    DashboardModel& model = rootView_->Model();
    // The connected phase is stored as 0; every other phase, a failure included, keeps its number
    // together with its detail.
    model.connectPhase = phase == kCardPhaseConnected ? 0 : phase;
    model.connectDetail = detail;
    // A relayout, not just a repaint, since whether the card is shown can change.
    rootView_->Relayout();
}

void MainWindow::ApplyTheme() {
    for (QPlainTextEdit* text : {rootView_->ActivityText(), rootView_->SecurityText()}) {
        QPalette palette = text->palette();
        palette.setColor(QPalette::Text, ui::Col(ui::P()[4]));
        text->setPalette(palette);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Ignored before the handler runs, so this window never closes here; with no handler set, a
    // close does nothing at all.
    event->ignore();
    if (closeHandler_) {
        closeHandler_(event->spontaneous());
    }
}

}  // namespace velmor::app
