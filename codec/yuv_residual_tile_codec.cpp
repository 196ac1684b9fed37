/*
 * Sends a tile as the LZ4-compressed difference between its YUV 4:2:0 and the YUV of the
 * reference, and applies such a record on the viewer. The encoder converts both pictures to YUV
 * and keeps only the differences past a dead zone. After writing the record, it rebuilds the
 * reference as before plus residual, then converts back. The viewer does the same from its current
 * pixels. The two ends agree only while they start from the same pixels and use the same
 * converters.
 */
#include "codec/yuv_residual_tile_codec.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "codec/pixel_converters.h"
#include "protocol/tile_frame_writer.h"

namespace velmor::codec {

namespace {

// This is the largest residual, that of a full tile: 32 * 32 + 2 * 16 * 16 = 1536.
constexpr size_t kYuvBufferBytes = 1536;
// Room for LZ4 output, above LZ4's worst case for a 1536-byte input.
constexpr size_t kYuvResidualOutputBytes = 4096;
constexpr int kLumaDeadZone = 3;
constexpr int kChromaDeadZone = 5;

}  // namespace

uint32_t YuvResidualLength(uint32_t w, uint32_t h) {
    // For example, a 31x17 tile gives 527 + 2 * 16 * 9 = 815 bytes.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

TileCodecResult EncodeYuvResidualTile(const TileCodecJob& job, TileCodecScratch& scratch,
                                      std::vector<uint8_t>& records) {
    const uint32_t t = YuvResidualLength(job.w, job.h);
    const uint32_t lumaBytes = uint32_t{job.w} * job.h;
    // t is 0 only for an empty tile, which is refused along with oversized ones.
    if (t > kYuvBufferBytes || t == 0) {
        return TileCodecResult::Refused();
    }
    // Zeroed so that the bytes past what the converters write are equal on both sides.
    std::array<uint8_t, kYuvBufferBytes> now{};
    std::array<uint8_t, kYuvBufferBytes> before{};
    std::array<uint8_t, kYuvBufferBytes> residual{};
    RgbToYuv420(job.source, job.w, job.h, job.stride, now.data());
    RgbToYuv420(job.reference, job.w, job.h, job.ReferenceStride(), before.data());
    bool anyResidual = false;
    for (uint32_t i = 0; i < t; ++i) {
        // d is stored wrapped to a byte; adding it modulo 256 at either end gives back now[i]
        // exactly.
        const int d = int{now[i]} - int{before[i]};
        const int deadZone = i < lumaBytes ? kLumaDeadZone : kChromaDeadZone;
        // Differences inside the dead zone stay 0, so the viewer keeps its own value at that
        // position.
        if (std::abs(d) >= deadZone) {
            residual[i] = static_cast<uint8_t>(d);
            anyResidual = true;
        }
    }
    // When every difference falls inside the dead zone, no record goes out, and the result is
    // still marked degraded.
    if (!anyResidual) {
        CopyTileToReference(job);
        return {TileCodecStatus::kNoRecord, true, TileMode::YuvResidual, 0};
    }
    const std::span<uint8_t> out = scratch.CodecOutput(kYuvResidualOutputBytes);
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(residual.data()),
                                       reinterpret_cast<char*>(out.data()), static_cast<int>(t),
                                       static_cast<int>(out.size()));
    // A refusal leaves both the records and the reference untouched, so the ladder can try the
    // next rung.
    if (!CompressedSizeAccepted(n, job)) {
        return TileCodecResult::Refused();
    }
    AppendTileRecord(records, job.Head(TileMode::YuvResidual), out.first(static_cast<size_t>(n)));
    // Applies the residual to the reference exactly as the viewer will, in YUV modulo 256, before
    // converting back to BGRA.
    for (uint32_t i = 0; i < t; ++i) {
        before[i] = static_cast<uint8_t>(before[i] + residual[i]);
    }
    Yuv420ToRgb(before.data(), job.w, job.h, job.reference, job.ReferenceStride());
    return TileCodecResult::Written(TileMode::YuvResidual, true);
}

void DecodeYuvResidualTile(HostImageView image, const TileRecordHeader& head,
                           std::span<const uint8_t> data, TileDecodeScratch& scratch) {
    const uint32_t total = YuvResidualLength(head.w, head.h);
    // A header whose residual would exceed the fixed cap leaves the picture unchanged.
    if (total > kYuvBufferBytes) {
        return;
    }
    scratch.residual.resize(total);
    const int produced =
        LZ4_decompress_safe(reinterpret_cast<const char*>(data.data()),
                            reinterpret_cast<char*>(scratch.residual.data()),
                            static_cast<int>(data.size()), static_cast<int>(total));
    // A block that does not decompress to exactly total bytes is dropped, leaving the picture as
    // it was.
    if (produced != static_cast<int>(total)) {
        return;
    }
    const size_t rowBytes = size_t{head.w} * 4;
    scratch.tile.resize(rowBytes * head.h);
    // The picture's current pixels, packed, play the part of the reference the host converted
    // from.
    for (uint32_t r = 0; r < head.h; ++r) {
        std::memcpy(scratch.tile.data() + r * rowBytes, image.PixelAt(head.x, head.y + r),
                    rowBytes);
    }
    const uint64_t yuvBytes = Yuv420BufferSize(head.w, head.h);
    // The buffer is sized to at least total so the residual loop stays in bounds, and zeroed to
    // match the encoder's zeroed arrays beyond what the conversion writes.
    scratch.yuv.assign(std::max<uint64_t>(yuvBytes, total), 0);
    RgbToYuv420(scratch.tile.data(), head.w, head.h, static_cast<int>(rowBytes),
                scratch.yuv.data());
    for (uint32_t i = 0; i < total; ++i) {
        scratch.yuv[i] = static_cast<uint8_t>(scratch.yuv[i] + scratch.residual[i]);
    }
    Yuv420ToRgb(scratch.yuv.data(), head.w, head.h, scratch.tile.data(),
                static_cast<int>(rowBytes));
    PutTileRows(image, head, scratch.tile.data());
}

}  // namespace velmor::codec
