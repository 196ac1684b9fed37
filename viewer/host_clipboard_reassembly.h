#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/clipboard_chunk_message.h"

namespace velmor {

// One clipboard payload the host finished sending.
struct HostClipboardPayload {
    uint8_t type = 1;
    std::vector<uint8_t> bytes;
    uint64_t hash = 0;
};

// Puts the host's clipboard chunks back together. A chunk out of sequence abandons
// the transfer; index 0 always starts a new one.
class HostClipboardReassembly {
  public:
    struct Outcome {
        bool endSession = false;  // the transfer grew past 64 MiB
        std::optional<HostClipboardPayload> completed;
    };

    Outcome Accept(const ClipboardChunkHeader& header, std::vector<uint8_t> chunk);

  private:
    bool inProgress_ = false;
    uint64_t currentHash_ = 0;
    uint8_t currentType_ = 1;
    uint32_t expectedIndex_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace velmor
