#include "media/host_call_receivers.h"

#include <string>

#include "foundation/utf8_text.h"
#include "media/call_registry.h"
#include "media/call_state.h"
#include "media/host_media_decoder.h"

namespace velmor::hostcall {

void HostCallVideoReceived(const CameraHeader& header, const uint8_t* payload, size_t length) {
    if (payload != nullptr && length > 0) {
        HostMediaDecoder().Decode(header, payload, length, HostCallState());
    }
}

void HostCallShareReceived(const CameraHeader& header, const uint8_t* payload, size_t length) {
    if (payload != nullptr && length > 0) {
        HostMediaDecoder().DecodeShare(header, payload, length, HostCallState());
    }
}

void HostCallChatReceived(const ChatHeader& header, const char* text, size_t length) {
    if (text == nullptr || length == 0) {
        return;
    }
    std::string name = CallRegistry::Instance().NameOf(header.senderId);
    if (name.empty()) {
        name = "Participant " + std::to_string(header.senderId);
    }
    call::ChatMessage message;
    message.senderId = header.senderId;
    message.senderName = Utf8ToWideBounded(name.data(), name.size());
    message.text = Utf8ToWideBounded(text, length);
    message.timeMs = header.sendTimeMs;
    HostCallState().AppendChat(std::move(message));
}

}  // namespace velmor::hostcall
