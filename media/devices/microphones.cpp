/*
 * Lists microphones, checks whether a saved one is still listed, and runs the microphone test.
 * MicPreview owns one AudioCapture while it runs, and it turns each captured chunk into a 0 to 100
 * level with MicLevelOf before calling the caller's callback. Start and Stop are serialised by
 * mutex_, while running_ is atomic so that Running can read it without the lock.
 */
#include "media/devices/microphones.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "base/logger.h"
#include "media/audio/audio_capture.h"
#include "platform/audio_streams.h"

namespace velmor::media {
namespace {}  // namespace

std::vector<DeviceInfo> EnumerateAudioDevices() {
    std::vector<DeviceInfo> devices;
    for (auto& entry : platform::ListAudioInputDevices())
        devices.push_back({std::move(entry.id), std::move(entry.name)});
    return devices;
}

bool AudioDeviceStillPresent(const std::string& uniqueId) {
    if (uniqueId.empty())
        return false;
    for (const auto& device : EnumerateAudioDevices()) {
        if (device.uniqueId == uniqueId)
            return true;
    }
    return false;
}

int MicLevelOf(std::span<const int16_t> samples) {
    if (samples.empty())
        return 0;
    double sumOfSquares = 0;
    for (int16_t sample : samples) {
        // Dividing by 32768 puts each sample in the range -1 to just under 1.
        const double x = sample / 32768.0;
        sumOfSquares += x * x;
    }
    const double mean = sumOfSquares / static_cast<double>(samples.size());
    // For example, a constant amplitude of 2048 gives x = 0.0625 and mean = 0.00390625; the fourth
    // root is 0.25, and times 140 that is 35. A full-scale signal gives 140, which is clamped to
    // 100.
    const long level = std::lround(std::sqrt(std::sqrt(mean)) * 140);
    return level < 1 ? 0 : level > 100 ? 100 : static_cast<int>(level);
}

MicPreview::MicPreview() = default;

MicPreview::~MicPreview() {
    Stop();
}

void MicPreview::Start(MicLevelCallback callback, const std::string& micId) {
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    audio::AudioConfig config{48000, 1, 64000, 20, false, micId};
    capture_ = std::make_unique<audio::AudioCapture>();
    auto started = capture_->Start(config, [callback = std::move(callback)](
                                               const int16_t* samples, uint32_t frames, uint64_t) {
        // Chunks with no samples report nothing, and the capture timestamp is ignored.
        if (callback && samples != nullptr && frames != 0)
            callback(MicLevelOf({samples, frames}));
    });
    auto log = common::Logger::GetCoreLogger();
    if (!started) {
        log->error("[MEDIA] Mic test could not start: {}", started.error().ToString());
        // A capture that failed to start is discarded at once, so running_ stays false and a later
        // Start tries again.
        capture_.reset();
        return;
    }
    running_ = true;
    log->info("[MEDIA] Mic test started on '{}'.", micId);
}

void MicPreview::Stop() {
    std::lock_guard lock(mutex_);
    // exchange lets only the first Stop after a start reset the capture and log; later calls
    // return at once.
    if (!running_.exchange(false))
        return;
    capture_.reset();
    common::Logger::GetCoreLogger()->info("[MEDIA] Mic test stopped.");
}

}  // namespace velmor::media
