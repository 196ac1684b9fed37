#pragma once

#include <string>
#include <string_view>

namespace velmor {

// Encodes each wide character as one Unicode code point in one to four UTF-8 bytes.
// Values that are no code point (surrogates, past U+10FFFF) become U+FFFD, so the
// result is always valid UTF-8.
std::string WideToUtf8(std::wstring_view text);

// The text without control characters (bytes below 0x20, 0x7F, and the C1 controls
// U+0080 to U+009F in UTF-8), for putting text that came from a peer or a file on a
// log line: it cannot break the line or forge another one.
std::string StripControlCharacters(std::string_view text);

// Text a peer or a file chose, made fit for one log line: bytes that are not UTF-8
// become U+FFFD and control characters are dropped.
std::string LoggableText(std::string_view text);

// Why a file could not be written, as words for a line that says so: " (No space left on
// device)" for an errno value, "" for 0 (nothing told why).
std::string ReasonInParentheses(int error);

}  // namespace velmor
