#include "media/devices/saved_devices.h"

#include "base/logger.h"
#include "platform/user_settings.h"

namespace velmor::media {

SavedDevices LoadSavedDevices() {
    const platform::UserSettings& settings = platform::StoredUserSettings();
    return SavedDevices{settings.GetString(kSelectedCameraIdKey, ""),
                        settings.GetString(kSelectedCameraNameKey, ""),
                        settings.GetString(kSelectedMicIdKey, ""),
                        settings.GetString(kSelectedMicNameKey, "")};
}

void SaveCameraChoice(const std::string& id, const std::string& name) {
    platform::UserSettings& settings = platform::StoredUserSettings();
    settings.Set(kSelectedCameraIdKey, id);
    settings.Set(kSelectedCameraNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Camera choice saved: '{}'.", name);
}

void SaveMicChoice(const std::string& id, const std::string& name) {
    platform::UserSettings& settings = platform::StoredUserSettings();
    settings.Set(kSelectedMicIdKey, id);
    settings.Set(kSelectedMicNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Microphone choice saved: '{}'.", name);
}

}  // namespace velmor::media
