#pragma once

#include <functional>

#include <QMainWindow>

#include "app/dashboard/dashboard_stores.h"

namespace velmor {
class ViewerSessionRegistry;
}

namespace velmor::app {

class VelmorRootView;

// The application's one window; its content is the dashboard's root view.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // The dashboard's tabs are the viewer sessions of `sessions`, its lists show `stores`.
    MainWindow(const ViewerSessionRegistry& sessions, DashboardStores stores,
               QWidget* parent = nullptr);

    // Appends one activity line to the dashboard's Activity pane.
    void AppendActivityLine(const QString& line);
    void AppendSecurityLine(const QString& line);
    QString ActivityText() const;
    VelmorRootView* RootView() const { return rootView_; }

    // What the engine reports, shown by the root view.
    void SetStatusLine(const QString& text);
    QString StatusLine() const;
    void SetRelayOnline(bool online);
    // A connected session needs no card; a failure keeps its card with the detail.
    void SetConnectPhase(int phase, const QString& detail);

    // Colours the activity text after a theme change.
    void ApplyTheme();

    // Runs instead of closing when the window is closed: by the user (through the
    // window manager) or by the application, which closes its windows as it quits. The
    // window stays as it is unless the handler hides it.
    void SetCloseHandler(std::function<void(bool byUser)> handler) {
        closeHandler_ = std::move(handler);
    }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    VelmorRootView* rootView_;
    std::function<void(bool byUser)> closeHandler_;
};

}  // namespace velmor::app
