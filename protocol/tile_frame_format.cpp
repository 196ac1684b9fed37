/*
 * Encodes and decodes the fixed 56-byte frame header and the 14-byte tile record header as
 * little-endian fields at fixed offsets, classifies tile modes and keyframe kinds, checks header
 * limits and sizes whole-image keyframes. Serialization and parsing mirror each other offset for
 * offset, except that serialization writes EffectiveGeneration, so a zero generation goes out as 1
 * while parsing keeps the raw value. ParseFrameHeader checks only length and magic, so callers run
 * CheckFrameLimits before sizing anything from the header. The keyframe predicates build on each
 * other: whole-image excludes pixelless, and low-bandwidth narrows whole-image by kind.
 */
#include "protocol/tile_frame_format.h"

#include "base/formatting.h"
#include "protocol/yuv420_layout.h"

namespace velmor {

namespace {

using common::ErrorCode;
using common::Fail;

// Writes the lowest byte first, so the wire order is little-endian whatever the host order; uint16
// 600 (0x0258) becomes 0x58, 0x02.
template <typename T>
void StoreLe(uint8_t* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Each byte is widened to T before the shift, because a bare uint8_t would promote to int and the
// shifts of 32 to 56 bits for the uint64 fields would overflow it.
template <typename T>
T LoadLe(const uint8_t* in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
    }
    return value;
}

}  // namespace

// The default branch covers Raw, the colour and palette modes, CopyRect, Dpcm, Rgb565 and every
// undefined byte value, since ParseTileRecordHeader casts the mode byte without checking it.
TileModeClass ClassOfTileMode(TileMode mode) {
    switch (mode) {
        case TileMode::VideoHandoff:
        case TileMode::Yuv16:
        case TileMode::YuvResidual:
            return TileModeClass::Video;
        case TileMode::CursorPosition:
        case TileMode::GenerationContext:
        case TileMode::BarrierContext:
        case TileMode::OwnershipWatermark:
            return TileModeClass::Context;
        default:
            return TileModeClass::Exact;
    }
}

bool IsRectanglelessTileMode(TileMode mode) {
    return ClassOfTileMode(mode) == TileModeClass::Context;
}

// Only a keyframe byte of exactly 1 counts; any other nonzero value is treated as no keyframe by
// all three predicates.
bool FrameHeader::IsPixellessKeyframe() const {
    return keyframe == 1 &&
           (kind == FrameKind::VideoPlaneKeyframe || kind == FrameKind::FullFrameHevcKeyframe);
}

// A keyframe flag with recordCount above 0 is not a whole image, so its payload is walked as tile
// records.
bool FrameHeader::IsWholeImageKeyframe() const {
    return keyframe == 1 && recordCount == 0 && !IsPixellessKeyframe();
}

// Kind 0 or an unknown kind with a whole-image keyframe is sized as a full BGRA picture instead.
bool FrameHeader::IsLowBandwidthKeyframe() const {
    return IsWholeImageKeyframe() && kind == FrameKind::LowBandwidthKeyframe;
}

// Fields fill offsets 0 to 55 with no gaps, ending with the 8-byte generation at 48; a generation
// of 0 is written as 1.
std::array<uint8_t, kFrameHeaderSize> SerializeFrameHeader(const FrameHeader& header) {
    std::array<uint8_t, kFrameHeaderSize> out{};
    uint8_t* p = out.data();
    StoreLe<uint32_t>(p + 0, header.magic);
    StoreLe<uint32_t>(p + 4, header.width);
    StoreLe<uint32_t>(p + 8, header.height);
    StoreLe<uint32_t>(p + 12, header.recordCount);
    StoreLe<uint32_t>(p + 16, header.rawSize);
    StoreLe<uint32_t>(p + 20, header.wireSize);
    StoreLe<uint32_t>(p + 24, header.prepareMicros);
    StoreLe<uint32_t>(p + 28, header.encodeMicros);
    StoreLe<uint64_t>(p + 32, header.frameSequence);
    p[40] = header.keyframe;
    p[41] = header.engine;
    StoreLe<uint16_t>(p + 42, header.sessionConstant);
    p[44] = static_cast<uint8_t>(header.kind);
    p[45] = header.compression;
    StoreLe<uint16_t>(p + 46, header.repairSpan);
    StoreLe<uint64_t>(p + 48, header.EffectiveGeneration());
    return out;
}

// Four uint16 coordinates at 0 to 7, mode and param bytes at 8 and 9, and the uint32 length at 10
// to 13.
std::array<uint8_t, kTileRecordHeaderSize> SerializeTileRecordHeader(const TileRecordHeader& head) {
    std::array<uint8_t, kTileRecordHeaderSize> out{};
    uint8_t* p = out.data();
    StoreLe<uint16_t>(p + 0, head.x);
    StoreLe<uint16_t>(p + 2, head.y);
    StoreLe<uint16_t>(p + 4, head.w);
    StoreLe<uint16_t>(p + 6, head.h);
    p[8] = static_cast<uint8_t>(head.mode);
    p[9] = head.param;
    StoreLe<uint32_t>(p + 10, head.length);
    return out;
}

// Bytes beyond the first 56 are ignored here, and kind is stored as read, unknown values included.
common::Result<FrameHeader> ParseFrameHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < kFrameHeaderSize) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("tile frame header needs {} bytes, got {}", kFrameHeaderSize,
                                bytes.size()));
    }
    const uint8_t* p = bytes.data();
    FrameHeader header;
    header.magic = LoadLe<uint32_t>(p + 0);
    if (header.magic != kFrameMagic) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("not a tile frame: magic 0x{:08X}", header.magic));
    }
    header.width = LoadLe<uint32_t>(p + 4);
    header.height = LoadLe<uint32_t>(p + 8);
    header.recordCount = LoadLe<uint32_t>(p + 12);
    header.rawSize = LoadLe<uint32_t>(p + 16);
    header.wireSize = LoadLe<uint32_t>(p + 20);
    header.prepareMicros = LoadLe<uint32_t>(p + 24);
    header.encodeMicros = LoadLe<uint32_t>(p + 28);
    header.frameSequence = LoadLe<uint64_t>(p + 32);
    header.keyframe = p[40];
    header.engine = p[41];
    header.sessionConstant = LoadLe<uint16_t>(p + 42);
    header.kind = static_cast<FrameKind>(p[44]);
    header.compression = p[45];
    header.repairSpan = LoadLe<uint16_t>(p + 46);
    header.generation = LoadLe<uint64_t>(p + 48);
    return header;
}

