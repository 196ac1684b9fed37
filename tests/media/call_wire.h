#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "foundation/socket_io.h"
#include "foundation/wire_bytes.h"
#include "media/camera_broadcaster.h"
#include "protocol/call_roster_message.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"

namespace velmor::test {

// Call messages over a plain socket, for parties of a test call: the session's
// encrypted channel is not what these tests are about.
struct CallWireMessage {
    uint32_t magic = 0;
    std::vector<uint8_t> head;
    std::vector<uint8_t> payload;
};

// The next whole message; nothing at the end of the stream, on a read error or on a
// message that is not a well-formed roster, picture or chat line.
inline std::optional<CallWireMessage> ReadCallMessage(int socket) {
    CallWireMessage message;
    message.head.resize(4);
    if (!SocketRecvAll(socket, message.head)) {
        return std::nullopt;
    }
    message.magic = LoadU32(message.head, 0);
    size_t headSize = 0;
    if (message.magic == kMagicCallRoster) {
        headSize = kCallRosterHeaderSize;
    } else if (message.magic == kMagicCamera || message.magic == kMagicShare) {
        headSize = kCameraHeaderSize;
    } else if (message.magic == kMagicChat) {
        headSize = kChatHeaderSize;
    } else {
        return std::nullopt;
    }
    message.head.resize(headSize);
    if (!SocketRecvAll(socket, std::span(message.head).subspan(4))) {
        return std::nullopt;
    }
    uint64_t payloadSize = 0;
    if (message.magic == kMagicCallRoster) {
        const auto header = ParseCallRosterHeader(message.head);
        if (!header) {
            return std::nullopt;
        }
        payloadSize = uint64_t{header->count} * kCallRosterEntrySize;
    } else if (message.magic == kMagicChat) {
        const auto header = ParseChatHeader(message.head);
        if (!header) {
            return std::nullopt;
        }
        payloadSize = header->textLength;
    } else {
        const auto header = ParseCameraHeader(message.head);
        if (!header) {
            return std::nullopt;
        }
        payloadSize = header->payloadLength;
    }
    message.payload.resize(payloadSize);
    if (!SocketRecvAll(socket, message.payload)) {
        return std::nullopt;
    }
    return message;
}

// A broadcaster's frame as its sender writes it: 'CAM ' with sender id 0. Empty for a
// frame outside the message's size limit.
inline std::vector<uint8_t> CameraMessageOf(const camera::EncodedCameraFrame& frame) {
    CameraHeader header;
    header.sequence = frame.sequence;
    header.captureTimeUs = frame.captureTimeUs;
    header.width = frame.width;
    header.height = frame.height;
    auto bytes = EncodeCameraMessage(header, frame.bytes);
    return bytes ? std::move(*bytes) : std::vector<uint8_t>();
}

// One connection's writer: whole messages, one at a time.
class CallWireSender {
  public:
    explicit CallWireSender(int socket) : socket_(socket) {}
    bool Send(std::span<const uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        return SocketSendAll(socket_, bytes);
    }

  private:
    int socket_;
    std::mutex mutex_;
};

}  // namespace velmor::test
