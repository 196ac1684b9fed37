// Feeds arbitrary bytes to the viewer's tile frame reader: header, limits, payload
// expansion (stored, LZ4 or zstd), the record walk and the DPCM tile decoder. The input is read as
// consecutive messages sharing one expander, as a session's frames do, so the zstd stream's state
// carries from one message to the next.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/dpcm_codec.h"
#include "protocol/tile_frame_reader.h"

namespace {

constexpr int kMaxMessagesPerInput = 4;

constexpr int kScratchSide = velmor::codec::DpcmCodec::kMaxSide;

void WalkRecords(const velmor::TileFrame& frame) {
    static uint8_t scratch[kScratchSide * kScratchSide * 4];
    velmor::TileRecordWalker walker(frame.header, frame.payload);
    while (const auto record = walker.Next()) {
        if (!record->insidePicture) {
            continue;
        }
        (void)velmor::HandoffGeneration(*record, frame.header);
        const auto& head = record->head;
        if (head.mode == velmor::TileMode::Dpcm && head.w <= kScratchSide &&
            head.h <= kScratchSide) {
            (void)velmor::codec::DpcmCodec::DecodeTile(record->data.data(), record->data.size(),
                                                       head.w, head.h, head.param, scratch,
                                                       kScratchSide * 4);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept across inputs only so its buffer is not zeroed anew each time; the stream
    // state that could carry over is dropped.
    static velmor::FramePayloadExpander expander;
    expander.DropZstdStream();
    std::span<const uint8_t> input(data, size);
    for (int i = 0; i < kMaxMessagesPerInput && !input.empty(); ++i) {
        size_t length = input.size();
        if (const auto header = velmor::ParseFrameHeader(input)) {
            length = std::min<size_t>(length, velmor::kFrameHeaderSize + header->wireSize);
        }
        const auto frame = velmor::ReadTileFrame(input.first(length), expander);
        if (frame && !frame->header.IsWholeImageKeyframe()) {
            WalkRecords(*frame);
        }
        input = input.subspan(length);
    }
    return 0;
}
