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
void SetCallFeaturesEnabled(bool enabled) {
    ProcessStore().SetCallFeaturesEnabled(enabled);
}
std::string DisplayName() {
    return ProcessStore().DisplayName();
}
std::string Organization() {
    return ProcessStore().Organization();
}
void SetDisplayName(std::string_view name) {
    ProcessStore().SetDisplayName(name);
}
void SetOrganization(std::string_view organization) {
    ProcessStore().SetOrganization(organization);
}
void IdentityUtf8(std::string& name, std::string& organization) {
    ProcessStore().IdentityUtf8(name, organization);
}
std::string IdentityLabel() {
    return ProcessStore().IdentityLabel();
}

}  // namespace velmor::settings
