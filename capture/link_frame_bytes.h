#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {

// The most one tile frame's tile records may come to on a link that drains
// `drainBytesPerSecond` (LinkTelemetry) with a baseline round trip of `baselineRttMs`:
// what the link carries in 50 ms, or in one round trip where that is longer (two such
// frames in flight keep a long link busy), never below 64 KiB nor above
// TileFrameRecords::kMostBytes; 256 KiB while no rate was measured. A change that codes
// to more goes out over several frames, and a new change waits behind at most about one
// of them.
size_t LinkFrameBytes(uint32_t drainBytesPerSecond, float baselineRttMs);

}  // namespace velmor
