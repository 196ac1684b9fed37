#include "protocol/session_sender.h"

namespace velmor {

SessionSender::SessionSender(std::mutex& sendMutex, SendAll send)
    : sendMutex_(sendMutex), send_(std::move(send)) {}

bool SessionSender::Send(std::span<const uint8_t> message) {
    std::lock_guard lock(sendMutex_);
    return send_(message);
}

bool SessionSender::SendHeaderThenPayload(std::span<const uint8_t> header,
                                          std::span<const uint8_t> payload) {
    std::lock_guard lock(sendMutex_);
    return send_(header) && send_(payload);
}

}  // namespace velmor
