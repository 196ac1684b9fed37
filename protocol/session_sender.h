#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace velmor {

// Sends every byte given, or returns false (the encrypted channel's send in a session).
using SendAll = std::function<bool(std::span<const uint8_t>)>;

// Writes messages on one connection under that connection's send mutex. The channel's
// own lock covers a single call only, so a message sent as header then payload holds
// the mutex across both calls and nothing can come between them.
class SessionSender {
  public:
    SessionSender(std::mutex& sendMutex, SendAll send);

    // One whole message in one call.
    bool Send(std::span<const uint8_t> message);
    // "CURS" and "AUDO" from the push loops: header and payload as two calls. The
    // payload is not sent when the header failed.
    bool SendHeaderThenPayload(std::span<const uint8_t> header, std::span<const uint8_t> payload);

  private:
    std::mutex& sendMutex_;
    SendAll send_;
};

}  // namespace velmor
