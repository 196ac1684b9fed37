#pragma once

#include <string>
#include <string_view>

namespace velmor::settings {

// Longest display name or organisation kept or presented, in bytes.
inline constexpr size_t kMaxIdentityBytes = 192;

// Cleans a name or organisation the user typed: tabs and line breaks become blanks,
// other control bytes go, blanks are trimmed at both ends and runs collapse to one, and
// the result holds at most 192 bytes (the cut may split a character).
std::string SanitizeIdentityText(std::string_view text);

// `text` cut to at most `maxBytes`, before the character holding byte `maxBytes`, so
// no UTF-8 character is split.
std::string CutAtCharacterBoundary(std::string_view text, size_t maxBytes);

// "name - organisation" when both are set, else whichever is set, else "".
std::string FormatIdentity(std::string_view name, std::string_view organization);

// The machine's host name without a trailing ".local"; "" when it has none.
std::string HostNameFallback();

namespace detail {
// The ".local" rule of HostNameFallback: a name of at least 7 bytes loses the suffix.
std::string WithoutLocalSuffix(std::string_view hostName);
}  // namespace detail

}  // namespace velmor::settings
