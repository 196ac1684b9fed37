#pragma once

// The tile frame: the message that carries the host's desktop picture to a viewer. A
// 56-byte FrameHeader followed by wireSize bytes of payload; the payload (after LZ4 or
// zstd expansion) is either a whole picture or a list of tile records. Host and viewer
// both build on this one definition. Every integer is little-endian on the wire.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.h"

namespace velmor {

inline constexpr uint32_t kFrameMagic = 0x564C4D52;  // "VLMR" read as a little-endian uint32
inline constexpr size_t kFrameHeaderSize = 56;
inline constexpr size_t kTileRecordHeaderSize = 14;
inline constexpr uint16_t kFrameSessionConstant = 600;
inline constexpr uint8_t kHostCaptureEngine = 1;

// Limits every reader enforces before it trusts a header.
inline constexpr uint32_t kMaxFrameDimension = 16384;
inline constexpr uint32_t kMaxFramePixels = 16777216;
inline constexpr uint32_t kMaxFramePayloadBytes = 64u * 1024 * 1024;

inline constexpr int kTileSize = 32;

enum class FrameKind : uint8_t {
    Tiles = 0,
    LowBandwidthKeyframe = 1,
    VideoPlaneKeyframe = 4,
    FullFrameHevcKeyframe = 5,
};

// Bits of FrameHeader::compression.
enum FrameCompressionFlags : uint8_t {
    ZstdStream = 1 << 0,  // the payload is the next chunk of the session's zstd stream
    ZstdReset = 1 << 1,   // with ZstdStream: reset that stream before this chunk
};

enum class TileMode : uint8_t {
    Raw = 0,
    VideoHandoff = 1,
    Solid = 2,
    TwoColour = 3,
    FourColour = 4,
    Yuv16 = 5,
    CopyRect = 6,
    Dpcm = 7,
    CursorPosition = 8,
    SixteenColour = 9,
    Palette256 = 10,
    YuvResidual = 11,
    Rgb565 = 15,
    GenerationContext = 17,
    BarrierContext = 19,
    OwnershipWatermark = 20,
};

// How a record changes the plane ownership of the tiles it touches.
enum class TileModeClass : uint8_t {
    Exact,    // lossless pixels: the tiles become owned by the exact plane
    Video,    // the tiles are lent to the video plane
    Context,  // no pixels, no rectangle
};

// Modes that are not defined are painted like Raw, so they are exact.
TileModeClass ClassOfTileMode(TileMode mode);

// Context records and the cursor position carry x = y = w = h = 0 and are exempt from
// the rectangle check.
bool IsRectanglelessTileMode(TileMode mode);

inline constexpr uint16_t kRepairsNothing = 0xFFFF;

struct FrameHeader {
    uint32_t magic = kFrameMagic;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t recordCount = 0;  // 0 in every keyframe that carries a whole picture
    uint32_t rawSize = 0;      // payload size before compression
    uint32_t wireSize = 0;     // payload bytes that follow the header
    uint32_t prepareMicros = 0;
    uint32_t encodeMicros = 0;
    uint64_t frameSequence = 0;
    uint8_t keyframe = 0;
    uint8_t engine = kHostCaptureEngine;
    uint16_t sessionConstant = kFrameSessionConstant;
    FrameKind kind = FrameKind::Tiles;  // readers treat unknown values like Tiles
    uint8_t compression = 0;            // FrameCompressionFlags
    // What a video plane keyframe (kind 4) sets right of what viewers that asked for it
    // lacked: 0 every tile (as a host that does not know the field writes it),
    // kRepairsNothing nothing, otherwise what the frames after frameSequence minus this
    // drew. 0 in every other frame.
    uint16_t repairSpan = 0;
    uint64_t generation = 0;  // written as 1 when 0

    // Kinds 4 and 5 with the keyframe flag: no pixels, the video plane shows the picture.
    bool IsPixellessKeyframe() const;
    // A keyframe whose payload is one picture rather than tile records.
    bool IsWholeImageKeyframe() const;
    bool IsLowBandwidthKeyframe() const;
    bool IsZstdChunk() const { return (compression & ZstdStream) != 0; }
    // The generation the frame's records belong to until a GenerationContext says otherwise.
    uint64_t EffectiveGeneration() const { return generation == 0 ? 1 : generation; }
};

struct TileRecordHeader {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    TileMode mode = TileMode::Raw;
    uint8_t param = 0;  // the quantisation shift of Dpcm records; 0 otherwise
    uint32_t length = 0;
};

std::array<uint8_t, kFrameHeaderSize> SerializeFrameHeader(const FrameHeader& header);
std::array<uint8_t, kTileRecordHeaderSize> SerializeTileRecordHeader(const TileRecordHeader& head);

// Refuses input shorter than the header and a wrong magic; the size limits are checked
// separately by CheckFrameLimits.
common::Result<FrameHeader> ParseFrameHeader(std::span<const uint8_t> bytes);
// The caller guarantees at least kTileRecordHeaderSize bytes.
TileRecordHeader ParseTileRecordHeader(std::span<const uint8_t, kTileRecordHeaderSize> bytes);

// Dimensions 1..16384 with at most 16 Mi pixels; raw and wire sizes at most 64 MiB.
common::Result<void> CheckFrameLimits(const FrameHeader& header);

// Bytes a whole-image keyframe must hold. A low-bandwidth keyframe holds the YUV 4:2:0
// picture of the half-size screen, sized to everything the converters touch (see
// Yuv420BufferSize), so that odd half heights stay legal on both ends.
uint64_t WholeImageKeyframeBytes(const FrameHeader& header);
uint64_t LowBandwidthKeyframeBytes(uint32_t width, uint32_t height);

// The uint64 of a GenerationContext, OwnershipWatermark or 8-byte VideoHandoff record;
// none when the data is not exactly 8 bytes.
std::optional<uint64_t> ReadRecordValue(std::span<const uint8_t> data);

}  // namespace velmor
