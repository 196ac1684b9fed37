/*
 * Hashes clipboard content with 64-bit FNV-1a. Raw bytes are fed as they are. Text is re-encoded
 * from UTF-8 into UTF-16 code units, each fed low byte first. Code points above the basic plane
 * become surrogate pairs, so the hash follows the UTF-16 form rather than the UTF-8 bytes.
 */
#include "clipboard/clipboard_payload.h"

#include "foundation/utf8_text.h"

namespace velmor {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

class Fnv1a {
  public:
    void Add(uint8_t byte) {
        hash_ ^= byte;
        hash_ *= kFnvPrime;
    }
    void AddUtf16(uint16_t unit) {
        Add(static_cast<uint8_t>(unit & 0xFF));
        Add(static_cast<uint8_t>(unit >> 8));
    }
    uint64_t Value() const { return hash_; }

  private:
    uint64_t hash_ = kFnvOffsetBasis;
};

// Decodes one code point of text already known to be valid UTF-8.
char32_t NextCodePoint(std::string_view text, size_t& at) {
    const auto lead = static_cast<uint8_t>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    // Lead 0xC3 gives one continuation byte and keeps its low five bits (0x3F >> 1 = 0x1F). A
    // three-byte lead keeps four bits (0x0F), and a four-byte lead keeps three (0x07).
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t point = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        point = (point << 6) | (static_cast<uint8_t>(text[at++]) & 0x3F);
    }
    return point;
}

}  // namespace

uint64_t Fnv1a64(std::span<const uint8_t> bytes) {
    Fnv1a hash;
    for (uint8_t byte : bytes) {
        hash.Add(byte);
    }
    return hash.Value();
}

uint64_t ClipboardTextHash(std::string_view utf8) {
    if (!IsValidUtf8(utf8)) {
        return 0;
    }
    Fnv1a hash;
    for (size_t at = 0; at < utf8.size();) {
        const char32_t point = NextCodePoint(utf8, at);
        if (point >= 0x10000) {
            // For example, U+1F600 leaves rest 0xF600. That gives the high unit 0xD800 + 0x3D =
            // 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
            const char32_t rest = point - 0x10000;
            hash.AddUtf16(static_cast<uint16_t>(0xD800 + (rest >> 10)));
            hash.AddUtf16(static_cast<uint16_t>(0xDC00 + (rest & 0x3FF)));
        } else {
            hash.AddUtf16(static_cast<uint16_t>(point));
        }
    }
    return hash.Value();
}

}  // namespace velmor
