#pragma once

#include <cstddef>
#include <cstdint>

#include "media/host_call.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"

namespace velmor::hostcall {

// What a member sent, shown on the host: the header's sender id is already the
// member's. Pictures are decoded into the call's model by its media decoder (a picture
// that cannot be decoded is not shown, and nothing is reported).
void HostCallVideoReceived(HostCall& call, const CameraHeader& header, const uint8_t* payload,
                           size_t length);
void HostCallShareReceived(HostCall& call, const CameraHeader& header, const uint8_t* payload,
                           size_t length);
// Appends the line to the call's model under the member's name, or "Participant <id>"
// when the member has left meanwhile.
void HostCallChatReceived(HostCall& call, const ChatHeader& header, const char* text,
                          size_t length);

}  // namespace velmor::hostcall
