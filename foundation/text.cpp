/*
 * Text conversions for display and logs. They turn wide text into UTF-8, remove control
 * characters, combine the two steps for logging and format error-number reasons for messages.
 */
#include "foundation/text.h"

#include <cstdint>
#include <cstring>

#include "foundation/utf8_text.h"

namespace velmor {

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wide : text) {
        // Each wchar_t is taken as a whole code point, and surrogates and values above U+10FFFF
        // become U+FFFD. For example, U+00E9 encodes as 0xC3 0xA9.
        auto cp = static_cast<uint32_t>(wide);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string StripControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            continue;
        }
        // 0xC2 followed by 0x80..0x9F is the UTF-8 form of the C1 controls U+0080..U+009F, so both
        // bytes are dropped.
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string LoggableText(std::string_view text) {
    // Stripping removes only bytes below 0x20, 0x7F and whole two-byte C1 characters, so it never
    // splits a multi-byte character that the replacement step leaves.
    return StripControlCharacters(ReplaceInvalidUtf8(text));
}

std::string ReasonInParentheses(int error) {
    // The result starts with a blank so it can be appended straight after a message; error 0 adds
    // nothing.
    return error == 0 ? std::string() : " (" + std::string(std::strerror(error)) + ")";
}

}  // namespace velmor
