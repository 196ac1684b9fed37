#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::platform {

// Interleaved signed 16-bit PCM moved one chunk at a time.
struct AudioStreamFormat {
    uint32_t sampleRate = 48000;
    uint16_t channels = 2;
    uint32_t framesPerChunk = 960;

    size_t ChunkSamples() const { return size_t{framesPerChunk} * channels; }
};

// What an input records.
enum class AudioInputSource {
    // Everything the default output device plays (its monitor).
    kSystemOutput,
    // The default input device.
    kDefaultMicrophone,
};

// One input device as the audio server lists it.
struct AudioDeviceEntry {
    std::string id;
    std::string name;
};

// A recording stream. Not thread-safe: one reading thread.
class AudioInput {
  public:
    virtual ~AudioInput() = default;
    // Blocks until `chunk` (framesPerChunk x channels samples) is filled; an error means
    // the stream is gone for good. Audio that waited longer than a few chunks to be read
    // is skipped, so what is read stays recent.
    virtual common::Result<void> ReadChunk(std::span<int16_t> chunk) = 0;
    // How long ago, in microseconds, the newest sample just read reached the device.
    virtual uint64_t LatencyUs() = 0;
    virtual const std::string& DeviceName() const = 0;
};

// A playback stream. Not thread-safe: one writing thread.
class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // Queues the samples; blocks while the device queue is full, so a writer that keeps
    // it filled is paced by the device clock.
    virtual common::Result<void> Write(std::span<const int16_t> samples) = 0;
    // How long, in microseconds, a sample written now waits before it is heard.
    virtual uint64_t LatencyUs() = 0;
    virtual const std::string& DeviceName() const = 0;
};

// Opening happens at once: an error says the device or server cannot be used. The
// server is the one the environment names (PULSE_SERVER), else the user's own.
// `deviceId` picks a device other than the default (empty: the default one).
common::Result<std::unique_ptr<AudioInput>> OpenAudioInput(AudioInputSource source,
                                                           const AudioStreamFormat& format,
                                                           std::string_view deviceId = {});
common::Result<std::unique_ptr<AudioOutput>> OpenAudioOutput(const AudioStreamFormat& format,
                                                             std::string_view deviceId = {});

// Input devices that are not the monitor of an output, in the server's order; when
// there are none, the default input alone. Empty when the server cannot be reached.
std::vector<AudioDeviceEntry> ListAudioInputDevices();

}  // namespace velmor::platform
