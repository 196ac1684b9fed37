#include "viewer/host_clipboard_reassembly.h"

#include <utility>

#include "base/logger.h"

namespace velmor {

HostClipboardReassembly::Outcome HostClipboardReassembly::Accept(const ClipboardChunkHeader& header,
                                                                 std::vector<uint8_t> chunk) {
    Outcome outcome;
    const bool more = header.MoreFollow();
    const uint32_t index = header.EffectiveIndex();
    const bool continuation =
        inProgress_ && header.payloadHash == currentHash_ && index == expectedIndex_;
    if (!continuation) {
        if (index != 0) {
            buffer_.clear();
            inProgress_ = false;
            return outcome;
        }
        buffer_.clear();
        currentHash_ = header.payloadHash;
        currentType_ = header.payloadType;
        expectedIndex_ = 0;
    }
    if (buffer_.size() + chunk.size() > kMaxClipboardPayloadBytes) {
        common::Logger::GetCoreLogger()->error(
            "[CLIPBOARD] Host transfer exceeded the {} MB limit.", kMaxClipboardPayloadBytes >> 20);
        outcome.endSession = true;
        return outcome;
    }
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    inProgress_ = true;
    if (!more) {
        common::Logger::GetCoreLogger()->info(
            "[CLIPBOARD] Received host clipboard (type={}, {} bytes, hash 0x{:016X}) - applying.",
            currentType_, buffer_.size(), currentHash_);
        outcome.completed = HostClipboardPayload{currentType_, std::move(buffer_), currentHash_};
        buffer_ = {};
    }
    ++expectedIndex_;
    inProgress_ = more;
    return outcome;
}

}  // namespace velmor
