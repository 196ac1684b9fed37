#pragma once

#include <string>
#include <string_view>

namespace velmor {

// Encodes each wide character as one Unicode code point in one to four UTF-8 bytes.
// Values that are no code point (surrogates, past U+10FFFF) become U+FFFD, so the
// result is always valid UTF-8.
std::string WideToUtf8(std::wstring_view text);

}  // namespace velmor
