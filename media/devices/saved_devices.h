#pragma once

#include <string>
#include <string_view>

namespace velmor::media {

// The user's chosen call devices; empty text when never saved.
struct SavedDevices {
    std::string cameraId;
    std::string cameraName;
    std::string micId;
    std::string micName;
};

inline constexpr std::string_view kSelectedCameraIdKey = "Velmor.SelectedCameraId";
inline constexpr std::string_view kSelectedCameraNameKey = "Velmor.SelectedCameraName";
inline constexpr std::string_view kSelectedMicIdKey = "Velmor.SelectedMicId";
inline constexpr std::string_view kSelectedMicNameKey = "Velmor.SelectedMicName";

// Kept in the user settings. A save returns false when the choice could not be written
// whole (errno then says why).
SavedDevices LoadSavedDevices();
bool SaveCameraChoice(const std::string& id, const std::string& name);
bool SaveMicChoice(const std::string& id, const std::string& name);

}  // namespace velmor::media
