#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "media/devices/device_info.h"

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

// Starts recording the microphone `micId` (the default input when it is empty or gone)
// and reporting its level; nothing while it runs.
void StartMicPreview(MicLevelCallback callback, const std::string& micId);
void StopMicPreview();
bool MicPreviewRunning();

}  // namespace velmor::media
