#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "foundation/settings_file.h"

namespace velmor::settings {

// The settings of one settings file: read on first use, rewritten whole after every
// change. Any thread may call any operation; one mutex serialises them, file access
// included. A missing or bad file gives the defaults. A change that cannot be written
// (a full disk, a folder that refuses it) is not made: every setting keeps the value
// the file holds, and the setter says why.
class SettingsStore {
  public:
    // An empty path keeps the settings in memory only.
    explicit SettingsStore(std::filesystem::path file);

    bool CallFeaturesEnabled();
    // Rewrites the file even when the value is unchanged.
    common::Result<void> SetCallFeaturesEnabled(bool enabled);

    std::string DisplayName();
    std::string Organization();
    // Store the sanitised text; the file is rewritten only when it changed.
    common::Result<void> SetDisplayName(std::string_view name);
    common::Result<void> SetOrganization(std::string_view organization);

    // What this machine presents to peers: the display name, else the host name, and
    // the organisation, each cut to 192 bytes on a character boundary. The name may be
    // empty.
    void IdentityUtf8(std::string& name, std::string& organization);
    // FormatIdentity of the display name (else the host name, else "Velmor Remote
    // user") and the organisation.
    std::string IdentityLabel();

  private:
    void LoadOnce();
    // Writes `next` and, once it is in the file, makes it the settings.
    common::Result<void> Persist(Store next);
    common::Result<void> SetText(std::string Store::*field, std::string_view text);

    std::mutex mutex_;
    const std::filesystem::path file_;
    bool loaded_ = false;
    Store store_;
};

}  // namespace velmor::settings
