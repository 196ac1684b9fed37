#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/devices/camera_frame_sink.h"
#include "media/devices/device_info.h"
#include "platform/camera_source.h"

namespace velmor::media {

// What keeps the local camera open. Each use holds the camera at most once.
enum class CameraUse : uint8_t {
    kDeviceTest = 1,  // the settings page's camera test
    kLobby = 2,       // the lobby before a meeting
    kCall = 4,        // the camera switch of a call
};

// The local camera, shared by the device test, the lobby and the call: it runs while
// any use holds it, so ending the test leaves a call's camera on. Every picture is kept
// as the newest one for the preview views and handed to the frame sink. The hold
// operations run on the interface thread; pictures arrive on the camera queue.
class CameraPreview {
  public:
    // Pictures are B, G, R, A bytes, rows packed, top row first.
    using PictureReader = std::function<void(int width, int height, const uint8_t* pixels)>;

    // `sink` gets every picture; what it feeds must outlive this (going away stops the
    // camera).
    explicit CameraPreview(std::unique_ptr<platform::CameraSource> source,
                           CameraFrameSink sink = {});
    ~CameraPreview();
    CameraPreview(const CameraPreview&) = delete;
    CameraPreview& operator=(const CameraPreview&) = delete;

    // Replaces the camera source; stops the camera and drops every hold first.
    void UseSource(std::unique_ptr<platform::CameraSource> source);
    // The cameras of the source in the order it lists them.
    std::vector<DeviceInfo> Devices();
    // False for an empty id; otherwise whether a listed camera has exactly this id.
    bool DeviceStillPresent(const std::string& uniqueId);

    // Gives `use` its hold. When nothing held the camera it starts the camera with this
    // id (the first camera when the id is empty or names none). True when the camera
    // runs afterwards; a failed start leaves `use` without a hold.
    bool Start(CameraUse use, const std::string& cameraId);
    // Takes `use`'s hold away; the last hold stops the camera.
    void Stop(CameraUse use);
    // Takes every hold away and stops the camera.
    void StopAll();
    // Restarts a running camera on `cameraId`, keeping the holds; false when it then
    // does not run, every hold gone. Nothing while the camera is off.
    bool SwitchTo(const std::string& cameraId);

    bool Running() const;
    bool HeldBy(CameraUse use) const;

    // Runs `reader` with the newest picture under the picture lock (the pixels live only
    // that long); nothing before the first picture or after the camera stopped.
    void WithPicture(const PictureReader& reader) const;
    // Grows with every picture, so a view repaints only for a new one.
    uint64_t PictureSerial() const;

  private:
    bool StartLocked(const std::string& cameraId);
    void StopLocked();
    void KeepPicture(const platform::CameraPicture& picture);
    void DropPicture();

    const CameraFrameSink sink_;
    mutable std::mutex mutex_;  // the source and the holds; never taken on the camera queue
    std::unique_ptr<platform::CameraSource> source_;
    uint8_t holds_ = 0;
    bool running_ = false;

    mutable std::mutex pictureMutex_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
    uint64_t serial_ = 0;
};

}  // namespace velmor::media
