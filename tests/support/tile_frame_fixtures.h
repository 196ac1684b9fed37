#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/tile_frame_writer.h"

namespace velmor::test {

// A whole message as the viewer receives it: the serialised header, then the wire payload.
inline std::vector<uint8_t> MessageOf(const FrameHeader& header, std::span<const uint8_t> wire) {
    const auto head = SerializeFrameHeader(header);
    std::vector<uint8_t> message(head.begin(), head.end());
    message.insert(message.end(), wire.begin(), wire.end());
    return message;
}

// Finishes the frame the way the host does and returns the message.
inline std::vector<uint8_t> WrittenMessage(FrameHeader& header, std::span<const uint8_t> raw) {
    std::vector<uint8_t> wire;
    const auto finished = FinishTileFrame(header, raw, wire);
    EXPECT_TRUE(finished) << finished.error().message;
    return MessageOf(header, wire);
}

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(generator());
    }
    return bytes;
}

}  // namespace velmor::test
