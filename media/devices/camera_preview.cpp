/*
 * Shares one local camera among several uses through a bitmask of holds: the first hold starts the
 * camera and the last hold to go stops it, all under mutex_. Pictures come from the source's
 * callback into KeepPicture, which copies the newest one under a separate pictureMutex_ and then
 * passes it to the sink. WithPicture and PictureSerial let views read that copy. StopLocked clears
 * the copy, so views show no picture once the camera is off.
 */
#include "media/devices/camera_preview.h"

#include <utility>

#include "base/logger.h"

namespace velmor::media {
namespace {

// Each CameraUse value is a distinct power of two, so each use is one bit of holds_; for example,
// kLobby with kCall held gives 2 | 4 = 6.
uint8_t Bit(CameraUse use) {
    return static_cast<uint8_t>(use);
}

}  // namespace

CameraPreview::CameraPreview(std::unique_ptr<platform::CameraSource> source, CameraFrameSink sink)
    : sink_(std::move(sink)), source_(std::move(source)) {}

CameraPreview::~CameraPreview() {
    StopAll();
}

void CameraPreview::UseSource(std::unique_ptr<platform::CameraSource> source) {
    std::lock_guard lock(mutex_);
    // The camera is stopped under the old source before that source is replaced, so the old source
    // is never left running unowned.
    StopLocked();
    holds_ = 0;
    source_ = std::move(source);
}

std::vector<DeviceInfo> CameraPreview::Devices() {
    std::lock_guard lock(mutex_);
    std::vector<DeviceInfo> devices;
    if (source_) {
        for (auto& camera : source_->Devices())
            devices.push_back({std::move(camera.uniqueId), std::move(camera.name)});
    }
    return devices;
}

bool CameraPreview::Start(CameraUse use, const std::string& cameraId) {
    std::lock_guard lock(mutex_);
    // When the camera already runs, cameraId is ignored and the use just joins the running camera.
    if (!running_ && !StartLocked(cameraId))
        return false;
    // The bit is set only after a successful start, so a failed start adds no hold.
    holds_ |= Bit(use);
    return true;
}

void CameraPreview::Stop(CameraUse use) {
    std::lock_guard lock(mutex_);
    // For example, holds_ 6 with Stop(kLobby) leaves 4, so the call keeps the camera; Stop on a
    // use without a hold changes nothing.
    holds_ &= static_cast<uint8_t>(~Bit(use));
    if (holds_ == 0)
        StopLocked();
}

void CameraPreview::StopAll() {
    std::lock_guard lock(mutex_);
    holds_ = 0;
    StopLocked();
}

bool CameraPreview::SwitchTo(const std::string& cameraId) {
    std::lock_guard lock(mutex_);
    if (!running_)
        return false;
    StopLocked();
    if (StartLocked(cameraId))
        return true;
    // A failed restart leaves the camera off, so every hold is dropped to match running_.
    holds_ = 0;
    return false;
}

bool CameraPreview::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool CameraPreview::HeldBy(CameraUse use) const {
    std::lock_guard lock(mutex_);
    return (holds_ & Bit(use)) != 0;
}

// Must be called with mutex_ held. It refuses a missing source, denied permission and an empty
// device list before it tries to open anything.
bool CameraPreview::StartLocked(const std::string& cameraId) {
    auto log = common::Logger::GetCoreLogger();
    if (!source_)
        return false;
    if (source_->Permission() == platform::CameraPermission::kDenied) {
        log->error(
            "[MEDIA] Camera access is DENIED. Let this user read the camera device (the video "
            "group), then try again.");
        return false;
    }
    if (source_->Devices().empty()) {
        log->warn("[MEDIA] No camera found on this machine.");
        return false;
    }
    // The callback runs on the camera queue and reaches KeepPicture only, which never takes
    // mutex_.
    auto started = source_->Start(
        cameraId, [this](const platform::CameraPicture& picture) { KeepPicture(picture); });
    if (!started) {
        log->error("[MEDIA] Could not open the camera: {}", started.error().ToString());
        return false;
    }
    running_ = true;
    log->info("[MEDIA] Camera test started on '{}'.", started->name);
    return true;
}

// This returns at once when the camera is not running, so repeated Stop, StopAll or UseSource
// calls are harmless.
void CameraPreview::StopLocked() {
    if (!running_)
        return;
    source_->Stop();
    running_ = false;
    // Clearing the kept picture and bumping the serial makes views repaint to an empty preview.
    DropPicture();
    common::Logger::GetCoreLogger()->info("[MEDIA] Camera test stopped.");
}

void CameraPreview::KeepPicture(const platform::CameraPicture& picture) {
    if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0)
        return;
    // For example, 640 x 480 needs 1,228,800 bytes. Shorter buffers are dropped, and longer ones
    // are trimmed to that size.
    const size_t bytes = static_cast<size_t>(picture.width) * picture.height * 4;
    if (picture.length < bytes)
        return;
    {
        std::lock_guard lock(pictureMutex_);
        width_ = picture.width;
        height_ = picture.height;
        pixels_.assign(picture.pixels, picture.pixels + bytes);
        ++serial_;
    }
    // The sink is called outside the picture lock, so WithPicture readers are not held up while it
    // runs.
    if (sink_)
        sink_(picture.width, picture.height, picture.pixels, bytes);
}

void CameraPreview::DropPicture() {
    std::lock_guard lock(pictureMutex_);
    width_ = 0;
    height_ = 0;
    pixels_.clear();
    ++serial_;
}

void CameraPreview::WithPicture(const PictureReader& reader) const {
    std::lock_guard lock(pictureMutex_);
    if (!pixels_.empty())
        reader(width_, height_, pixels_.data());
}

uint64_t CameraPreview::PictureSerial() const {
    std::lock_guard lock(pictureMutex_);
    return serial_;
}

// This takes mutex_ through Devices(), so it must not be called while mutex_ is held.
bool CameraPreview::DeviceStillPresent(const std::string& uniqueId) {
    if (uniqueId.empty())
        return false;
    for (const auto& device : Devices()) {
        if (device.uniqueId == uniqueId)
            return true;
    }
    return false;
}

}  // namespace velmor::media
