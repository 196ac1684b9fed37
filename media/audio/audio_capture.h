#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result.h"
#include "media/audio/audio_types.h"
#include "media/audio/own_playback.h"

namespace velmor::audio {

// Called once per chunk of frameDuration x sampleRate / 1000 frames, on the capture's
// own thread: interleaved samples, the frame count, and the steady-clock time in
// microseconds at which the chunk's last sample was recorded.
using AudioFrameCallback =
    std::function<void(const int16_t* samples, uint32_t frames, uint64_t captureTimeUs)>;

// Records what the computer plays (the monitor of the default output) or the default
// microphone, chosen by AudioConfig::captureSystemAudio, and hands it on in fixed
// chunks. System-audio chunks recorded while this process's own players were audible
// are delivered silent. A stream the sound server drops (the server restarted or went
// away) is opened again once it answers, tried every kReopenInterval until Stop.
class AudioCapture {
  public:
    static constexpr std::chrono::milliseconds kReopenInterval{1500};

    // A system-audio capture mutes itself while `ownPlayback` (which outlives it) is
    // audible; a microphone's needs none.
    explicit AudioCapture(const OwnPlayback* ownPlayback = nullptr) : ownPlayback_(ownPlayback) {}
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Opens the device before returning: a device or server that cannot be used is an
    // error (not logged: the caller says it) and nothing runs. While running, a second Start
    // changes nothing.
    common::Result<void> Start(const AudioConfig& config, AudioFrameCallback callback);
    // When it returns, the callback is not running and will not run again. Must not be
    // called from the callback.
    void Stop();
    AudioDeviceFormat DeviceFormat() const;
    bool IsRunning() const { return running_; }
    // Running, but its stream was dropped and is not open again yet.
    bool StreamLost() const { return streamLost_; }
    uint64_t FramesCaptured() const { return framesCaptured_; }
    // Chunks muted because this process's own playback was audible.
    uint64_t OwnPlaybackMutedCount() const { return ownPlaybackMuted_; }

  private:
    struct Source;
    void Run(std::unique_ptr<Source> source);
    // Opens the source's stream again, trying until it opens (true) or Stop (false).
    bool Reopen(Source& source);

    const OwnPlayback* ownPlayback_;
    std::atomic<bool> running_{false};
    std::atomic<bool> streamLost_{false};
    // Wakes a wait between tries to reopen when Stop is called.
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    std::atomic<uint64_t> framesCaptured_{0};
    std::atomic<uint64_t> ownPlaybackMuted_{0};
    mutable std::mutex formatMutex_;
    AudioDeviceFormat format_;
    std::thread thread_;
};

}  // namespace velmor::audio
