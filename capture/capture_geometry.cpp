/*
 * Derives the tile grid from a picture size and locates one tile inside an unpadded picture and
 * its reference.
 */
#include "capture/capture_geometry.h"

#include <algorithm>

namespace velmor {

CaptureGeometry CaptureGeometry::Of(uint32_t width, uint32_t height) {
    constexpr uint32_t kEdge = kTileSize;
    CaptureGeometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.frameBytes = width * height * 4;
    // Rounded up so a partial tile covers the edge: 1920 x 1080 with 32-pixel tiles gives 60
    // columns and 34 rows.
    geometry.tileColumns = (width + kEdge - 1) / kEdge;
    geometry.tileRows = (height + kEdge - 1) / kEdge;
    return geometry;
}

codec::TileCodecJob CaptureGeometry::TileJob(uint32_t index, const uint8_t* picture,
                                             uint8_t* reference) const {
    codec::TileCodecJob job;
    job.x = static_cast<uint16_t>((index % tileColumns) * kTileSize);
    job.y = static_cast<uint16_t>((index / tileColumns) * kTileSize);
    job.w = static_cast<uint16_t>(std::min<uint32_t>(kTileSize, width - job.x));
    // With the grid above, the last row is 1080 - 33 * 32 = 24 pixels tall.
    job.h = static_cast<uint16_t>(std::min<uint32_t>(kTileSize, height - job.y));
    // Both buffers are unpadded, so one stride of width * 4 serves the source and the reference.
    job.stride = static_cast<int>(width * 4);
    const size_t offset = (size_t(job.y) * width + job.x) * 4;
    job.source = picture + offset;
    job.reference = reference + offset;
    return job;
}

}  // namespace velmor
