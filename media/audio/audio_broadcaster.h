#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/audio/audio_types.h"
#include "media/audio/encoded_audio_frame.h"
#include "media/audio/encoding_capture.h"
#include "media/audio/frame_fanout.h"

namespace velmor::hostaudio {

// What the host's system audio is captured and encoded as.
inline const audio::AudioConfig kAudioConfig{48000, 2, 64000, 20, true, ""};

// The host's system audio, captured and Opus-encoded once while at least one
// subscriber (a viewer connection with audio on) exists, and fanned out to every
// subscriber's bounded queue. Any thread.
class AudioBroadcaster {
  public:
    // The capture mutes itself while `ownPlayback`, which outlives this, is audible.
    explicit AudioBroadcaster(const audio::OwnPlayback& ownPlayback) : ownPlayback_(ownPlayback) {}
    ~AudioBroadcaster();

    // A new subscriber id (from 1), or 0 when capture cannot start.
    uint64_t Subscribe();
    // The last subscriber to leave stops the capture. Id 0 does nothing.
    void Unsubscribe(uint64_t id);
    // True with the subscriber's oldest frame moved into `out`, waiting up to the
    // time-out for one.
    bool WaitForFrame(uint64_t id, EncodedAudioFrame& out, uint32_t timeoutMs);
    // Kept for the running encoder; a new capture starts at 64000 bit/s again until the
    // next call.
    void SetBitrate(uint32_t bitrate);
    uint32_t GetBitrate() const { return bitrate_; }
    uint64_t SubscriberCount() const { return fanout_.Count(); }
    // The capture runs for subscribers, but the sound server dropped its stream and has
    // not answered again yet: nothing is heard meanwhile.
    bool CaptureLost();
    uint64_t FramesEncoded() const { return framesEncoded_; }
    uint64_t FramesDropped() const { return framesDropped_; }
    uint64_t BytesEncoded() const { return bytesEncoded_; }

  private:
    bool StartCaptureLocked();
    void StopCaptureLocked();
    void Publish(EncodedAudioFrame&& frame);

    const audio::OwnPlayback& ownPlayback_;
    // Guards the capture's start and stop. The capture's thread never takes it.
    std::mutex controlMutex_;
    std::unique_ptr<audio::EncodingCapture> capture_;
    // A capture whose encoder is ready but whose device could not open: the next try
    // takes it up, so a late sound server costs no new encoder per try.
    std::unique_ptr<audio::EncodingCapture> unopened_;
    // The capture failed to start and said so: the tries after it, until one starts, are
    // not logged again.
    bool unavailableSaid_ = false;
    audio::FrameFanout<EncodedAudioFrame> fanout_;
    std::atomic<uint32_t> bitrate_{64000};
    std::atomic<uint64_t> framesEncoded_{0};
    std::atomic<uint64_t> framesDropped_{0};
    std::atomic<uint64_t> bytesEncoded_{0};
};

}  // namespace velmor::hostaudio
