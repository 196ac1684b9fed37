/*
 * Builds the host side of a tile frame. Records go into a raw payload, each as a serialized head
 * followed by its data. FinishTileFrame then walks that payload as records, corrects the header's
 * record count if needed, and stores either an LZ4 block or the raw bytes in `wire` while filling
 * the header's sizes. Append every record first and call FinishTileFrame last, because it reads
 * the finished payload and rewrites header fields.
 */
#include "protocol/tile_frame_writer.h"

#include <lz4.h>

#include "base/formatting.h"
#include "base/logger.h"

namespace velmor {

using common::ErrorCode;
using common::Fail;

void AppendTileRecord(std::vector<uint8_t>& payload, TileRecordHeader head,
                      std::span<const uint8_t> data) {
    // The head's length is always taken from `data`, so whatever length the caller put in `head`
    // is overwritten and cannot disagree with the bytes that follow.
    head.length = static_cast<uint32_t>(data.size());
    const auto headBytes = SerializeTileRecordHeader(head);
    payload.insert(payload.end(), headBytes.begin(), headBytes.end());
    payload.insert(payload.end(), data.begin(), data.end());
}

void AppendValueRecord(std::vector<uint8_t>& payload, TileRecordHeader head, uint64_t value) {
    uint8_t bytes[8];
    // Little-endian order: byte i holds bits 8i to 8i+7, so the value 0x0102 is stored as 02 01 00
    // 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    AppendTileRecord(payload, head, bytes);
}

common::Result<uint32_t> CountTileRecords(std::span<const uint8_t> payload) {
    uint32_t count = 0;
    size_t offset = 0;
    while (offset < payload.size()) {
        // The check compares the bytes that remain, so `offset` plus a size is never computed and
        // cannot overflow. A tail shorter than a record head is an error, not ignored.
        if (payload.size() - offset < kTileRecordHeaderSize) {
            return Fail(ErrorCode::kInvalidArgument,
                        fmt::format("tile payload ends inside the head of record {} at offset {}",
                                    count, offset));
        }
        const TileRecordHeader head =
            ParseTileRecordHeader(payload.subspan(offset).first<kTileRecordHeaderSize>());
        offset += kTileRecordHeaderSize;
        // `length` can be up to 2^32-1 and is compared with what remains after the head. For
        // example, a length of 10 with 4 bytes left fails and reports 6 bytes past the end.
        if (head.length > payload.size() - offset) {
            return Fail(ErrorCode::kInvalidArgument,
                        fmt::format("tile record {} runs {} bytes past the end of the payload",
                                    count, head.length - (payload.size() - offset)));
        }
        offset += head.length;
        ++count;
    }
    return count;
}

common::Result<void> FinishTileFrame(FrameHeader& header, std::span<const uint8_t> rawPayload,
                                     std::vector<uint8_t>& wire) {
    if (rawPayload.size() > kMaxFramePayloadBytes) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("frame #{:05d}: payload of {} bytes exceeds the 64 MiB limit",
                                header.frameSequence, rawPayload.size()));
    }
    // Whole-image and pixelless keyframes skip the record walk; only other frames must parse as
    // records.
    const bool carriesRecords = !header.IsWholeImageKeyframe() && !header.IsPixellessKeyframe();
    if (carriesRecords) {
        const auto walked = CountTileRecords(rawPayload);
        if (!walked) {
            return Fail(ErrorCode::kInvalidArgument,
                        fmt::format("frame #{:05d} not sent: {}", header.frameSequence,
                                    walked.error().message));
        }
        // A walkable payload with a wrong count is not refused: the header is rewritten to the
        // count that was found.
        if (*walked != header.recordCount) {
            common::Logger::GetCoreLogger()->warn(
                "[ENCODE] frame #{:05d}: payload holds {} records, header counted {}; sending "
                "the walked count",
                header.frameSequence, *walked, header.recordCount);
            header.recordCount = *walked;
        }
    }

    const int rawSize = static_cast<int>(rawPayload.size());
    int compressedSize = 0;
    // An empty payload skips LZ4, so `compressedSize` stays 0 and the else branch copies zero
    // bytes. The int casts cannot overflow because of the 64 MiB check above.
    if (rawSize > 0) {
        wire.resize(static_cast<size_t>(LZ4_compressBound(rawSize)));
        compressedSize = LZ4_compress_default(reinterpret_cast<const char*>(rawPayload.data()),
                                              reinterpret_cast<char*>(wire.data()), rawSize,
                                              static_cast<int>(wire.size()));
    }
    // LZ4_compress_default returns 0 on failure. Output that is not strictly shorter also falls
    // back to the raw bytes, so `wireSize` never exceeds `rawSize`: 100 bytes compressing to 100
    // are sent raw.
    if (compressedSize >= 1 && compressedSize < rawSize) {
        wire.resize(static_cast<size_t>(compressedSize));
    } else {
        wire.assign(rawPayload.begin(), rawPayload.end());
    }
    header.rawSize = static_cast<uint32_t>(rawPayload.size());
    header.wireSize = static_cast<uint32_t>(wire.size());
    header.compression = 0;
    return {};
}

}  // namespace velmor
