/*
 * Turns the bytes of one UDP datagram from a peer into a punch, a punch answer, a video datagram
 * or an unknown one, and builds the two punch texts. VideoSequenceGaps then follows the video
 * sequence numbers and reports the ones a datagram skipped.
 */
#include "net/peer_datagrams.h"

#include <string_view>

#include "foundation/wire_bytes.h"

namespace velmor {
namespace {

constexpr std::string_view kPunchPrefix = "PUNCH:";
constexpr std::string_view kPunchAckPrefix = "PUNCH_ACK:";
constexpr uint32_t kVideoMagic = FourCharMagic("VLMU");
constexpr size_t kVideoHeaderBytes = 16;
constexpr size_t kVideoMinPayloadBytes = 34;
constexpr size_t kVideoFlagOffset = 14;

// Punch: the id is the first ':'-separated part after the prefix, the token the third.
PunchDatagram ReadPunch(std::string_view rest) {
    PunchDatagram punch;
    const auto firstColon = rest.find(':');
    // With no colon, substr(0, npos) takes the whole rest as the id and the token stays empty. For
    // "PUNCH:abc:V:tok" the rest is "abc:V:tok", giving id "abc" and token "tok". The role letter
    // between them is not read.
    punch.sessionId = rest.substr(0, firstColon);
    if (firstColon == std::string_view::npos) {
        return punch;
    }
    const auto secondColon = rest.find(':', firstColon + 1);
    if (secondColon == std::string_view::npos) {
        return punch;
    }
    const std::string_view token = rest.substr(secondColon + 1);
    // Anything after a further colon is dropped, so "abc:V:tok:x" gives token "tok".
    punch.token = token.substr(0, token.find(':'));
    return punch;
}

// Punch answer: the id up to the first ':', the token everything after it.
PunchDatagram ReadPunchAck(std::string_view rest) {
    PunchDatagram answer;
    answer.answer = true;
    const auto colon = rest.find(':');
    answer.sessionId = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
        // The token keeps any later colons, so "abc:t:u" gives id "abc" and token "t:u".
        answer.token = rest.substr(colon + 1);
    }
    return answer;
}

}  // namespace

std::string ComposePunch(const std::string& sessionId, char roleLetter, const std::string& token) {
    return std::string(kPunchPrefix) + sessionId + ":" + roleLetter + ":" + token;
}

std::string ComposePunchAck(const std::string& sessionId, const std::string& token) {
    return std::string(kPunchAckPrefix) + sessionId + ":" + token;
}

PeerDatagram ParsePeerDatagram(std::span<const uint8_t> bytes) {
    // A video datagram needs the magic at offset 0 and version byte 1 at offset 4 of its 16-byte
    // header. Anything else falls through to the text checks.
    if (bytes.size() >= kVideoHeaderBytes && LoadU32(bytes, 0) == kVideoMagic && bytes[4] == 1) {
        const auto payload = bytes.subspan(kVideoHeaderBytes);
        // A matching header with too short a payload is unknown and is not tried as text.
        if (payload.size() < kVideoMinPayloadBytes) {
            return UnknownDatagram{};
        }
        return VideoDatagram{LoadU64(payload, 0), payload[kVideoFlagOffset]};
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(kPunchAckPrefix)) {
        return ReadPunchAck(text.substr(kPunchAckPrefix.size()));
    }
    if (text.starts_with(kPunchPrefix)) {
        return ReadPunch(text.substr(kPunchPrefix.size()));
    }
    return UnknownDatagram{};
}

std::optional<VideoSequenceGaps::Gap> VideoSequenceGaps::Observe(const VideoDatagram& datagram) {
    std::optional<Gap> gap;
    // A lastSequence_ of 0 means nothing has been seen yet, so the first datagram never reports a
    // gap. A datagram with sequence 0 also makes the next one report none. With last 5 and an
    // unflagged sequence 9, the gap is {6, 9}.
    if (lastSequence_ != 0 && datagram.sequence > lastSequence_ + 1 && datagram.flag == 0) {
        gap = Gap{lastSequence_ + 1, datagram.sequence};
    }
    lastSequence_ = datagram.sequence;
    return gap;
}

}  // namespace velmor
