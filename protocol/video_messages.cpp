/*
 * Encodes and decodes the fixed headers of the three video messages. Each header starts with a
 * 32-bit magic at offset 0, and its other fields sit at the byte offsets listed in a WireField
 * table. StoreFields and LoadFields walk the same table, so encoder and decoder share one layout.
 * The message encoders refuse oversized payloads, set the header's length field from the payload
 * actually given, and join header and payload. The decoders check the size and the magic before
 * loading any field.
 */
#include "protocol/video_messages.h"

#include "foundation/wire_fields.h"

#include <limits>

namespace velmor {

namespace {

// Constant fields of every configuration this host writes; readers ignore them.
constexpr uint16_t kConfigFrameRateField = 60;
// Written at offset 16 of every configuration header and never read back by
// DecodeVideoConfigHeader.
constexpr uint16_t kConfigOneField = 1;

// Offsets are byte positions in the 22-byte header. Bytes not covered by the table, such as byte 9
// after the one-byte codec and byte 21 after rangeFlag, stay zero because the encoder's array is
// value-initialized.
constexpr std::tuple kVideoConfigFields{
    WireField{&VideoConfigHeader::epoch, 4},
    WireField{&VideoConfigHeader::codec, 8},
    WireField{&VideoConfigHeader::width, 10},
    WireField{&VideoConfigHeader::height, 12},
    WireField{&VideoConfigHeader::parameterSetsLength, 18},
    WireField{&VideoConfigHeader::rangeFlag, 20},
};
// The table is checked against the header size at compile time, so a layout edit that outgrows the
// header stops the build.
static_assert(FieldsFit(kVideoConfigFields, kVideoConfigHeaderSize));
// The constants' place, between height and the parameter sets' length.
constexpr size_t kConfigFrameRateOffset = 14;
// The two constants fill bytes 14 to 17, between height (12 to 13) and parameterSetsLength (18 to
// 19). They are not in the field table, so decoding skips them.
constexpr size_t kConfigOneOffset = 16;

// Only bit 0 of the key-frame byte says key frame.
constexpr std::tuple kVideoFrameFields{
    WireField{&VideoFrameHeader::epoch, 4},
    WireField{&VideoFrameHeader::sequence, 8},
    WireField{&VideoFrameHeader::accessUnitLength, 12},
    WireField{&VideoFrameHeader::presentationTime100ns, 16},
    WireField{&VideoFrameHeader::keyFrame, 24, FlagByte::kBitZero},
    WireField{&VideoFrameHeader::generation, 28},
};
// The frame header has sequence at 8, length at 12, the 64-bit time at 16 to 23, the key-frame
// flag at 24 and generation at 28 to 31, ending exactly at 32.
static_assert(FieldsFit(kVideoFrameFields, kVideoFrameHeaderSize));

constexpr std::tuple kVideoFeedbackFields{
    WireField{&VideoFeedbackHeader::epoch, 4},
    WireField{&VideoFeedbackHeader::lastDecodedSequence, 8},
    WireField{&VideoFeedbackHeader::keyFrameRequested, 12},
};
static_assert(FieldsFit(kVideoFeedbackFields, kVideoFeedbackHeaderSize));

}  // namespace

std::array<uint8_t, kVideoConfigHeaderSize> EncodeVideoConfigHeader(
    const VideoConfigHeader& header) {
    // Zero-filled first, so every byte the magic, the table and the constants leave untouched goes
    // out as zero.
    std::array<uint8_t, kVideoConfigHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicVideoConfig);
    StoreFields(bytes, header, kVideoConfigFields);
    StoreU16(bytes, kConfigFrameRateOffset, kConfigFrameRateField);
    StoreU16(bytes, kConfigOneOffset, kConfigOneField);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeVideoConfigMessage(
    VideoConfigHeader header, std::span<const uint8_t> parameterSets) {
    // The range 0 to 65535 matches the 16-bit wire field, so the narrowing cast below cannot
    // truncate. For example, 70000 bytes are refused rather than announced as 4464.
    if (auto fits = CheckAnnouncedLength("parameter sets length", parameterSets.size(), 0,
                                         std::numeric_limits<uint16_t>::max());
        !fits) {
        return common::Unexpected{fits.error()};
    }
    // Any parameterSetsLength the caller set is replaced by the real size of `parameterSets`.
    header.parameterSetsLength = static_cast<uint16_t>(parameterSets.size());
    return JoinHeaderAndPayload(EncodeVideoConfigHeader(header), parameterSets);
}

common::Result<VideoConfigHeader> DecodeVideoConfigHeader(std::span<const uint8_t> bytes) {
    // Size and magic are checked before LoadFields, which reads fixed offsets up to the full
    // header size.
    if (auto ok = CheckHeaderBytes("video configuration header", bytes, kVideoConfigHeaderSize,
                                   kMagicVideoConfig);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    VideoConfigHeader header;
    LoadFields(bytes, header, kVideoConfigFields);
    return header;
}

std::array<uint8_t, kVideoFrameHeaderSize> EncodeVideoFrameHeader(const VideoFrameHeader& header) {
    std::array<uint8_t, kVideoFrameHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicVideoFrame);
    StoreFields(bytes, header, kVideoFrameFields);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeVideoFrameMessage(VideoFrameHeader header,
                                                             std::span<const uint8_t> accessUnit) {
    // kMaxVideoAccessUnitBytes is 64 << 20 = 67108864, which fits the 32-bit length field, so the
    // cast below keeps the exact size.
    if (auto fits = CheckAnnouncedLength("access unit length", accessUnit.size(), 0,
                                         kMaxVideoAccessUnitBytes);
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.accessUnitLength = static_cast<uint32_t>(accessUnit.size());
    return JoinHeaderAndPayload(EncodeVideoFrameHeader(header), accessUnit);
}

common::Result<VideoFrameHeader> DecodeVideoFrameHeader(std::span<const uint8_t> bytes) {
    if (auto ok =
            CheckHeaderBytes("video frame header", bytes, kVideoFrameHeaderSize, kMagicVideoFrame);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    VideoFrameHeader header;
    LoadFields(bytes, header, kVideoFrameFields);
    return header;
}

// Applied to lengths received from the peer. The lower bound 0 lets an empty access unit through.
common::Result<void> CheckVideoAccessUnit(const VideoFrameHeader& header) {
    return CheckAnnouncedLength("access unit length", header.accessUnitLength, 0,
                                kMaxVideoAccessUnitBytes);
}

common::Result<VideoFrameHeader> ParseVideoFrameHeader(std::span<const uint8_t> bytes) {
    // Decodes first, then applies CheckVideoAccessUnit through ParseWith, so a parsed header has
    // passed both the size and magic check and the 64 MiB limit.
    return ParseWith(DecodeVideoFrameHeader(bytes), CheckVideoAccessUnit);
}

std::array<uint8_t, kVideoFeedbackHeaderSize> EncodeVideoFeedback(
    const VideoFeedbackHeader& header) {
    std::array<uint8_t, kVideoFeedbackHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicVideoFeedback);
    StoreFields(bytes, header, kVideoFeedbackFields);
    return bytes;
}

// Same order as the other decoders: size and magic first, then the fixed offsets from
// kVideoFeedbackFields.
common::Result<VideoFeedbackHeader> DecodeVideoFeedback(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("video feedback", bytes, kVideoFeedbackHeaderSize,
                                   kMagicVideoFeedback);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    VideoFeedbackHeader header;
    LoadFields(bytes, header, kVideoFeedbackFields);
    return header;
}

}  // namespace velmor
