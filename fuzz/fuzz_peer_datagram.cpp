#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "net/peer_datagrams.h"

// Any datagram arriving on the peer connection socket must parse without a crash, and a
// punch read from it must compose back to a datagram that reads the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto datagram = velmor::ParsePeerDatagram(std::span(data, size));
    if (const auto* video = std::get_if<velmor::VideoDatagram>(&datagram)) {
        velmor::VideoSequenceGaps gaps;
        gaps.Observe(*video);
        gaps.Observe(*video);
    }
    const auto* punch = std::get_if<velmor::PunchDatagram>(&datagram);
    if (!punch || !punch->answer || punch->sessionId.find(':') != std::string::npos) {
        return 0;
    }
    const std::string again = velmor::ComposePunchAck(punch->sessionId, punch->token);
    const auto reread = velmor::ParsePeerDatagram(
        std::span(reinterpret_cast<const uint8_t*>(again.data()), again.size()));
    const auto* back = std::get_if<velmor::PunchDatagram>(&reread);
    if (!back || back->sessionId != punch->sessionId || back->token != punch->token) {
        std::abort();
    }
    return 0;
}
