#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "foundation/settings_text.h"

namespace velmor::settings {

// The process-wide user settings in $XDG_DATA_HOME/Velmor/settings.dat: the switch that
// gates calls and meetings, the display name and the organisation. The file is read on
// first use and rewritten whole after each change; a change that cannot be written is
// not made, and its setter says why. See SettingsStore.

bool CallFeaturesEnabled();
common::Result<void> SetCallFeaturesEnabled(bool enabled);
std::string DisplayName();
std::string Organization();
common::Result<void> SetDisplayName(std::string_view name);
common::Result<void> SetOrganization(std::string_view organization);
void IdentityUtf8(std::string& name, std::string& organization);
std::string IdentityLabel();

}  // namespace velmor::settings
