/*
 * Splits a clipboard payload into chunks of kClipboardChunkBytes and builds or reads the header of
 * each chunk. The header holds the payload type, a position flag, the index, the chunk length and
 * a payload hash that is carried unchanged. The sender calls EncodeClipboardChunk once for each
 * index from 0 to ClipboardChunkCount minus 1. Every header is worked out from the size of the
 * whole payload, so every call must pass the same payload, type and hash. The reader parses each
 * header and checks only the chunk length.
 */
#include "protocol/clipboard_chunk_message.h"

#include "base/formatting.h"
#include "foundation/wire_fields.h"

#include <algorithm>

namespace velmor {

namespace {

// The index travels in two bytes: a payload has at most 4096 chunks.
constexpr std::tuple kClipboardChunkFields{
    WireField{&ClipboardChunkHeader::payloadType, 4},
    WireField{&ClipboardChunkHeader::flag, 5},
    WireField<ClipboardChunkHeader, uint32_t, uint16_t>{&ClipboardChunkHeader::index, 6},
    WireField{&ClipboardChunkHeader::chunkLength, 8},
    WireField{&ClipboardChunkHeader::payloadHash, 12},
};
static_assert(FieldsFit(kClipboardChunkFields, kClipboardChunkHeaderSize));

}  // namespace

size_t ClipboardChunkCount(size_t payloadSize) {
    // This is division rounded up. A payload of exactly one chunk's size gives 1, one byte more
    // gives 2, and size 0 gives 0.
    return (payloadSize + kClipboardChunkBytes - 1) / kClipboardChunkBytes;
}

ClipboardChunkHeader ClipboardChunkAt(uint8_t payloadType, uint64_t payloadHash, size_t payloadSize,
                                      uint16_t index, bool catchUp) {
    // index must be below the chunk count, as EncodeClipboardChunk ensures, so that the offset
    // lies inside the payload.
    const size_t count = ClipboardChunkCount(payloadSize);
    const size_t offset = size_t{index} * kClipboardChunkBytes;
    ClipboardChunkHeader header;
    header.payloadType = payloadType;
    header.payloadHash = payloadHash;
    header.index = index;
    // Each chunk is a full chunk except the last, which gets the remainder; a payload of two and a
    // half chunks ends with a half-size chunk.
    header.chunkLength =
        static_cast<uint32_t>(std::min(kClipboardChunkBytes, payloadSize - offset));
    // A one-chunk payload gets the only-chunk flag instead of the last-chunk flag. With 3 chunks,
    // indices 0 and 1 get more-chunks and index 2 gets last-chunk.
    if (count == 1) {
        header.flag = kClipboardOnlyChunk;
    } else {
        header.flag = index + 1u == count ? kClipboardLastChunk : kClipboardMoreChunks;
    }
    if (catchUp) {
        // The catch-up bit is ORed onto the position flag, so both travel in the one flag byte.
        header.flag |= kClipboardCatchUp;
    }
    return header;
}

std::array<uint8_t, kClipboardChunkHeaderSize> EncodeClipboardChunkHeader(
    const ClipboardChunkHeader& header) {
    std::array<uint8_t, kClipboardChunkHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicClipboard);
    StoreFields(bytes, header, kClipboardChunkFields);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeClipboardChunk(uint8_t payloadType, uint64_t payloadHash,
                                                          std::span<const uint8_t> payload,
                                                          uint16_t index, bool catchUp) {
    // The limit depends on the payload type. An empty payload is refused, which keeps the chunk
    // count at least 1.
    if (auto fits = CheckAnnouncedLength("clipboard payload length", payload.size(), 1,
                                         MaxClipboardWireBytes(payloadType));
        !fits) {
        return common::Unexpected{fits.error()};
    }
    // Refusing an index past the last chunk keeps the subtraction in ClipboardChunkAt within the
    // payload.
    if (index >= ClipboardChunkCount(payload.size())) {
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            fmt::format("clipboard chunk {} is past the last of {}", index,
                                        ClipboardChunkCount(payload.size())));
    }
    const auto header = ClipboardChunkAt(payloadType, payloadHash, payload.size(), index, catchUp);
    // The slice starts at index × kClipboardChunkBytes and takes the length already worked out in
    // the header.
    return JoinHeaderAndPayload(
        EncodeClipboardChunkHeader(header),
        payload.subspan(size_t{index} * kClipboardChunkBytes, header.chunkLength));
}

common::Result<ClipboardChunkHeader> DecodeClipboardChunkHeader(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("clipboard chunk header", bytes, kClipboardChunkHeaderSize,
                                   kMagicClipboard);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    ClipboardChunkHeader header;
    // The index is read from its two wire bytes into the u32 field.
    LoadFields(bytes, header, kClipboardChunkFields);
    return header;
}

common::Result<void> CheckClipboardChunk(const ClipboardChunkHeader& header) {
    // Only the chunk length is checked, against kMaxClipboardPayloadBytes; the index, flag and
    // type pass as they were read.
    return CheckAnnouncedLength("clipboard chunk length", header.chunkLength, 1,
                                kMaxClipboardPayloadBytes);
}

common::Result<ClipboardChunkHeader> ParseClipboardChunkHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeClipboardChunkHeader(bytes), CheckClipboardChunk);
}

}  // namespace velmor
