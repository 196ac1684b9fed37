/*
 * Turns the bytes of one tile-frame message into a checked header and an expanded payload, and
 * walks that payload's tile records. ReadTileFrame chains ParseFrameHeader, CheckFrameLimits, an
 * exact length check, FramePayloadExpander::Expand and, for whole-image keyframes,
 * CheckWholeImageKeyframe; the payload span it returns points into the expander's buffer and lives
 * only until the next Expand. The expander keeps state across frames: one reused buffer and a zstd
 * context that a chunk with the reset bit must prime and that any zstd decode failure discards.
 * TileRecordWalker then takes records one at a time, marking rectangles outside the picture,
 * keeping the log line on truncation and following the current generation.
 */
#include "protocol/tile_frame_reader.h"

#include <lz4.h>
#include <zstd.h>

#include <cstring>

#include "base/formatting.h"

namespace velmor {

namespace {

using common::ErrorCode;
using common::Fail;

// 8 MiB: the largest window a peer may make the viewer hold for the zstd stream.
constexpr int kZstdWindowLogMax = 23;

// zstdStreamCreated is false here; the one failure that can follow creating a stream, kZstdFailed,
// has already dropped it.
PayloadExpansion Failure(PayloadOutcome outcome, std::string text) {
    return PayloadExpansion{outcome, false, std::move(text)};
}

// An empty name selects the longer tile-stream message in Next; only the three context modes get
// the short one.
std::string_view TruncatedContextName(TileMode mode) {
    switch (mode) {
        case TileMode::GenerationContext:
            return "generation context";
        case TileMode::BarrierContext:
            return "barrier context";
        case TileMode::OwnershipWatermark:
            return "ownership watermark";
        default:
            return {};
    }
}

// Edges are summed in 32 bits so 65535 + 65535 cannot wrap; with width 1920, x 1888 and w 32 ends
// at 1920 and passes, w 33 fails.
bool InsidePicture(const TileRecordHeader& head, const FrameHeader& header) {
    if (IsRectanglelessTileMode(head.mode)) {
        return true;
    }
    return head.w != 0 && head.h != 0 && uint32_t{head.x} + head.w <= header.width &&
           uint32_t{head.y} + head.h <= header.height;
}

}  // namespace

// kZstdNotPrimed only drops frames until a reset chunk arrives, so it asks for no resync; the
// trailing return covers byte values outside the enum.
std::string_view ResyncReasonOf(PayloadOutcome outcome) {
    switch (outcome) {
        case PayloadOutcome::kZstdUnavailable:
            return "zstd context unavailable";
        case PayloadOutcome::kZstdFailed:
            return "zstd stream desynchronised";
        case PayloadOutcome::kLz4Failed:
            return "LZ4 decode failure";
        case PayloadOutcome::kLz4WrongSize:
            return "short LZ4 frame output";
        case PayloadOutcome::kWireTooShort:
            return "truncated frame payload";
        case PayloadOutcome::kReady:
        case PayloadOutcome::kZstdNotPrimed:
            return {};
    }
    return {};
}

FramePayloadExpander::~FramePayloadExpander() {
    DropZstdStream();
}

// ZSTD_freeDCtx accepts a null context, so this works with no stream; clearing zstdPrimed_ makes
// the next zstd chunk need the reset bit.
void FramePayloadExpander::DropZstdStream() {
    ZSTD_freeDCtx(zstd_);
    zstd_ = nullptr;
    zstdPrimed_ = false;
}

PayloadExpansion FramePayloadExpander::Expand(const FrameHeader& header,
                                              std::span<const uint8_t> wire) {
    // Cleared first so that payload() is empty after every failure and after an empty wire
    // payload.
    size_ = 0;
    // An empty wire payload is kReady with payload() empty, whatever rawSize says; the buffer is
    // not touched.
    if (header.wireSize == 0) {
        return {};
    }
    if (wire.size() < header.wireSize) {
        return Failure(PayloadOutcome::kWireTooShort,
                       fmt::format("ClientDecodeSession: rejected frame #{:05d}: {} payload bytes "
                                   "for {} announced",
                                   header.frameSequence, wire.size(), header.wireSize));
    }
    // Bytes past wireSize are cut off so neither decoder sees them.
    wire = wire.first(header.wireSize);
    // Sized to rawSize before either path; the vector keeps its capacity across frames, bounded by
    // the 64 MiB limit when CheckFrameLimits ran first.
    buffer_.resize(header.rawSize);
    // The zstd flag wins over the size comparison below, so a zstd chunk may be as large as or
    // larger than its raw size.
    if (header.IsZstdChunk()) {
        return ExpandZstd(header, wire);
    }
    // A wire size not below the raw size means the bytes are stored as is; wire 100 and raw 100
    // copies 100 bytes, and raw 0 skips memcpy on a possibly empty buffer.
    if (header.wireSize >= header.rawSize) {
        if (header.rawSize > 0) {
            std::memcpy(buffer_.data(), wire.data(), header.rawSize);
        }
        size_ = header.rawSize;
        return {};
    }
    return ExpandLz4(header, wire);
}

PayloadExpansion FramePayloadExpander::ExpandZstd(const FrameHeader& header,
                                                  std::span<const uint8_t> wire) {
    PayloadExpansion result;
    // The context is created lazily on the first zstd chunk and kept across frames; the window
    // limit caps the memory a peer can make it use, and a failed setup leaves no half-made context
    // behind.
    if (zstd_ == nullptr) {
        zstd_ = ZSTD_createDCtx();
        if (zstd_ == nullptr ||
            ZSTD_isError(ZSTD_DCtx_setParameter(zstd_, ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
            DropZstdStream();
            return Failure(PayloadOutcome::kZstdUnavailable,
                           fmt::format("ClientDecodeSession: no zstd context; frame #{:05d} "
                                       "dropped.",
                                       header.frameSequence));
        }
        result.zstdStreamCreated = true;
    }
    // Resetting the session only discards earlier stream state but keeps the window limit set
    // above, and primes the stream.
    if ((header.compression & ZstdReset) != 0) {
        ZSTD_DCtx_reset(zstd_, ZSTD_reset_session_only);
        zstdPrimed_ = true;
    }
    // Unprimed chunks return without decoding and without dropping the context, so a later reset
    // chunk can still start it; payload() stays empty.
    if (!zstdPrimed_) {
        result.outcome = PayloadOutcome::kZstdNotPrimed;
        return result;
    }
    // One decompress call into an output exactly rawSize long must fill it; 900 of 1000 bytes
    // counts as a failure just like a zstd error.
    ZSTD_inBuffer input{wire.data(), wire.size(), 0};
    ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
    const size_t status = ZSTD_decompressStream(zstd_, &output, &input);
    if (ZSTD_isError(status) || output.pos != header.rawSize) {
        const std::string reason =
            ZSTD_isError(status) ? ZSTD_getErrorName(status) : "short output";
        // After a failure the stream state is unknown, so the context is discarded and later
        // chunks wait for a reset chunk.
        DropZstdStream();
        return Failure(PayloadOutcome::kZstdFailed,
                       fmt::format("ClientDecodeSession: zstd decode failed on frame #{:05d} ({}); "
                                   "resetting the stream.",
                                   header.frameSequence, reason));
    }
    size_ = header.rawSize;
    return result;
}

PayloadExpansion FramePayloadExpander::ExpandLz4(const FrameHeader& header,
                                                 std::span<const uint8_t> wire) {
    // The casts to int hold because wire and raw sizes are limited to 64 MiB; the output bound is
    // rawSize, and malformed input gives a negative count.
    const int produced = LZ4_decompress_safe(
        reinterpret_cast<const char*>(wire.data()), reinterpret_cast<char*>(buffer_.data()),
        static_cast<int>(wire.size()), static_cast<int>(header.rawSize));
    if (produced < 0) {
        return Failure(PayloadOutcome::kLz4Failed,
                       fmt::format("ClientDecodeSession: rejected frame #{:05d}: LZ4 decode failed "
                                   "({} -> {} bytes)",
                                   header.frameSequence, header.wireSize, header.rawSize));
    }
    // A short output is refused as well, so a kReady payload always has exactly rawSize bytes.
    if (static_cast<uint32_t>(produced) != header.rawSize) {
        return Failure(
            PayloadOutcome::kLz4WrongSize,
            fmt::format("ClientDecodeSession: rejected frame #{:05d}: LZ4 output size {} "
                        "does not match advertised raw size {}",
                        header.frameSequence, produced, header.rawSize));
    }
    size_ = header.rawSize;
    return {};
}

// More bytes than needed are accepted; a 1920x1080 BGRA keyframe needs at least 8294400.
common::Result<void> CheckWholeImageKeyframe(const FrameHeader& header, size_t payloadBytes) {
    const uint64_t needed = WholeImageKeyframeBytes(header);
    if (payloadBytes >= needed) {
        return {};
    }
    return Fail(ErrorCode::kInvalidArgument,
                fmt::format("ClientDecodeSession: rejected short {}keyframe #{:05d}: {} bytes for "
                            "{} bytes",
                            header.IsLowBandwidthKeyframe() ? "lowbw " : "", header.frameSequence,
                            payloadBytes, needed));
}

// The generation starts from the header's effective value, 1 when the header holds 0.
TileRecordWalker::TileRecordWalker(const FrameHeader& header, std::span<const uint8_t> payload)
    : header_(header), payload_(payload), currentGeneration_(header.EffectiveGeneration()) {}

// Running out of records or of room for a 14-byte head ends the walk without marking it truncated;
// only taken() shows that fewer than recordCount were read.
std::optional<TileRecordView> TileRecordWalker::Next() {
    if (truncated() || taken_ >= header_.recordCount ||
        payload_.size() - offset_ < kTileRecordHeaderSize) {
        return std::nullopt;
    }
    TileRecordView record;
    // The check above guarantees 14 bytes from offset_, which the fixed-extent span requires.
    record.head = ParseTileRecordHeader(payload_.subspan(offset_).first<kTileRecordHeaderSize>());
    record.index = taken_;
    record.dataOffset = offset_ + kTileRecordHeaderSize;
    const size_t remaining = payload_.size() - record.dataOffset;
    // Comparing the length with the bytes remaining avoids adding it to the offset, which could
    // overflow; once the text is set, truncated() holds and every later Next returns none at once.
    if (record.head.length > remaining) {
        const std::string_view context = TruncatedContextName(record.head.mode);
        truncationText_ =
            context.empty()
                ? fmt::format(
                      "ClientDecodeSession: truncated tile stream at tile {} of {} -- "
                      "dropping remainder. frame #{:05d} flags=0x{:02X} keyframe={} "
                      "compressed={} raw={} consumed={}",
                      taken_, header_.recordCount, header_.frameSequence, header_.compression,
                      header_.keyframe, header_.wireSize, header_.rawSize, record.dataOffset)
                : fmt::format("ClientDecodeSession: truncated {} in frame #{:05d}", context,
                              header_.frameSequence);
        return std::nullopt;
    }
    record.data = payload_.subspan(record.dataOffset, record.head.length);
    // The record is returned even when this is false; skipping it is left to the caller.
    record.insidePicture = InsidePicture(record.head, header_);
    // The offset moves past the data whether or not the rectangle is inside the picture, so one
    // bad record does not stop the walk.
    offset_ = record.dataOffset + record.head.length;
    ++taken_;
    // Only an 8-byte value changes the generation; any other length leaves it unchanged, and 0
    // becomes 1 as in EffectiveGeneration.
    if (record.head.mode == TileMode::GenerationContext) {
        if (const auto generation = ReadRecordValue(record.data)) {
            currentGeneration_ = *generation == 0 ? 1 : *generation;
        }
    }
    return record;
}

// Other video modes and handoffs of any other length fall back to the header's generation, not to
// a GenerationContext seen by the walker.
uint64_t HandoffGeneration(const TileRecordView& record, const FrameHeader& header) {
    if (record.head.mode == TileMode::VideoHandoff) {
        if (const auto generation = ReadRecordValue(record.data)) {
            return *generation == 0 ? 1 : *generation;
        }
    }
    return header.EffectiveGeneration();
}

common::Result<TileFrame> ReadTileFrame(std::span<const uint8_t> message,
                                        FramePayloadExpander& expander) {
    auto header = ParseFrameHeader(message);
    if (!header) {
        return common::Unexpected{header.error()};
    }
    if (auto limits = CheckFrameLimits(*header); !limits) {
        return common::Unexpected{limits.error()};
    }
    // At least 56 bytes are present here, since ParseFrameHeader refused anything shorter.
    const std::span<const uint8_t> wire = message.subspan(kFrameHeaderSize);
    // Equality also refuses trailing bytes, so the trimming in Expand never applies on this path.
    if (wire.size() != header->wireSize) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("frame #{:05d}: {} payload bytes follow a header announcing {}",
                                header->frameSequence, wire.size(), header->wireSize));
    }
    TileFrame frame{*header, {}};
    // Pixelless keyframes return an empty payload without calling Expand, leaving the zstd stream
    // untouched whatever wireSize says.
    if (header->IsPixellessKeyframe()) {
        return frame;
    }
    PayloadExpansion expansion = expander.Expand(*header, wire);
    if (expansion.outcome != PayloadOutcome::kReady) {
        // An unprimed stream maps to kNotInitialized with its own text; every other outcome is
        // kDecodeFailed with the expander's line, both in the codec category.
        const ErrorCode code = expansion.outcome == PayloadOutcome::kZstdNotPrimed
                                   ? ErrorCode::kNotInitialized
                                   : ErrorCode::kDecodeFailed;
        const std::string text =
            expansion.outcome == PayloadOutcome::kZstdNotPrimed
                ? fmt::format("frame #{:05d}: zstd stream not started", header->frameSequence)
                : expansion.failureText;
        return Fail(code, text, common::ErrorCategory::kCodec);
    }
    // The span points into the expander's buffer, so the frame must be used before the expander is
    // called again.
    frame.payload = expander.payload();
    // Only whole-image keyframes are size-checked here; tile payloads are left to
    // TileRecordWalker.
    if (header->IsWholeImageKeyframe()) {
        if (auto size = CheckWholeImageKeyframe(*header, frame.payload.size()); !size) {
            return common::Unexpected{size.error()};
        }
    }
    return frame;
}

}  // namespace velmor
