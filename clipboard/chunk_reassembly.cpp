#include "clipboard/chunk_reassembly.h"

#include <utility>

#include "clipboard/image_payload.h"
#include "foundation/wire_bytes.h"

namespace velmor {
namespace {

// A picture whose pixels pass what a copy may hold, by the length of the picture it
// announces: its sender should not have sent it, and it is refused as a payload past its
// bound is, not dropped as a broken one.
bool PictureOverBound(const ClipboardPayload& payload) {
    return payload.type == static_cast<uint8_t>(ClipboardPayloadType::kImage) &&
           payload.bytes.size() >= 4 && LoadU32(payload.bytes, 0) > kMaxDibBytes;
}

}  // namespace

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
        current_.catchUp = header.CatchUp();
    }
    if (current_.bytes.size() + chunk.size() > MaxClipboardWireBytes(current_.type)) {
        return DropOverLimit();
    }
    current_.bytes.insert(current_.bytes.end(), chunk.begin(), chunk.end());
    ++expectedIndex_;
    inProgress_ = header.MoreFollow();
    if (inProgress_) {
        return Step::kWaiting;
    }
    return PictureOverBound(current_) ? DropOverLimit() : Step::kCompleted;
}

ClipboardChunkReassembly::Step ClipboardChunkReassembly::DropOverLimit() {
    const uint8_t type = current_.type;
    Reset();
    current_.type = type;
    return Step::kOverLimit;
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
