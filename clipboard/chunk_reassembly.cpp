#include "clipboard/chunk_reassembly.h"

#include <utility>

namespace velmor {

ClipboardChunkReassembly::Step ClipboardChunkReassembly::Accept(const ClipboardChunkHeader& header,
                                                                std::span<const uint8_t> chunk) {
    const uint32_t index = header.EffectiveIndex();
    const bool continuation =
        inProgress_ && header.payloadHash == current_.hash && index == expectedIndex_;
    if (!continuation) {
        if (index != 0) {
            Reset();
            return Step::kOutOfOrder;
        }
        Reset();
        current_.hash = header.payloadHash;
        current_.type = header.payloadType;
    }
    if (current_.bytes.size() + chunk.size() > MaxClipboardWireBytes(current_.type)) {
        const uint8_t type = current_.type;
        Reset();
        current_.type = type;
        return Step::kOverLimit;
    }
    current_.bytes.insert(current_.bytes.end(), chunk.begin(), chunk.end());
    ++expectedIndex_;
    inProgress_ = header.MoreFollow();
    return inProgress_ ? Step::kWaiting : Step::kCompleted;
}

ClipboardPayload ClipboardChunkReassembly::TakeCompleted() {
    ClipboardPayload done = std::move(current_);
    current_ = {};
    return done;
}

void ClipboardChunkReassembly::Reset() {
    inProgress_ = false;
    expectedIndex_ = 0;
    current_ = {};
}

}  // namespace velmor
