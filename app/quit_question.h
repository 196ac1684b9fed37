#pragma once

#include <QPointer>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

namespace velmor {
class HostedSessions;
class ViewerSessionRegistry;
}  // namespace velmor

namespace velmor::app {

// What a quit would end, one line each: every host this machine views, by its tab's
// title, then every viewer of this machine, by the name they gave and their address.
QStringList SessionsAQuitEnds(const ViewerSessionRegistry& viewing, const HostedSessions& viewedBy);

// Quitting while sessions are open asks first and names them; without sessions it
// quits at once. Main thread only.
class QuitQuestion {
  public:
    // `quit` ends the application; the question shows over `window`.
    QuitQuestion(const ViewerSessionRegistry& viewing, const HostedSessions& viewedBy,
                 QWidget& window, std::function<void()> quit);

    // Asks (or brings the open question to the front) when sessions are open.
    void Ask();

  private:
    const ViewerSessionRegistry& viewing_;
    const HostedSessions& viewedBy_;
    QWidget& window_;
    std::function<void()> quit_;
    QPointer<QMessageBox> open_;
};

}  // namespace velmor::app
