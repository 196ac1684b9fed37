/*
 * Keeps the user's settings in memory behind one mutex and mirrors them to a file. Every public
 * operation locks and calls LoadOnce, which reads the file on first use. Setters build a changed
 * copy, and Persist writes it atomically before it replaces the in-memory Store. Identity text is
 * cleaned by SanitizeIdentityText on the way in and cut with CutAtCharacterBoundary on the way
 * out.
 */
#include "foundation/settings_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/settings_text.h"
#include "platform/atomic_file.h"

namespace velmor::settings {

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

// Runs only under mutex_, which every caller holds.
void SettingsStore::LoadOnce() {
    if (loaded_) {
        return;
    }
    loaded_ = true;  // a missing or bad file is not read again
    std::ifstream in(file_, std::ios::binary);
    // Reads at most kMaxSettingsFileBytes. A missing file reads nothing and parses as the
    // defaults, and any bytes past the limit lie beyond both texts anyway.
    std::string bytes(kMaxSettingsFileBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    store_ = ParseSettingsFile(bytes);
}

common::Result<void> SettingsStore::Persist(Store next) {
    if (!file_.empty() && !platform::WriteFileAtomically(file_, SerializeSettingsFile(next))) {
        // errno is saved at once, before building the message can change it.
        const int error = errno;
        return common::Fail(common::ErrorCode::kPlatformFailure,
                            file_.string() + " could not be written: " + std::strerror(error),
                            common::ErrorCategory::kPlatform, static_cast<uint32_t>(error));
    }
    // Reached only after a successful write or with an empty path, so the in-memory settings never
    // run ahead of the file.
    store_ = std::move(next);
    return {};
}

bool SettingsStore::CallFeaturesEnabled() {
    std::lock_guard lock(mutex_);
    LoadOnce();
    return store_.callFeaturesEnabled;
}

common::Result<void> SettingsStore::SetCallFeaturesEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    LoadOnce();
    Store next = store_;
    next.callFeaturesEnabled = enabled;
    return Persist(std::move(next));
}

std::string SettingsStore::DisplayName() {
    std::lock_guard lock(mutex_);
    LoadOnce();
    return store_.displayName;
}

std::string SettingsStore::Organization() {
    std::lock_guard lock(mutex_);
    LoadOnce();
    return store_.organization;
}

common::Result<void> SettingsStore::SetText(std::string Store::*field, std::string_view text) {
    std::lock_guard lock(mutex_);
    LoadOnce();
    std::string clean = SanitizeIdentityText(text);
    // The comparison happens after cleaning, so "  Ann " over a stored "Ann" writes nothing and
    // succeeds.
    if (clean == store_.*field) {
        return {};
    }
    Store next = store_;
    next.*field = std::move(clean);
    return Persist(std::move(next));
}

common::Result<void> SettingsStore::SetDisplayName(std::string_view name) {
    return SetText(&Store::displayName, name);
}

common::Result<void> SettingsStore::SetOrganization(std::string_view organization) {
    return SetText(&Store::organization, organization);
}

void SettingsStore::IdentityUtf8(std::string& name, std::string& organization) {
    std::lock_guard lock(mutex_);
    LoadOnce();
    name = CutAtCharacterBoundary(
        store_.displayName.empty() ? HostNameFallback() : store_.displayName, kMaxIdentityBytes);
    organization = CutAtCharacterBoundary(store_.organization, kMaxIdentityBytes);
}

std::string SettingsStore::IdentityLabel() {
    std::lock_guard lock(mutex_);
    LoadOnce();
    // The empty check below also catches a host name that could not be read, since
    // HostNameFallback then gives "".
    std::string name = store_.displayName.empty() ? HostNameFallback() : store_.displayName;
    if (name.empty()) {
        name = "Velmor Remote user";
    }
    return FormatIdentity(name, store_.organization);
}

}  // namespace velmor::settings
