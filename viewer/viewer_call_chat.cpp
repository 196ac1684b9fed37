#include "viewer/viewer_call_chat.h"

#include <chrono>

namespace velmor {

std::wstring ParticipantName(const call::CallState& state, uint16_t id) {
    for (auto& participant : state.Participants()) {
        if (participant.id == id)
            return std::move(participant.name);
    }
    return {};
}

void EchoChat(call::CallState& state, uint16_t senderId, const std::wstring& text) {
    call::ChatMessage message;
    message.senderId = senderId;
    message.senderName = ParticipantName(state, senderId);
    message.text = text;
    message.timeMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    state.AppendChat(std::move(message));
}

}  // namespace velmor
