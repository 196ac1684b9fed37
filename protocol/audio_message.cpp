/*
 * Builds and reads the 28-byte head shared by screen audio and call voice, using one field table
 * so that writing and reading agree on every offset. The magic is a field in that table, so the
 * encoder writes whichever magic the header holds. EncodeAudioMessage sets the length from the
 * Opus packet itself. ParseAudioHeader first decodes the head and then checks the announced
 * length.
 */
#include "protocol/audio_message.h"

#include "foundation/wire_fields.h"

namespace velmor {

namespace {

// Each field with its byte offset: the eight-byte capture time spans 8 to 15, the two one-byte
// fields sit at 24 and 25, and senderId fills 26 and 27.
constexpr std::tuple kAudioHeaderFields{
    WireField{&AudioHeader::magic, 0},
    WireField{&AudioHeader::sequence, 4},
    WireField{&AudioHeader::captureTimeUs, 8},
    WireField{&AudioHeader::payloadLength, 16},
    WireField{&AudioHeader::sampleRate, 20},
    WireField{&AudioHeader::channels, 24},
    WireField{&AudioHeader::frameDurationMs, 25},
    WireField{&AudioHeader::senderId, 26},
};
static_assert(FieldsFit(kAudioHeaderFields, kAudioHeaderSize));

}  // namespace

std::array<uint8_t, kAudioHeaderSize> EncodeAudioHeader(const AudioHeader& header) {
    std::array<uint8_t, kAudioHeaderSize> bytes{};
    StoreFields(bytes, header, kAudioHeaderFields);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeAudioMessage(AudioHeader header,
                                                        std::span<const uint8_t> opusPacket) {
    // The check runs before the u32 cast below, so the length field cannot be cut short. An empty
    // packet is refused as well as one over 8192 bytes.
    if (auto fits =
            CheckAnnouncedLength("Opus packet length", opusPacket.size(), 1, kMaxOpusPayloadBytes);
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.payloadLength = static_cast<uint32_t>(opusPacket.size());
    return JoinHeaderAndPayload(EncodeAudioHeader(header), opusPacket);
}

common::Result<AudioHeader> DecodeAudioHeader(std::span<const uint8_t> bytes) {
    // A buffer under four bytes reads as magic 0 and is then checked against "AUDO", so
    // CheckHeaderBytes reports it as short. 'MIC ' is expected only when the buffer carries it.
    const uint32_t magic = bytes.size() >= 4 ? LoadU32(bytes, 0) : 0;
    const uint32_t expected = magic == kMagicMic ? kMagicMic : kMagicAudio;
    if (auto ok = CheckHeaderBytes("audio header", bytes, kAudioHeaderSize, expected); !ok) {
        return common::Unexpected{ok.error()};
    }
    AudioHeader header;
    LoadFields(bytes, header, kAudioHeaderFields);
    return header;
}

common::Result<void> CheckAudioPayload(const AudioHeader& header) {
    return CheckAnnouncedLength("audio payload length", header.payloadLength, 1,
                                kMaxOpusPayloadBytes);
}

// Decoding alone accepts any payloadLength; this adds the 1-to-8192 check.
common::Result<AudioHeader> ParseAudioHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeAudioHeader(bytes), CheckAudioPayload);
}

}  // namespace velmor
