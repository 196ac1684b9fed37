#pragma once

#include <QMainWindow>

class QPlainTextEdit;

namespace velmor::app {

// The application's one window. For now its only content is the activity log.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Appends one activity line and keeps the newest line in view.
    void AppendActivityLine(const QString& line);
    QString ActivityText() const;

  private:
    QPlainTextEdit* activityLog_;
};

}  // namespace velmor::app
