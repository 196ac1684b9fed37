#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "clipboard/clipboard_payload.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor {

// Puts one peer's clipboard chunks back together. A chunk that does not continue the
// transfer under way abandons it; index 0 always starts a new one.
class ClipboardChunkReassembly {
  public:
    enum class Step {
        kWaiting,     // appended; more chunks follow
        kCompleted,   // the payload is whole: take it with TakeCompleted
        kOutOfOrder,  // dropped with the transfer under way
        // The transfer would pass MaxClipboardWireBytes, or is a picture larger than a copy
        // may hold: dropped with it.
        kOverLimit,
    };

    Step Accept(const ClipboardChunkHeader& header, std::span<const uint8_t> chunk);
    // The payload finished by the last Accept.
    ClipboardPayload TakeCompleted();
    // The type of the transfer under way, or of the one just dropped or completed.
    uint8_t Type() const { return current_.type; }
    // Chunks of the current (or just completed) transfer.
    uint32_t Chunks() const { return expectedIndex_; }
    void Reset();

  private:
    // Drops the transfer under way, keeping its type for Type().
    Step DropOverLimit();

    bool inProgress_ = false;
    uint32_t expectedIndex_ = 0;
    ClipboardPayload current_;
};

}  // namespace velmor
