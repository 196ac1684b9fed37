#include "foundation/settings.h"

#include "foundation/settings_store.h"
#include "platform/folders.h"

namespace velmor::settings {
namespace {

// Process-wide because settings.dat is the user's one file: the host, the viewer and
// the dashboard read and write the same settings, and the store keeps them consistent.
SettingsStore& ProcessStore() {
    static SettingsStore store(platform::AppDataFile("settings.dat"));
    return store;
}

}  // namespace

bool CallFeaturesEnabled() {
    return ProcessStore().CallFeaturesEnabled();
}
common::Result<void> SetCallFeaturesEnabled(bool enabled) {
    return ProcessStore().SetCallFeaturesEnabled(enabled);
}
std::string DisplayName() {
    return ProcessStore().DisplayName();
}
std::string Organization() {
    return ProcessStore().Organization();
}
common::Result<void> SetDisplayName(std::string_view name) {
    return ProcessStore().SetDisplayName(name);
}
common::Result<void> SetOrganization(std::string_view organization) {
    return ProcessStore().SetOrganization(organization);
}
void IdentityUtf8(std::string& name, std::string& organization) {
    ProcessStore().IdentityUtf8(name, organization);
}
std::string IdentityLabel() {
    return ProcessStore().IdentityLabel();
}

}  // namespace velmor::settings
