#pragma once

#include <QMainWindow>

namespace velmor::app {

class VelmorRootView;

// The application's one window; its content is the dashboard's root view.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Appends one activity line to the dashboard's Activity pane.
    void AppendActivityLine(const QString& line);
    QString ActivityText() const;
    VelmorRootView* RootView() const { return rootView_; }

  private:
    VelmorRootView* rootView_;
};

}  // namespace velmor::app