// The fixed-extent span makes the 14-byte length a compile-time requirement, so no size check is
// needed.
TileRecordHeader ParseTileRecordHeader(std::span<const uint8_t, kTileRecordHeaderSize> bytes) {
    const uint8_t* p = bytes.data();
    TileRecordHeader head;
    head.x = LoadLe<uint16_t>(p + 0);
    head.y = LoadLe<uint16_t>(p + 2);
    head.w = LoadLe<uint16_t>(p + 4);
    head.h = LoadLe<uint16_t>(p + 6);
    head.mode = static_cast<TileMode>(p[8]);
    head.param = p[9];
    head.length = LoadLe<uint32_t>(p + 10);
    return head;
}

// The pixel product is taken in 64 bits; 16384x1024 is exactly 16777216 and passes, while
// 16384x1025 fails.
common::Result<void> CheckFrameLimits(const FrameHeader& header) {
    const bool dimensionsSane = header.width >= 1 && header.width <= kMaxFrameDimension &&
                                header.height >= 1 && header.height <= kMaxFrameDimension &&
                                uint64_t{header.width} * header.height <= kMaxFramePixels;
    if (!dimensionsSane) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("ClientDecodeSession: rejected frame #{:05d}: insane dimensions "
                                "{}x{}",
                                header.frameSequence, header.width, header.height));
    }
    // The two sizes are checked independently; a 64 MiB raw size with a few wire bytes passes.
    if (header.wireSize > kMaxFramePayloadBytes || header.rawSize > kMaxFramePayloadBytes) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("ClientDecodeSession: rejected frame #{:05d}: insane sizes "
                                "comp={} uncomp={}",
                                header.frameSequence, header.wireSize, header.rawSize));
    }
    return {};
}

// Each dimension is halved rounding down: 1921x1081 becomes 960x540 before Yuv420BufferSize sizes
// it.
uint64_t LowBandwidthKeyframeBytes(uint32_t width, uint32_t height) {
    return Yuv420BufferSize(static_cast<int>(width / 2), static_cast<int>(height / 2));
}

uint64_t WholeImageKeyframeBytes(const FrameHeader& header) {
    if (header.IsLowBandwidthKeyframe()) {
        return LowBandwidthKeyframeBytes(header.width, header.height);
    }
    // Four BGRA bytes per pixel in 64 bits; the largest allowed picture needs 16777216 x 4 =
    // 67108864 bytes, exactly kMaxFramePayloadBytes.
    return uint64_t{header.width} * header.height * 4;
}

// Exactly 8 bytes, not at least 8: a 9-byte record yields none.
std::optional<uint64_t> ReadRecordValue(std::span<const uint8_t> data) {
    if (data.size() != 8) {
        return std::nullopt;
    }
    return LoadLe<uint64_t>(data.data());
}

}  // namespace velmor
