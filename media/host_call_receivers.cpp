/*
 * Routes what a member sent into the hosted call: camera and share pictures go to the call's
 * decoder, which writes them into the call state, and chat text becomes a ChatMessage appended to
 * that state.
 */
#include "media/host_call_receivers.h"

#include <string>

#include "foundation/utf8_text.h"

namespace velmor::hostcall {

void HostCallVideoReceived(HostCall& call, const CameraHeader& header, const uint8_t* payload,
                           size_t length) {
    // Empty payloads are dropped before the decoder sees them.
    if (payload != nullptr && length > 0) {
        call.decoder.Decode(header, payload, length, call.state);
    }
}

void HostCallShareReceived(HostCall& call, const CameraHeader& header, const uint8_t* payload,
                           size_t length) {
    if (payload != nullptr && length > 0) {
        call.decoder.DecodeShare(header, payload, length, call.state);
    }
}

void HostCallChatReceived(HostCall& call, const ChatHeader& header, const char* text,
                          size_t length) {
    if (text == nullptr || length == 0) {
        return;
    }
    // An empty name from the registry, such as for sender 7 once it has left, becomes "Participant
    // 7".
    std::string name = call.registry.NameOf(header.senderId);
    if (name.empty()) {
        name = "Participant " + std::to_string(header.senderId);
    }
    call::ChatMessage message;
    message.senderId = header.senderId;
    // Both the name and the text are turned from UTF-8 into wide text, bounded by their given
    // lengths.
    message.senderName = Utf8ToWideBounded(name.data(), name.size());
    message.text = Utf8ToWideBounded(text, length);
    message.timeMs = header.sendTimeMs;
    call.state.AppendChat(std::move(message));
}

}  // namespace velmor::hostcall
