/*
 * Checks, repairs and converts UTF-8 text with one strict decoder, NextCodePoint, that every
 * function except WidenBytes walks the text with. IsValidUtf8 and ReplaceInvalidUtf8 step through
 * whole sequences, and the bounded readers cut a C string at its first zero byte and then validate
 * it.
 */
#include "foundation/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace velmor {

namespace {

// Decodes the code point at text[i], advancing i; false on any malformed sequence.
bool NextCodePoint(std::string_view text, size_t& i, uint32_t& point) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (lead < 0x80) {
        point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        point = lead & 0x07;
    } else {
        return false;
    }
    // The last continuation byte sits at i + extra, so it must lie inside the text; a lead C3 as
    // the final byte fails here.
    if (i + extra >= text.size())
        return false;
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms are refused by the least value each length may carry: C0 80 decodes to 0 with
    // one extra byte, below 0x80, and fails.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return false;
    // i moves only on success, so after a failure the caller still sees the failing lead.
    i += extra + 1;
    return true;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    uint32_t point = 0;
    for (size_t i = 0; i < text.size();) {
        if (!NextCodePoint(text, i, point))
            return false;
    }
    return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    uint32_t point = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        if (NextCodePoint(text, i, point)) {
            out.append(text.substr(start, i - start));
        } else {
            out.append("\xEF\xBF\xBD");
            // Only the byte that failed is skipped, so 'A', C3, 'B' yields A, U+FFFD, B and the B
            // is still kept.
            ++i;
        }
    }
    return out;
}

std::string Utf8Bounded(const char* text, size_t maxBytes) {
    if (text == nullptr || maxBytes == 0)
        return {};
    const void* zero = std::memchr(text, 0, maxBytes);
    // With no zero byte in the first maxBytes, all of them are taken.
    const size_t length = zero ? static_cast<const char*>(zero) - text : maxBytes;
    const std::string_view bytes(text, length);
    return IsValidUtf8(bytes) ? std::string(bytes) : std::string();
}

std::wstring Utf8ToWideBounded(const char* text, size_t maxBytes) {
    const std::string utf8 = Utf8Bounded(text, maxBytes);
    std::wstring wide;
    uint32_t point = 0;
    for (size_t i = 0; i < utf8.size();) {
        // The text already passed IsValidUtf8, so each call succeeds and its result needs no
        // check.
        NextCodePoint(utf8, i, point);
        wide.push_back(static_cast<wchar_t>(point));
    }
    return wide;
}

std::wstring WidenBytes(std::string_view text) {
    std::wstring wide;
    // Nothing is decoded: byte 0xC3 becomes U+00C3 whatever follows it.
    for (const char c : text)
        wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

}  // namespace velmor
