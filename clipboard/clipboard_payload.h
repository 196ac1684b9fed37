#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmor {

enum class ClipboardPayloadType : uint8_t {
    kText = 1,
    kImage = 2,
    kFiles = 3,
    // Copied files announced by name and size only; other peers send it, this system
    // never does.
    kFileManifest = 5,
};

// One clipboard content in flight between host and viewer.
struct ClipboardPayload {
    uint8_t type = static_cast<uint8_t>(ClipboardPayloadType::kText);
    // The content's identity, for echo suppression; 0 means none.
    uint64_t hash = 0;
    // Files payloads: how many files; else 0.
    uint32_t fileCount = 0;
    std::vector<uint8_t> bytes;
    // A copy made while the session was cut, sent as it resumed (kClipboardCatchUp).
    bool catchUp = false;
};

// 64-bit FNV-1a.
uint64_t Fnv1a64(std::span<const uint8_t> bytes);
// A text payload's hash: FNV-1a over the text as UTF-16 little-endian without a
// byte-order mark, so both ends agree whatever their native text form. 0 when `utf8`
// is not valid UTF-8.
uint64_t ClipboardTextHash(std::string_view utf8);

}  // namespace velmor
