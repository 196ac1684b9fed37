#pragma once

#include <cstdint>

#include "protocol/input_packet.h"

namespace velmor::test {

// A viewer's input packet with the fields the host reads.
inline InputPacket Packet(uint32_t message, uint64_t a = 0, uint64_t b = 0, uint32_t e = 0) {
    InputPacket packet;
    packet.msg = message;
    packet.value = a;
    packet.pointerOrValue = b;
    packet.flags = e;
    return packet;
}

inline InputPacket Control(InputControlCode code, uint64_t a = 0, uint64_t b = 0, uint32_t e = 0) {
    return Packet(static_cast<uint32_t>(code), a, b, e);
}

}  // namespace velmor::test
