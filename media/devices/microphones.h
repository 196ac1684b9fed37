#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "media/devices/device_info.h"

namespace velmor::audio {
class AudioCapture;
}

namespace velmor::media {

// Microphones the audio server lists; when it lists none, its default input alone.
std::vector<DeviceInfo> EnumerateAudioDevices();
// False for an empty id; otherwise whether a listed microphone has exactly this id.
bool AudioDeviceStillPresent(const std::string& uniqueId);

// The microphone test's level, 0 to 100, once per captured chunk, on the capture's
// thread.
using MicLevelCallback = std::function<void(int level)>;

// The meter's reading of one chunk of mono samples: a fourth root of the mean square,
// scaled so that speech fills the meter.
int MicLevelOf(std::span<const int16_t> samples);

// The microphone test: records a microphone and reports its level while it runs.
class MicPreview {
  public:
    MicPreview();
    ~MicPreview();
    MicPreview(const MicPreview&) = delete;
    MicPreview& operator=(const MicPreview&) = delete;

    // Starts recording the microphone `micId` (the default input when it is empty or
    // gone) and reporting its level; nothing while it runs.
    void Start(MicLevelCallback callback, const std::string& micId);
    void Stop();
    bool Running() const { return running_.load(); }

  private:
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::unique_ptr<audio::AudioCapture> capture_;
};

}  // namespace velmor::media
