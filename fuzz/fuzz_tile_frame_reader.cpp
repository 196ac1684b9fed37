// Feeds arbitrary bytes to the viewer's tile frame reader: header, limits, payload
// expansion (stored, LZ4 or zstd) and the record walk. The input is read as consecutive
// messages sharing one expander, as a session's frames do, so the zstd stream's state
// carries from one message to the next.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/tile_frame_reader.h"

namespace {

constexpr int kMaxMessagesPerInput = 4;

void WalkRecords(const velmor::TileFrame& frame) {
    velmor::TileRecordWalker walker(frame.header, frame.payload);
    while (const auto record = walker.Next()) {
        if (record->insidePicture) {
            (void)velmor::HandoffGeneration(*record, frame.header);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmor::FramePayloadExpander expander;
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
