/*
 * Reads and writes the chosen camera and microphone as id and name pairs in the user settings;
 * missing values read as empty text.
 */
#include "media/devices/saved_devices.h"

#include <cerrno>
#include <cstring>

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

namespace {

bool SaveChoice(std::string_view idKey, std::string_view nameKey, const std::string& id,
                const std::string& name, const char* what) {
    platform::UserSettings& settings = platform::StoredUserSettings();
    // The && means the name is written only when the id write succeeded.
    const bool saved = settings.Set(idKey, id) && settings.Set(nameKey, name);
    // errno is read straight after the writes because logging may change it. It is restored before
    // returning so that the caller sees the write's error.
    const int error = errno;
    if (saved) {
        common::Logger::GetCoreLogger()->info("[MEDIA] {} choice saved: '{}'.", what, name);
    } else {
        common::Logger::GetCoreLogger()->warn("[MEDIA] {} choice '{}' could not be saved: {}", what,
                                              name, std::strerror(error));
    }
    errno = error;
    return saved;
}

}  // namespace

bool SaveCameraChoice(const std::string& id, const std::string& name) {
    return SaveChoice(kSelectedCameraIdKey, kSelectedCameraNameKey, id, name, "Camera");
}

bool SaveMicChoice(const std::string& id, const std::string& name) {
    return SaveChoice(kSelectedMicIdKey, kSelectedMicNameKey, id, name, "Microphone");
}

}  // namespace velmor::media
