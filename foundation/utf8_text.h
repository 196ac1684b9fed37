#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The text with each byte that starts no well-formed sequence replaced by U+FFFD, so
// that bytes a peer chose are always valid UTF-8 in a log or on screen.
std::string ReplaceInvalidUtf8(std::string_view text);

// The text up to its first zero byte within maxBytes; empty for a null pointer, a
// maximum of 0 or bytes that are not valid UTF-8.
std::string Utf8Bounded(const char* text, size_t maxBytes);
// The same text as wide characters.
std::wstring Utf8ToWideBounded(const char* text, size_t maxBytes);

// Each byte as one wide character, for ASCII texts such as dialled targets.
std::wstring WidenBytes(std::string_view text);

}  // namespace velmor
