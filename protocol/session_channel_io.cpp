#include "protocol/session_channel_io.h"

#include "foundation/crypto/secure_channel.h"

namespace velmor {

ReadExactly ChannelReadExactly(int socket) {
    return
        [socket](std::span<uint8_t> out) { return ChannelRecvAll(socket, out.data(), out.size()); };
}

SendAll ChannelSendAllOn(int socket) {
    return [socket](std::span<const uint8_t> bytes) {
        return ChannelSendAll(socket, bytes.data(), bytes.size());
    };
}

}  // namespace velmor
