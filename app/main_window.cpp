#include "app/main_window.h"

#include <QPlainTextEdit>

#include "app/dashboard/root_view.h"

namespace velmor::app {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), rootView_(new VelmorRootView(this)) {
    setWindowTitle(QStringLiteral("Velmor Remote"));
    setCentralWidget(rootView_);
    setMinimumSize(720, 520);
    resize(1080, 720);
}

void MainWindow::AppendActivityLine(const QString& line) {
    rootView_->AppendActivityLine(line);
}

QString MainWindow::ActivityText() const {
    return rootView_->ActivityText()->toPlainText();
}

}  // namespace velmor::app
