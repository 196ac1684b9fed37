#include "app/main_window.h"

#include <QPlainTextEdit>
#include <QScrollBar>

namespace velmor::app {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), activityLog_(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("Velmor Remote"));
    activityLog_->setReadOnly(true);
    activityLog_->setObjectName(QStringLiteral("activityLog"));
    setCentralWidget(activityLog_);
    resize(900, 600);
}

void MainWindow::AppendActivityLine(const QString& line) {
    activityLog_->appendPlainText(line);
    activityLog_->verticalScrollBar()->setValue(activityLog_->verticalScrollBar()->maximum());
}

QString MainWindow::ActivityText() const {
    return activityLog_->toPlainText();
}

}  // namespace velmor::app
