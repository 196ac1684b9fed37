/*
 * Wraps a SecureChannel's receive, send and deadline-bounded send as the function types the stream
 * reader and the session sender take; each lambda keeps only a reference to the channel.
 */
#include "protocol/session_channel_io.h"

namespace velmor {

ReadExactly ChannelReadExactly(SecureChannel& channel) {
    return [&channel](std::span<uint8_t> out) { return channel.RecvAll(out.data(), out.size()); };
}

SendAll ChannelSendAllOn(SecureChannel& channel) {
    return [&channel](std::span<const uint8_t> bytes) {
        return channel.SendAll(bytes.data(), bytes.size());
    };
}

SendAllBefore ChannelSendAllBeforeOn(SecureChannel& channel) {
    return [&channel](std::span<const uint8_t> bytes, int64_t deadlineNs) {
        return channel.SendAllBefore(bytes.data(), bytes.size(), deadlineNs);
    };
}

}  // namespace velmor
