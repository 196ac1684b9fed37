#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace velmor {

// The datagrams two peers exchange on their connection managers' UDP sockets while
// punching a path, and the video datagram a manager reads there.

// "PUNCH:" + session id + ":" + role letter ('V' viewer, 'H' host) + ":" + token.
std::string ComposePunch(const std::string& sessionId, char roleLetter, const std::string& token);
// "PUNCH_ACK:" + session id + ":" + token.
std::string ComposePunchAck(const std::string& sessionId, const std::string& token);

// A punch or a punch answer; the token is empty when the datagram carried none.
struct PunchDatagram {
    bool answer = false;
    std::string sessionId;
    std::string token;
};

// A "VLMU" version 1 datagram with a payload long enough to read.
struct VideoDatagram {
    uint64_t sequence = 0;
    // Non-zero exempts the datagram from the gap check.
    uint8_t flag = 0;
};

struct UnknownDatagram {};

using PeerDatagram = std::variant<PunchDatagram, VideoDatagram, UnknownDatagram>;

PeerDatagram ParsePeerDatagram(std::span<const uint8_t> bytes);

// Remembers the last video sequence and says when a datagram skipped some.
class VideoSequenceGaps {
  public:
    struct Gap {
        uint64_t expected;
        uint64_t received;
    };
    // The gap this datagram reveals, if any. Every datagram becomes the last one seen,
    // also one whose sequence went backwards.
    std::optional<Gap> Observe(const VideoDatagram& datagram);

  private:
    uint64_t lastSequence_ = 0;
};

}  // namespace velmor
