#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmor::platform {

// The label of the serial queue every camera delivers its pictures on.
inline constexpr const char* kCameraQueueName = "com.velmor.camera.tap";

struct CameraDevice {
    std::string uniqueId;
    std::string name;
};

// Whether this process may open cameras.
enum class CameraPermission { kNotDetermined, kAuthorized, kDenied };

// One camera picture: B, G, R, A bytes with alpha 0xFF, rows packed (width x 4 bytes),
// top row first. The pixels are valid only during the callback.
struct CameraPicture {
    int width = 0;
    int height = 0;
    const uint8_t* pixels = nullptr;
    size_t length = 0;
};

using CameraPictureCallback = std::function<void(const CameraPicture& picture)>;

// A camera of this machine.
class CameraSource {
  public:
    virtual ~CameraSource() = default;

    // The cameras in the order the system lists them.
    virtual std::vector<CameraDevice> Devices() = 0;
    virtual CameraPermission Permission() = 0;

    // Starts the camera with this unique id, or the first camera when the id is empty
    // or names none, and returns the device that runs. Pictures arrive one at a time
    // and in order on a serial queue named kCameraQueueName; late pictures are dropped
    // rather than queued. `onPicture` must stay valid until Stop returns. A failed
    // start delivers nothing and needs no Stop.
    virtual common::Result<CameraDevice> Start(const std::string& uniqueId,
                                               CameraPictureCallback onPicture) = 0;
    // When it returns no callback runs and none will. Harmless when not started; must
    // not be called from the callback.
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
};

// The cameras of this platform.
std::unique_ptr<CameraSource> CreateCameraSource();

}  // namespace velmor::platform
