#pragma once

#include <cstdint>
#include <vector>

namespace velmor::hostaudio {

// One Opus packet as the host's broadcasters queue it for their subscribers.
struct EncodedAudioFrame {
    // 1 for the first packet after each capture start.
    uint32_t sequence = 0;
    // Microseconds: when system audio was recorded; 0 for the microphone.
    uint64_t captureTimeUs = 0;
    uint32_t sampleRate = 48000;
    uint8_t channels = 2;
    uint8_t frameDurationMs = 20;
    std::vector<uint8_t> payload;
};

}  // namespace velmor::hostaudio
