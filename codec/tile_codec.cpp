/*
 * Holds the shared codec helpers: the grow-only scratch output, record headers built from a job,
 * and a straight copy of the captured tile into the reference.
 */
#include "codec/tile_codec.h"

#include <cstring>

namespace velmor::codec {

std::span<uint8_t> TileCodecScratch::CodecOutput(size_t bytes) {
    if (codecScratch.size() < bytes) {
        codecScratch.resize(bytes);
    }
    return codecScratch;
}

TileRecordHeader TileCodecJob::Head(TileMode mode, uint8_t param) const {
    return TileRecordHeader{x, y, w, h, mode, param, 0};
}

void CopyTileToReference(const TileCodecJob& job) {
    for (int row = 0; row < job.h; ++row) {
        // Reads rows job.stride apart but writes them ReferenceStride apart.
        std::memcpy(job.ReferenceRow(row), job.source + ptrdiff_t(row) * job.stride,
                    size_t(job.w) * 4);
    }
}

}  // namespace velmor::codec
