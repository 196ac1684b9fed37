#pragma once

#include <string>
#include <string_view>

#include "foundation/settings_text.h"

namespace velmor::settings {

// The process-wide user settings in $XDG_DATA_HOME/Velmor/settings.dat: the switch that
// gates calls and meetings, the display name and the organisation. The file is read on
// first use and rewritten whole after each change; see SettingsStore.

bool CallFeaturesEnabled();
void SetCallFeaturesEnabled(bool enabled);
std::string DisplayName();
std::string Organization();
void SetDisplayName(std::string_view name);
void SetOrganization(std::string_view organization);
void IdentityUtf8(std::string& name, std::string& organization);
std::string IdentityLabel();

}  // namespace velmor::settings
