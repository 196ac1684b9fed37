/*
 * Streams a synthetic participant pattern from its own reader_ thread. Start launches Run, which
 * waits interval_ on wake_ between pictures. Run then redraws one buffer of four bytes per pixel
 * for the current participant id and frame number, hands it to the callback and counts it in
 * delivered_. The same buffer is overwritten for every later picture. Stop sets stopping_ under
 * mutex_, wakes the wait and joins, after which Start may run again.
 */
#include "platform/memory/camera_source_memory.h"

#include <pthread.h>

#include <string>
#include <vector>

#include "platform/memory/participant_pattern.h"

namespace velmor::platform {

MemoryCameraSource::MemoryCameraSource(uint16_t participantId, int width, int height,
                                       std::chrono::milliseconds interval)
    : width_(width), height_(height), interval_(interval), participantId_(participantId) {}

MemoryCameraSource::~MemoryCameraSource() {
    Stop();
}

std::vector<CameraDevice> MemoryCameraSource::Devices() {
    return {{kDeviceId, "Test Camera"}};
}

CameraPermission MemoryCameraSource::Permission() {
    return permission_.load();
}

common::Result<CameraDevice> MemoryCameraSource::Start(const std::string&,
                                                       CameraPictureCallback onPicture) {
    if (permission_.load() == CameraPermission::kDenied) {
        return common::Fail(common::ErrorCode::kPlatformFailure, "camera access is denied",
                            common::ErrorCategory::kPlatform);
    }
    // A second Start while the thread runs is refused; any device id is accepted.
    if (reader_.joinable()) {
        return common::Fail(common::ErrorCode::kNotInitialized, "camera already started");
    }
    {
        std::lock_guard lock(mutex_);
        // stopping_ starts true and Stop leaves it true, so it must be cleared first, or Run would
        // return at its first wait.
        stopping_ = false;
    }
    reader_ = std::thread([this, onPicture = std::move(onPicture)] {
        // Linux thread names hold at most 15 characters plus the terminator, and a longer name
        // makes the call fail.
        pthread_setname_np(pthread_self(), std::string(kCameraQueueName).substr(0, 15).c_str());
        Run(onPicture);
    });
    // The callback may already be running on the new thread by the time this returns.
    return Devices().front();
}

void MemoryCameraSource::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool MemoryCameraSource::Running() const {
    return reader_.joinable();
}

void MemoryCameraSource::SetParticipantId(uint16_t participantId) {
    participantId_ = participantId;
}

void MemoryCameraSource::SetPermission(CameraPermission permission) {
    permission_ = permission;
}

uint32_t MemoryCameraSource::PicturesDelivered() const {
    return delivered_.load();
}

void MemoryCameraSource::Run(const CameraPictureCallback& onPicture) {
    // Sized once, as width*height*4: 640x480 gives 1,228,800 bytes.
    std::vector<uint8_t> picture(static_cast<size_t>(width_) * height_ * 4);
    for (uint32_t frame = 0;; ++frame) {
        {
            std::unique_lock lock(mutex_);
            // The wait returns true only when stopping_ is set, so Stop ends the thread at once
            // rather than after the interval, and spurious wakeups keep waiting.
            if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
                return;
            }
        }
        DrawParticipantPattern(participantId_.load(), frame, picture.data(), width_, height_);
        if (onPicture) {
            onPicture(CameraPicture{width_, height_, picture.data(), picture.size()});
        }
        ++delivered_;
    }
}

}  // namespace velmor::platform
