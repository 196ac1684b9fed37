#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/maintenance_settings.h"

namespace velmor {

// The result of one update check.
struct UpdateInfo {
    // Only for a newer build whose manifest signature verified and that has a download.
    bool updateAvailable = false;
    uint32_t buildNumber = 0;
    std::string version;
    std::string downloadUrl;
    std::string packageHash;  // SHA-256 of the package, 64 lower-case hexadecimal digits
    std::string releaseNotes;
    // The manifest signature, kept so the offer is verified again before it is applied.
    std::string signature;
    // A sentence for the user when the check failed or the offer was refused.
    std::string errorText;
};

// The first build this program takes as an update: the one after its own.
inline constexpr uint32_t kFirstNewerBuild = 521;

// Reads a version feed body (a JSON object). A body that is not one, or whose
// "build_number" is not a whole number from 0 to 2^32-1, is not readable. A feed
// without this platform's keys ("download_url_linux", "package_hash_linux",
// "signature_linux") offers nothing here. A newer build is offered only when its
// signature verifies under one of `keys`.
UpdateInfo InfoFromFeed(std::string_view body, const std::array<std::string, 2>& keys);

// Whether `info` is still an offer this program may apply: newer than this build and
// signed under one of `keys`.
bool IsVerifiedOffer(const UpdateInfo& info, const std::array<std::string, 2>& keys);

// Fetches GET /version.json from the server and reads it. Blocks up to 12 seconds.
UpdateInfo CheckForUpdate(const MaintenanceSettings& settings);

}  // namespace velmor
