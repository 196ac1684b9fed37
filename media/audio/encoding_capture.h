#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "media/audio/audio_capture.h"
#include "media/audio/audio_engine.h"
#include "media/audio/encoded_audio_frame.h"

namespace velmor::audio {

// One capture feeding one Opus encoder: what each host broadcaster runs while it has
// subscribers. Encoding happens on the capture's thread; a bit-rate change waits for
// an encode in progress. Destroying it stops the capture before the encoder goes.
class EncodingCapture {
  public:
    // Turns a captured chunk (samples, frames, recording time in steady microseconds)
    // into the PCM to encode; an empty result drops the chunk.
    using Shape = std::function<void(const int16_t* samples, uint32_t frames,
                                     uint64_t captureTimeUs, std::vector<int16_t>& pcm)>;
    using Deliver = std::function<void(hostaudio::EncodedAudioFrame&& frame)>;

    // A system-audio capture mutes itself while `ownPlayback` (which outlives this) is
    // audible; a microphone's needs none.
    explicit EncodingCapture(const AudioConfig& config, const OwnPlayback* ownPlayback = nullptr);
    ~EncodingCapture();
    EncodingCapture(const EncodingCapture&) = delete;
    EncodingCapture& operator=(const EncodingCapture&) = delete;

    common::Result<void> InitEncoder();
    // The callbacks run on the capture's thread until this object is destroyed.
    // `logEncodeFailures`: a frame that cannot be encoded is logged, else only lost.
    common::Result<void> StartCapture(Shape shape, Deliver deliver, bool logEncodeFailures);
    common::Result<void> SetBitrate(uint32_t bitrate);
    AudioDeviceFormat DeviceFormat() const { return capture_.DeviceFormat(); }
    // The capture runs but its stream was dropped and is not open again yet.
    bool StreamLost() const { return capture_.StreamLost(); }

  private:
    void OnChunk(const int16_t* samples, uint32_t frames, uint64_t captureTimeUs);

    const AudioConfig config_;
    std::mutex encoderMutex_;
    AudioEngine encoder_;
    Shape shape_;
    Deliver deliver_;
    bool logEncodeFailures_ = false;
    std::vector<int16_t> pcm_;
    // Last, so it stops first.
    AudioCapture capture_;
};

}  // namespace velmor::audio
