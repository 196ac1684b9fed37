#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "protocol/call_magics.h"

namespace velmor {

inline constexpr size_t kAudioHeaderSize = 28;

// Head of the host's screen audio ("AUDO") and of a call voice ('MIC '); one Opus
// packet of payloadLength bytes follows.
struct AudioHeader {
    uint32_t magic = kMagicAudio;
    // 1 for the first packet after each capture start; gaps drive loss concealment.
    uint32_t sequence = 0;
    uint64_t captureTimeUs = 0;
    uint32_t payloadLength = 0;
    uint32_t sampleRate = 48000;
    uint8_t channels = 2;
    uint8_t frameDurationMs = 20;
    // Always 0 in "AUDO"; in 'MIC ' the speaking participant, stamped by the host.
    uint16_t senderId = 0;
};

// A call voice has the same layout as the screen audio.
using MicHeader = AudioHeader;

std::array<uint8_t, kAudioHeaderSize> EncodeAudioHeader(const AudioHeader& header);

// Header and Opus packet in one buffer (the call's 'MIC ' path); the length field is
// taken from the packet, which must be 1 to 8192 bytes. The host's "AUDO" push sends
// the header and the packet as two calls instead.
common::Result<std::vector<uint8_t>> EncodeAudioMessage(AudioHeader header,
                                                        std::span<const uint8_t> opusPacket);

// Reads the layout of the first 28 bytes; refuses a short buffer or a magic other than
// "AUDO" and 'MIC '.
common::Result<AudioHeader> DecodeAudioHeader(std::span<const uint8_t> bytes);

// The readers' limit: an Opus packet of 1 to 8192 bytes.
common::Result<void> CheckAudioPayload(const AudioHeader& header);

common::Result<AudioHeader> ParseAudioHeader(std::span<const uint8_t> bytes);

}  // namespace velmor
