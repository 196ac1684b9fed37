#include "protocol/audio_message.h"

namespace velmor {

std::array<uint8_t, kAudioHeaderSize> EncodeAudioHeader(const AudioHeader& header) {
    std::array<uint8_t, kAudioHeaderSize> bytes{};
    StoreU32(bytes, 0, header.magic);
    StoreU32(bytes, 4, header.sequence);
    StoreU64(bytes, 8, header.captureTimeUs);
    StoreU32(bytes, 16, header.payloadLength);
    StoreU32(bytes, 20, header.sampleRate);
    bytes[24] = header.channels;
    bytes[25] = header.frameDurationMs;
    StoreU16(bytes, 26, header.senderId);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeAudioMessage(AudioHeader header,
                                                        std::span<const uint8_t> opusPacket) {
    if (auto fits =
            CheckAnnouncedLength("Opus packet length", opusPacket.size(), 1, kMaxOpusPayloadBytes);
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.payloadLength = static_cast<uint32_t>(opusPacket.size());
    return JoinHeaderAndPayload(EncodeAudioHeader(header), opusPacket);
}

common::Result<AudioHeader> DecodeAudioHeader(std::span<const uint8_t> bytes) {
    const uint32_t magic = bytes.size() >= 4 ? LoadU32(bytes, 0) : 0;
    const uint32_t expected = magic == kMagicMic ? kMagicMic : kMagicAudio;
    if (auto ok = CheckHeaderBytes("audio header", bytes, kAudioHeaderSize, expected); !ok) {
        return common::Unexpected{ok.error()};
    }
    AudioHeader header;
    header.magic = magic;
    header.sequence = LoadU32(bytes, 4);
    header.captureTimeUs = LoadU64(bytes, 8);
    header.payloadLength = LoadU32(bytes, 16);
    header.sampleRate = LoadU32(bytes, 20);
    header.channels = bytes[24];
    header.frameDurationMs = bytes[25];
    header.senderId = LoadU16(bytes, 26);
    return header;
}

common::Result<void> CheckAudioPayload(const AudioHeader& header) {
    return CheckAnnouncedLength("audio payload length", header.payloadLength, 1,
                                kMaxOpusPayloadBytes);
}

common::Result<AudioHeader> ParseAudioHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeAudioHeader(bytes), CheckAudioPayload);
}

}  // namespace velmor
