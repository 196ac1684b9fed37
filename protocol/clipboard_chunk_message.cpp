#include "protocol/clipboard_chunk_message.h"

#include <algorithm>

#include <fmt/format.h>

namespace velmor {

size_t ClipboardChunkCount(size_t payloadSize) {
    return (payloadSize + kClipboardChunkBytes - 1) / kClipboardChunkBytes;
}

ClipboardChunkHeader ClipboardChunkAt(uint8_t payloadType, uint64_t payloadHash, size_t payloadSize,
                                      uint16_t index) {
    const size_t count = ClipboardChunkCount(payloadSize);
    const size_t offset = size_t{index} * kClipboardChunkBytes;
    ClipboardChunkHeader header;
    header.payloadType = payloadType;
    header.payloadHash = payloadHash;
    header.index = index;
    header.chunkLength =
        static_cast<uint32_t>(std::min(kClipboardChunkBytes, payloadSize - offset));
    if (count == 1) {
        header.flag = kClipboardOnlyChunk;
    } else {
        header.flag = index + 1u == count ? kClipboardLastChunk : kClipboardMoreChunks;
    }
    return header;
}

std::array<uint8_t, kClipboardChunkHeaderSize> EncodeClipboardChunkHeader(
    const ClipboardChunkHeader& header) {
    std::array<uint8_t, kClipboardChunkHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicClipboard);
    bytes[4] = header.payloadType;
    bytes[5] = header.flag;
    StoreU16(bytes, 6, static_cast<uint16_t>(header.index));
    StoreU32(bytes, 8, header.chunkLength);
    StoreU64(bytes, 12, header.payloadHash);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeClipboardChunk(uint8_t payloadType, uint64_t payloadHash,
                                                          std::span<const uint8_t> payload,
                                                          uint16_t index) {
    if (auto fits = CheckAnnouncedLength("clipboard payload length", payload.size(), 1,
                                         kMaxClipboardPayloadBytes);
        !fits) {
        return common::Unexpected{fits.error()};
    }
    if (index >= ClipboardChunkCount(payload.size())) {
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            fmt::format("clipboard chunk {} is past the last of {}", index,
                                        ClipboardChunkCount(payload.size())));
    }
    const auto header = ClipboardChunkAt(payloadType, payloadHash, payload.size(), index);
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
    header.payloadType = bytes[4];
    header.flag = bytes[5];
    header.index = LoadU16(bytes, 6);
    header.chunkLength = LoadU32(bytes, 8);
    header.payloadHash = LoadU64(bytes, 12);
    return header;
}

common::Result<void> CheckClipboardChunk(const ClipboardChunkHeader& header) {
    return CheckAnnouncedLength("clipboard chunk length", header.chunkLength, 1,
                                kMaxClipboardPayloadBytes);
}

common::Result<ClipboardChunkHeader> ParseClipboardChunkHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeClipboardChunkHeader(bytes), CheckClipboardChunk);
}

}  // namespace velmor
