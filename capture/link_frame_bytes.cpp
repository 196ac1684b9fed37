#include "capture/link_frame_bytes.h"

#include <algorithm>

#include "capture/tile_frame_records.h"

namespace velmor {
namespace {

constexpr double kFrameLinkMs = 50;
constexpr size_t kLeastFrameBytes = 64 * 1024;
// Before the first acknowledgement measures the link: a quarter second of a 1 MB/s link,
// a moment of a fast one.
constexpr size_t kUnmeasuredFrameBytes = 256 * 1024;

}  // namespace

size_t LinkFrameBytes(uint32_t drainBytesPerSecond, float baselineRttMs) {
    if (drainBytesPerSecond == 0) {
        return kUnmeasuredFrameBytes;
    }
    const double ms = std::max(kFrameLinkMs, static_cast<double>(baselineRttMs));
    const double bytes = static_cast<double>(drainBytesPerSecond) * ms / 1000;
    return std::clamp(static_cast<size_t>(bytes), kLeastFrameBytes, TileFrameRecords::kMostBytes);
}

}  // namespace velmor
