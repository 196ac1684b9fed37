#pragma once

#include <memory>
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

// The per-user string store the choices persist in (the user defaults). The
// application installs the real one at start-up; until then choices live in memory
// for the run only.
class DefaultsStore {
  public:
    virtual ~DefaultsStore() = default;
    // Empty when the key is missing.
    virtual std::string Get(std::string_view key) const = 0;
    virtual void Set(std::string_view key, std::string_view value) = 0;
};

void SetDefaultsStore(std::shared_ptr<DefaultsStore> store);

inline constexpr std::string_view kSelectedCameraIdKey = "Velmor.SelectedCameraId";
inline constexpr std::string_view kSelectedCameraNameKey = "Velmor.SelectedCameraName";
inline constexpr std::string_view kSelectedMicIdKey = "Velmor.SelectedMicId";
inline constexpr std::string_view kSelectedMicNameKey = "Velmor.SelectedMicName";

SavedDevices LoadSavedDevices();
void SaveCameraChoice(const std::string& id, const std::string& name);
void SaveMicChoice(const std::string& id, const std::string& name);

}  // namespace velmor::media
