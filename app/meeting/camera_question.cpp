#include <QMessageBox>
#include <QPushButton>

#include "app/meeting/meeting_actions.h"
#include "app/meeting/member_camera_window.h"
#include "base/logger.h"
#include "foundation/utf8_text.h"

// The host user's answer when a meeting participant wants to show their camera.
namespace velmor::app {

void MeetingActions::AskCameraPermissionFor(uint16_t participantId) {
    // One question per participant: a repeated request waits for the open one's answer.
    if (const auto open = cameraQuestions_.find(participantId);
        open != cameraQuestions_.end() && open->second)
        return;
    const std::string name = calls_.hostCall.registry.NameOf(participantId);
    const QString who = !name.empty() && IsValidUtf8(name) ? QString::fromStdString(name)
                                                           : QStringLiteral("A remote user");

    auto* question = new QMessageBox(screen_.Widget());
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setIcon(QMessageBox::Information);
    question->setWindowModality(Qt::WindowModal);
    // The name comes from the participant: never read as markup.
    question->setTextFormat(Qt::PlainText);
    question->setText(QStringLiteral("%1 wants to show you their camera.").arg(who));
    // An X11 capture takes whatever the screen shows, so the window is not kept from it.
    question->setInformativeText(QStringLiteral(
        "If you allow this, their video appears in a small window on your screen. It is not "
        "recorded. Anyone who sees your screen, such as a viewer connected to it, sees that "
        "window too."));
    question->addButton(QStringLiteral("Don't allow"), QMessageBox::RejectRole);
    QPushButton* allow = question->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    cameraQuestions_[participantId] = question;

    auto self = std::weak_ptr<MeetingActions*>(self_);
    QObject::connect(
        question, &QMessageBox::finished, question,
        [self, question, allow, participantId, who, &registry = calls_.hostCall.registry] {
            const bool allowed = question->clickedButton() == allow;
            registry.SetCameraAllowed(participantId, allowed);
            common::Logger::GetCoreLogger()->info("[CALL] Camera request from {} {}.",
                                                  participantId, allowed ? "allowed" : "declined");
            const auto actions = self.lock();
            if (!actions)
                return;
            (*actions)->cameraQuestions_.erase(participantId);
            if (allowed)
                (*actions)->ShowMemberCamera(participantId, who);
        });
    question->open();
}

void MeetingActions::ShowMemberCamera(uint16_t participantId, const QString& name) {
    QPointer<MemberCameraWindow>& window = cameraWindows_[participantId];
    if (!window)
        window = new MemberCameraWindow(calls_.hostCall, participantId, name, screen_.Widget());
    window->show();
    window->raise();
}

}  // namespace velmor::app
