/*
 * Sends the text of the meeting chat field, either to every guest of the meeting this machine
 * hosts or over the active tab's meeting session.
 */
#include <QLineEdit>

#include "app/meeting/meeting_actions.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {

void MeetingActions::OnSendChat() {
    QLineEdit* field = screen_.ChatField();
    if (field == nullptr || field->text().isEmpty())
        return;
    const std::wstring text = field->text().toStdWString();
    // A line the chat cannot carry stays in the field with a word why, so it is not lost.
    if (ChatUtf8(text).empty()) {
        screen_.SetStatusLine(
            QStringLiteral("Message not sent - a chat line holds at most 2,048 bytes."));
        return;
    }
    // When the send fails the text stays in the field, so the user can try again.
    if (!SendChatLine(text))
        return;
    field->clear();
    if (MeetingRoomView* room = screen_.MeetingRoom())
        room->update();
}

bool MeetingActions::SendChatLine(const std::wstring& text) {
    const uint64_t tab = screen_.ActiveTabId();
    // Tab 0 while hosting broadcasts through the call registry, whose sender always reports
    // success; any other tab needs a live session, and a missing one returns false.
    if (hostMeetingActive_ && tab == 0) {
        hostcall::CallRegistry& registry = calls_.hostCall.registry;
        return SendHostMeetingChat(activity_, calls_.hostCall.state, text,
                                   [&registry](const void* data, size_t size) {
                                       registry.SendToAll(static_cast<const uint8_t*>(data), size);
                                       return true;
                                   });
    }
    const auto session = sessions_.Find(tab);
    return session && SendMeetingChat(activity_, session.get(), text);
}

}  // namespace velmor::app
