#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clipboard/chunk_reassembly.h"

namespace velmor {

// Puts the host's clipboard chunks back together. A chunk out of sequence abandons
// the transfer; index 0 always starts a new one.
class HostClipboardReassembly {
  public:
    struct Outcome {
        // The payload type of a transfer that grew past its bound and was dropped.
        std::optional<uint8_t> refused;
        std::optional<ClipboardPayload> completed;
    };

    Outcome Accept(const ClipboardChunkHeader& header, std::vector<uint8_t> chunk);

  private:
    ClipboardChunkReassembly chunks_;
};

}  // namespace velmor
