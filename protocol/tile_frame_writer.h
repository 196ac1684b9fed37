#pragma once

// Building tile frames on the host: records appended to a raw payload, then the payload
// compressed and the header's sizes filled. The host never compresses with zstd.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "protocol/tile_frame_format.h"

namespace velmor {

// Appends the record head (its length taken from `data`) and the data.
void AppendTileRecord(std::vector<uint8_t>& payload, TileRecordHeader head,
                      std::span<const uint8_t> data);

// Appends a record whose data is one uint64: GenerationContext, OwnershipWatermark, or
// the 8-byte VideoHandoff form.
void AppendValueRecord(std::vector<uint8_t>& payload, TileRecordHeader head, uint64_t value);

// Walks a raw payload of tile records: every record must fit and the last one must end
// exactly at the end of the payload. Returns the number of records.
common::Result<uint32_t> CountTileRecords(std::span<const uint8_t> payload);

// Fills rawSize, wireSize and compression (0) and puts the payload into `wire`: one LZ4
// block when that comes out shorter than the raw payload, else the raw bytes. For a
// frame of tile records the payload is checked first: a payload whose records do not
// walk to its exact end is refused (a keyframe is owed instead), and recordCount is set
// to the records actually found. Payloads over 64 MiB are refused.
common::Result<void> FinishTileFrame(FrameHeader& header, std::span<const uint8_t> rawPayload,
                                     std::vector<uint8_t>& wire);

}  // namespace velmor
