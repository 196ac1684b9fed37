/*
 * Fetches /version.json from the maintenance server and turns it into an UpdateInfo. For a build
 * at or above kFirstNewerBuild that carries any Linux field, InfoFromFeed checks a signature over
 * the version, build number and package hash against either key. Only a passing signature lets it
 * set updateAvailable. IsVerifiedOffer runs the same check on an UpdateInfo and also requires a
 * build newer than the running one.
 */
#include "records/update_check.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "foundation/text.h"
#include "records/http_client.h"
#include "records/update_signature.h"

namespace velmor {
namespace {

using nlohmann::json;

constexpr const char* kUnreadable = "The update feed was not readable.";
constexpr const char* kRefused = "The update was refused: its signature did not check out.";

std::string StringField(const json& feed, const char* key) {
    const auto found = feed.find(key);
    // A missing or non-string field gives an empty string, so a numeric "version" reads as empty.
    return found != feed.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool HasPlatformKeys(const json& feed) {
    return feed.contains("download_url_linux") || feed.contains("package_hash_linux") ||
           feed.contains("signature_linux");
}

bool SignatureHolds(const UpdateInfo& info, const std::array<std::string, 2>& keys) {
    return update::VerifyUpdateManifest(
        update::UpdateManifest(info.version, info.buildNumber, info.packageHash), info.signature,
        keys);
}

}  // namespace

UpdateInfo InfoFromFeed(std::string_view body, const std::array<std::string, 2>& keys) {
    UpdateInfo info;
    // Parsing without exceptions marks bad JSON as discarded instead of throwing.
    const json feed = json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) {
        info.errorText = kUnreadable;
        return info;
    }
    if (const auto build = feed.find("build_number"); build != feed.end()) {
        // A negative number, a non-number and 4294967296 are all refused as unreadable rather than
        // cut down. A missing build_number keeps UpdateInfo's own value.
        if (!build->is_number_unsigned() ||
            build->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
            info.errorText = kUnreadable;
            return info;
        }
        info.buildNumber = build->get<uint32_t>();
    }
    info.version = StringField(feed, "version");
    info.packageHash = StringField(feed, "package_hash_linux");
    info.releaseNotes = StringField(feed, "release_notes");
    info.downloadUrl = StringField(feed, "download_url_linux");
    if (info.downloadUrl.empty()) {
        // The generic download_url is used only when there is no Linux-specific one.
        info.downloadUrl = StringField(feed, "download_url");
    }
    info.signature = StringField(feed, "signature_linux");
    // A build below kFirstNewerBuild, or a feed with no Linux field, returns here unchecked, and
    // updateAvailable is not set by this function.
    if (info.buildNumber < kFirstNewerBuild || !HasPlatformKeys(feed)) {
        return info;
    }
    // The signature covers only the version, build number and package hash. The download URL and
    // release notes are not part of what is checked.
    if (!SignatureHolds(info, keys)) {
        common::Logger::GetCoreLogger()->error(
            "[UPDATE] REJECTED build {} - the manifest signature is {} (v{}).", info.buildNumber,
            info.signature.empty() ? "missing" : "invalid", StripControlCharacters(info.version));
        info.errorText = kRefused;
        return info;
    }
    // A verified feed with no download URL offers nothing.
    info.updateAvailable = !info.downloadUrl.empty();
    return info;
}

bool IsVerifiedOffer(const UpdateInfo& info, const std::array<std::string, 2>& keys) {
    // The build must be strictly newer than the running kBuildNumber.
    return info.buildNumber > kBuildNumber && SignatureHolds(info, keys);
}

UpdateInfo CheckForUpdate(const MaintenanceSettings& settings) {
    UpdateInfo info;
    if (settings.serverAddress.empty()) {
        info.errorText = "No update server is configured.";
        return info;
    }
    std::string body;
    const HttpResult result =
        HttpGet(MaintenanceUrl(settings, "/version.json"),
                HttpLimits{.connectSeconds = 12, .totalSeconds = 12, .stallSeconds = 12}, body);
    // If the request did not complete, libcurl's error is used, or a fallback text when there is
    // none. Any status but 200 is reported with its number.
    if (!result.completed) {
        info.errorText = result.error.empty() ? "No response from the server." : result.error;
    } else if (result.status != 200) {
        info.errorText = "Update server answered " + std::to_string(result.status) + ".";
    } else {
        info = InfoFromFeed(body, settings.updateKeys);
    }
    return info;
}

}  // namespace velmor
