#include "media/devices/saved_devices.h"

#include "base/logger.h"
#include "platform/user_defaults.h"

namespace velmor::media {

SavedDevices LoadSavedDevices() {
    const platform::UserDefaults& defaults = platform::StandardUserDefaults();
    return SavedDevices{defaults.GetString(kSelectedCameraIdKey, ""),
                        defaults.GetString(kSelectedCameraNameKey, ""),
                        defaults.GetString(kSelectedMicIdKey, ""),
                        defaults.GetString(kSelectedMicNameKey, "")};
}

void SaveCameraChoice(const std::string& id, const std::string& name) {
    platform::UserDefaults& defaults = platform::StandardUserDefaults();
    defaults.Set(kSelectedCameraIdKey, id);
    defaults.Set(kSelectedCameraNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Camera choice saved: '{}'.", name);
}

void SaveMicChoice(const std::string& id, const std::string& name) {
    platform::UserDefaults& defaults = platform::StandardUserDefaults();
    defaults.Set(kSelectedMicIdKey, id);
    defaults.Set(kSelectedMicNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Microphone choice saved: '{}'.", name);
}

}  // namespace velmor::media
