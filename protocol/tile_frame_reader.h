#pragma once

// Reading tile frames on the viewer, with every limit the format sets. Nothing here
// touches a socket or logs: the caller gets the parsed values, and for each refusal the
// line to log.
//
// Order of use for one message: ParseFrameHeader, CheckFrameLimits, then (unless the
// frame is a pixelless keyframe) FramePayloadExpander::Expand on the wireSize bytes
// after the header; a whole-image keyframe is checked with CheckWholeImageKeyframe, and
// any other payload is walked with TileRecordWalker. ReadTileFrame does all but the walk
// on one byte span.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/tile_frame_format.h"

struct ZSTD_DCtx_s;

namespace velmor {

enum class PayloadOutcome : uint8_t {
    kReady,            // payload() holds rawSize bytes
    kZstdNotPrimed,    // a zstd chunk before any chunk with the reset bit: drop the frame
    kZstdUnavailable,  // the zstd stream could not be created
    kZstdFailed,       // the stream is desynchronised; it has been discarded
    kLz4Failed,
    kLz4WrongSize,
    kWireTooShort,  // fewer bytes than wireSize were handed in
};

// The reason a viewer gives when it asks for a keyframe after this outcome; empty for
// kReady and kZstdNotPrimed, which ask for none.
std::string_view ResyncReasonOf(PayloadOutcome outcome);

struct PayloadExpansion {
    PayloadOutcome outcome = PayloadOutcome::kReady;
    bool zstdStreamCreated = false;  // this call created the session's zstd stream
    std::string failureText;         // the line to log for failures
};

// Expands frame payloads into their raw bytes. One per viewer session: it holds the
// session's zstd stream (window limited to 8 MiB) and reuses one buffer.
class FramePayloadExpander {
  public:
    FramePayloadExpander() = default;
    ~FramePayloadExpander();
    FramePayloadExpander(const FramePayloadExpander&) = delete;
    FramePayloadExpander& operator=(const FramePayloadExpander&) = delete;

    // `wire` holds at least header.wireSize bytes (the limits already checked). An empty
    // wire payload expands to nothing.
    PayloadExpansion Expand(const FrameHeader& header, std::span<const uint8_t> wire);
    // The bytes of the last kReady expansion; valid until the next Expand.
    std::span<const uint8_t> payload() const { return {buffer_.data(), size_}; }
    // Forgets the zstd stream, as on a change of picture size; the next zstd chunk must
    // carry the reset bit again.
    void DropZstdStream();

  private:
    PayloadExpansion ExpandZstd(const FrameHeader& header, std::span<const uint8_t> wire);
    PayloadExpansion ExpandLz4(const FrameHeader& header, std::span<const uint8_t> wire);

    std::vector<uint8_t> buffer_;
    size_t size_ = 0;
    ZSTD_DCtx_s* zstd_ = nullptr;
    bool zstdPrimed_ = false;
};

// A whole-image keyframe's payload must hold the full picture (BGRA) or, for a
// low-bandwidth keyframe, the half-size YUV 4:2:0 picture.
common::Result<void> CheckWholeImageKeyframe(const FrameHeader& header, size_t payloadBytes);

struct TileRecordView {
    TileRecordHeader head;
    std::span<const uint8_t> data;  // head.length bytes, inside the payload
    size_t dataOffset = 0;          // offset of the data in the payload
    uint32_t index = 0;             // record number, from 0
    // The rectangle is non-empty and inside the picture; always true for the modes that
    // carry no rectangle. A record that fails this must be skipped.
    bool insidePicture = true;
};

// Walks the records of an expanded tile-frame payload: while fewer than recordCount have
// been taken and a record head fits. A record whose data runs past the end stops the walk
// as truncated. The walker also follows the generation that exact records belong to.
class TileRecordWalker {
  public:
    TileRecordWalker(const FrameHeader& header, std::span<const uint8_t> payload);

    std::optional<TileRecordView> Next();

    uint32_t taken() const { return taken_; }
    bool truncated() const { return !truncationText_.empty(); }
    // The line to log when the walk stopped on a truncated record.
    const std::string& truncationText() const { return truncationText_; }
    // The header's generation, replaced by each 8-byte GenerationContext read so far (a
    // value of 0 counts as 1).
    uint64_t currentGeneration() const { return currentGeneration_; }

  private:
    FrameHeader header_;
    std::span<const uint8_t> payload_;
    size_t offset_ = 0;
    uint32_t taken_ = 0;
    uint64_t currentGeneration_;
    std::string truncationText_;
};

// The generation from which a video-class record's rectangle shows the video plane: the
// value of an 8-byte VideoHandoff, else the frame's generation.
uint64_t HandoffGeneration(const TileRecordView& record, const FrameHeader& header);

struct TileFrame {
    FrameHeader header;
    // The expanded payload (rawSize bytes; empty for pixelless keyframes), held by the
    // expander until its next use.
    std::span<const uint8_t> payload;
};

// Reads one whole message: header, limits, payload expansion and the size of a
// whole-image keyframe. Extra bytes after the payload are refused.
common::Result<TileFrame> ReadTileFrame(std::span<const uint8_t> message,
                                        FramePayloadExpander& expander);

}  // namespace velmor
