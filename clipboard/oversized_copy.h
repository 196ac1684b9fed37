#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor {

// A copy too large to travel: its kind (a ClipboardPayloadType) and how much the person
// copied (a text's bytes, a picture's pixel bytes, the files' contents).
struct OversizedCopy {
    uint8_t type = 0;
    uint64_t bytes = 0;
};

// The most a copy of `type` may hold: 32 MiB of pixels for a picture, else 64 MiB.
uint64_t CopyBound(uint8_t type);
// The same in words: "32 MiB of pixels", "64 MiB".
std::string CopyBoundText(uint8_t type);

// The value of a ClipboardRefused notice: the copy's kind, and whether the end that
// sends it refused what came to it (else its own copy was not sent).
inline constexpr uint32_t kClipboardRefusedOnArrival = 0x100;
uint32_t ClipboardRefusalValue(uint8_t type, bool onArrival);

// The copying end's line: what was copied here did not go to `peer`.
std::string CopyNotSentLine(const OversizedCopy& copy, std::string_view peer);
// The receiving end's line for a copy of `type` over the bound that `peer` sent.
std::string CopyRefusedHereLine(uint8_t type, std::string_view peer);
// The line for the ClipboardRefused notice `peer` sent, as it came on the wire.
std::string CopyRefusedThereLine(uint32_t value, std::string_view peer);

}  // namespace velmor
