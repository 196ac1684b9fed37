#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clipboard/chunk_reassembly.h"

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
        // The payload type of a transfer that grew past its bound and was dropped.
        std::optional<uint8_t> refused;
        std::optional<HostClipboardPayload> completed;
    };

    Outcome Accept(const ClipboardChunkHeader& header, std::vector<uint8_t> chunk);

  private:
    ClipboardChunkReassembly chunks_;
};

}  // namespace velmor
