/*
 * Text helpers for the identity settings. They clean typed text, cut UTF-8 at a character
 * boundary, join the name and the organisation, and find the host name to use as a fallback name.
 */
#include "foundation/settings_text.h"

#include <unistd.h>

#include <array>
#include <cstdint>

namespace velmor::settings {

std::string SanitizeIdentityText(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The limit is checked before each byte is taken, so at most 192 bytes are kept; the final
        // trim may then shorten the result further.
        if (out.size() >= kMaxIdentityBytes) {
            break;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        } else if (static_cast<uint8_t>(c) < 0x20) {
            continue;
        }
        if (c == ' ' && (out.empty() || out.back() == ' ')) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

std::string CutAtCharacterBoundary(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    // Walk back over the continuation bytes of the character that holds byte maxBytes to
    // its lead byte; bytes that belong to no character are cut like characters.
    size_t cut = maxBytes;
    // The walk goes at most three steps back, which is enough to reach the lead byte of a
    // four-byte character. For example, maxBytes 5 on "abcd" followed by a three-byte character at
    // bytes 4..6 stops at 4 and keeps "abcd".
    while (cut > 0 && maxBytes - cut < 3 && (byteAt(cut) & 0xC0) == 0x80) {
        --cut;
    }
    // Landing on an ASCII byte or a stray continuation byte means no lead byte was found, so the
    // plain byte cut is used.
    if (byteAt(cut) < 0xC0) {
        cut = maxBytes;
    }
    return std::string(text.substr(0, cut));
}

std::string FormatIdentity(std::string_view name, std::string_view organization) {
    if (!name.empty() && !organization.empty()) {
        return std::string(name) + " - " + std::string(organization);
    }
    return std::string(name.empty() ? organization : name);
}

std::string HostNameFallback() {
    std::array<char, 256> buffer{};
    // Passing one byte less than the buffer keeps its last zero, so a truncated name stays
    // terminated.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
        return {};
    }
    return detail::WithoutLocalSuffix(buffer.data());
}

namespace detail {
std::string WithoutLocalSuffix(std::string_view hostName) {
    constexpr std::string_view kSuffix = ".local";
    if (hostName.size() > kSuffix.size() && hostName.ends_with(kSuffix)) {
        hostName.remove_suffix(kSuffix.size());
    }
    return std::string(hostName);
}
}  // namespace detail

}  // namespace velmor::settings
