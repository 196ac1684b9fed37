/*
 * Looks up a participant's name in the call roster and appends a chat line this machine sent to
 * the call state, under that name.
 */
#include "viewer/viewer_call_chat.h"

namespace velmor {

std::wstring ParticipantName(const call::CallState& state, uint16_t id) {
    for (auto& participant : state.Participants()) {
        if (participant.id == id)
            return std::move(participant.name);
    }
    // With no participant of that id the name is empty, and EchoChat stores the message under that
    // empty name.
    return {};
}

void EchoChat(call::CallState& state, uint16_t senderId, const std::wstring& text, uint64_t timeMs,
              bool pending) {
    call::ChatMessage message;
    message.senderId = senderId;
    message.senderName = ParticipantName(state, senderId);
    message.text = text;
    message.timeMs = timeMs;
    message.pending = pending;
    state.AppendChat(std::move(message));
}

}  // namespace velmor
