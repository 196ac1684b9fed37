/*
 * Builds the quit confirmation: SessionsAQuitEnds lists open viewing sessions and the viewers of
 * this machine, and Ask quits at once when that list is empty or otherwise shows a modal message
 * box naming them. open_ is a QPointer that clears when the box deletes itself on close, so the
 * next Ask builds a fresh one.
 */
#include "app/quit_question.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "app/dashboard/session_tab_title.h"
#include "base/logger.h"
#include "host/hosted_sessions.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {

QStringList SessionsAQuitEnds(const ViewerSessionRegistry& viewing,
                              const HostedSessions& viewedBy) {
    QStringList lines;
    for (const auto& session : viewing.Snapshot()) {
        // A session whose socket is closed is left out.
        if (session->SocketOpen())
            lines << QStringLiteral("Viewing %1")
                         .arg(QString::fromStdString(SessionTabTitle(*session)));
    }
    for (const std::string& who : viewedBy.EveryViewer())
        lines << QStringLiteral("Viewed by %1").arg(QString::fromStdString(who));
    return lines;
}

QuitQuestion::QuitQuestion(const ViewerSessionRegistry& viewing, const HostedSessions& viewedBy,
                           QWidget& window, std::function<void()> quit)
    : viewing_(viewing), viewedBy_(viewedBy), window_(window), quit_(std::move(quit)) {}

void QuitQuestion::Ask() {
    // A repeated Ask while the box is up brings it forward instead of stacking a second one.
    if (open_ != nullptr) {
        open_->raise();
        open_->activateWindow();
        return;
    }
    const QStringList sessions = SessionsAQuitEnds(viewing_, viewedBy_);
    if (sessions.isEmpty()) {
        quit_();
        return;
    }
    common::Logger::GetCoreLogger()->info("[UI] Quit asked with {} session(s) open; asking first.",
                                          sessions.size());
    auto* box = new QMessageBox(&window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Velmor Remote - quit"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Quitting Velmor Remote ends these sessions:"));
    box->setInformativeText(sessions.join(QLatin1Char('\n')));
    QPushButton* quitButton = box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    QPushButton* stay = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Return or Escape keeps the application
    // running.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    box->setWindowModality(Qt::ApplicationModal);
    // Runs on every close, but only a click on Quit calls quit_; it captures this, so the
    // QuitQuestion must outlive the box.
    QObject::connect(box, &QMessageBox::finished, box, [this, box, quitButton] {
        if (box->clickedButton() == quitButton) {
            common::Logger::GetCoreLogger()->info("[UI] Quitting with the open sessions.");
            quit_();
        }
    });
    open_ = box;
    box->open();
}

}  // namespace velmor::app
