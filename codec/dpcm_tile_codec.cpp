/*
 * ChooseDpcmShift derives a quantisation shift from the frame's budget state. EncodeDpcmTile tries
 * that shift, and coarser ones, until the payload beats the raw tile, then appends the record and
 * updates the reference.
 */
#include "codec/dpcm_tile_codec.h"

#include <algorithm>

#include "codec/dpcm_codec.h"
#include "protocol/tile_frame_writer.h"

namespace velmor::codec {

namespace {

constexpr size_t kDpcmOutputBytes = 8192;
constexpr uint8_t kHighestRetryShift = 4;

// The payload length at `shift`, or 0 when it does not fit below the raw size.
size_t TryShift(const TileCodecJob& job, uint8_t shift, std::span<uint8_t> out) {
    const size_t n =
        DpcmCodec::EncodeTile(job.source, job.w, job.h, job.stride, shift, out.data(), out.size());
    return n >= 1 && n < job.RawBytes() ? n : 0;
}

}  // namespace

uint8_t ChooseDpcmShift(const DpcmShiftInputs& in) {
    const bool softInBusyFrame = !in.sharp && in.busy;
    // Soft tiles of a busy frame take the lossy level capped at 4; all others take it held within
    // 3 to 5.
    const int32_t pick =
        softInBusyFrame ? std::min(in.lossyLevel, 4) : std::min(std::max(in.lossyLevel, 3), 5);
    if (in.churnRun >= 30 || softInBusyFrame) {
        // A churn run of 30 or more frames uses pick for every tile; a negative level becomes 0.
        return static_cast<uint8_t>(std::max(pick, 0));
    }
    const uint64_t p = in.recordBytes;
    const uint64_t b = in.frameBudget;
    if (p < 3 * b / 4) {
        return 0;
    }
    if (in.sharp) {
        // Sharp tiles step up with the buffer: with B = 40000 and P = 50000, P lies below 2B, so
        // the shift is 2.
        return p < b ? 1 : p < 2 * b ? 2 : p < 3 * b ? 3 : 4;
    }
    if (p < 2 * b) {
        return b < 32769 ? 2 : 1;
    }
    return 3;
}

TileCodecResult EncodeDpcmTile(const TileCodecJob& job, TileCodecScratch& scratch,
                               std::vector<uint8_t>& records) {
    const std::span<uint8_t> out = scratch.CodecOutput(kDpcmOutputBytes);
    uint8_t shift = job.shift;
    size_t n = TryShift(job, shift, out);
    if (n == 0 && shift <= 3) {
        // A job.shift of 0 or 1 retries 2, 3 and 4; a job.shift of 3 retries only 4; 4 and above
        // get no retry.
        for (shift = shift < 2 ? 2 : shift + 1; shift <= kHighestRetryShift; ++shift) {
            n = TryShift(job, shift, out);
            if (n != 0) {
                break;
            }
        }
    }
    if (n == 0) {
        return TileCodecResult::Refused();
    }
    AppendTileRecord(records, job.Head(TileMode::Dpcm, shift), out.first(n));
    CopyTileToReference(job);
    return TileCodecResult::Written(TileMode::Dpcm, shift > 0, shift);
}

bool DecodeDpcmTile(HostImageView image, const TileRecordHeader& head,
                    std::span<const uint8_t> data) {
    return DpcmCodec::DecodeTile(data.data(), data.size(), head.w, head.h, head.param,
                                 image.PixelAt(head.x, head.y), static_cast<int>(image.width * 4));
}

}  // namespace velmor::codec
