#pragma once

#include <string>
#include <string_view>

namespace velmor::settings {

// The user settings the engine needs, as kept in "settings.dat".
struct Store {
    bool callFeaturesEnabled = false;
    std::string displayName;   // UTF-8
    std::string organization;  // UTF-8
};

// Longest text the file holds, in bytes.
inline constexpr size_t kMaxFileTextBytes = 4096;
// Longest file a reader needs to look at: magic, switch and two texts at their limit.
inline constexpr size_t kMaxSettingsFileBytes = 4 + 1 + 2 * (2 + kMaxFileTextBytes);

// Reads the file's bytes: "CEST", a switch byte (non-zero is on), then the display name
// and the organisation, each as a little-endian 16-bit length (at most 4096) and that
// many bytes. Bad magic gives the defaults; a text that is too long or cut short is left
// empty, together with the organisation when it is the name. Bytes after the
// organisation are ignored.
Store ParseSettingsFile(std::string_view bytes);

// The file's bytes for `store`; texts longer than 4096 bytes keep their first 4096.
std::string SerializeSettingsFile(const Store& store);

}  // namespace velmor::settings
