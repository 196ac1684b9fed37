#include "foundation/settings_store.h"

#include <fstream>

#include "foundation/settings_text.h"
#include "platform/atomic_file.h"

namespace velmor::settings {

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

void SettingsStore::LoadOnce() {
    if (loaded_) {
        return;
    }
    loaded_ = true;  // a missing or bad file is not read again
    std::ifstream in(file_, std::ios::binary);
    std::string bytes(kMaxSettingsFileBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    store_ = ParseSettingsFile(bytes);
}

void SettingsStore::Persist() {
    platform::WriteFileAtomically(file_, SerializeSettingsFile(store_));
}

bool SettingsStore::CallFeaturesEnabled() {
    std::lock_guard lock(mutex_);
    LoadOnce();
    return store_.callFeaturesEnabled;
}

void SettingsStore::SetCallFeaturesEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    LoadOnce();
    store_.callFeaturesEnabled = enabled;
    Persist();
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

void SettingsStore::SetText(std::string Store::*field, std::string_view text) {
    std::lock_guard lock(mutex_);
    LoadOnce();
    std::string clean = SanitizeIdentityText(text);
    if (clean != store_.*field) {
        store_.*field = std::move(clean);
        Persist();
    }
}

void SettingsStore::SetDisplayName(std::string_view name) {
    SetText(&Store::displayName, name);
}

void SettingsStore::SetOrganization(std::string_view organization) {
    SetText(&Store::organization, organization);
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
    std::string name = store_.displayName.empty() ? HostNameFallback() : store_.displayName;
    if (name.empty()) {
        name = "Velmor Remote user";
    }
    return FormatIdentity(name, store_.organization);
}

}  // namespace velmor::settings
