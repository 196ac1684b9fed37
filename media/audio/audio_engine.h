#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "base/result.h"
#include "media/audio/audio_types.h"

namespace velmor::audio {

// One Opus encoder and one Opus decoder for a single format: the only place that
// touches Opus. No lock: the owner serialises every call on one engine.
class AudioEngine {
  public:
    static constexpr size_t kMaxJitterPackets = 250;

    AudioEngine();
    ~AudioEngine();
    AudioEngine(AudioEngine&&) noexcept;
    AudioEngine& operator=(AudioEngine&&) noexcept;

    // Checks the format, then starts a new codec state and sequence count. A refused
    // format leaves the engine as it was; a codec that cannot be created leaves it
    // uninitialised.
    common::Result<void> Initialize(const AudioConfig& config);
    // Encodes the first SamplesPerFrame samples per channel of the frame.
    common::Result<CompressedAudioPacket> EncodeFrame(const AudioFrame& frame);
    common::Result<void> SetBitrate(uint32_t bitrate);
    uint32_t GetBitrate() const;
    common::Result<AudioFrame> DecodePacket(const CompressedAudioPacket& packet);
    // One frame of loss concealment.
    common::Result<AudioFrame> DecodeLost();

    uint32_t SamplesPerFrame() const;
    uint32_t BytesPerFrame() const;

    common::Result<void> PushPlaybackPacket(const CompressedAudioPacket& packet);
    common::Result<CompressedAudioPacket> PopPlaybackPacket();
    size_t GetJitterBufferSize() const;

    common::Result<void> StartCapture();
    void StopCapture();
    bool IsCapturing() const;
    void Reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::unique_ptr<AudioEngine> CreateAudioEngine();

}  // namespace velmor::audio
