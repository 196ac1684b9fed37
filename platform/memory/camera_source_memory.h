#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/camera_source.h"

namespace velmor::platform {

// A camera for tests: it streams synthetic pictures that show a participant id (see
// participant_pattern.h) at a steady pace on its own thread.
class MemoryCameraSource final : public CameraSource {
  public:
    static constexpr const char* kDeviceId = "memory-camera-0";

    MemoryCameraSource(uint16_t participantId, int width, int height,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(33));
    ~MemoryCameraSource() override;

    std::vector<CameraDevice> Devices() override;
    CameraPermission Permission() override;
    common::Result<CameraDevice> Start(const std::string& uniqueId,
                                       CameraPictureCallback onPicture) override;
    void Stop() override;
    bool Running() const override;

    // Pictures from now on show this id.
    void SetParticipantId(uint16_t participantId);
    void SetPermission(CameraPermission permission);
    uint32_t PicturesDelivered() const;

  private:
    void Run(const CameraPictureCallback& onPicture);

    const int width_;
    const int height_;
    const std::chrono::milliseconds interval_;
    std::atomic<uint16_t> participantId_;
    std::atomic<CameraPermission> permission_{CameraPermission::kAuthorized};
    std::atomic<uint32_t> delivered_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = true;
    std::thread reader_;
};

}  // namespace velmor::platform
