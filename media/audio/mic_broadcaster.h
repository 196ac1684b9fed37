#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "media/audio/echo_canceller.h"
#include "media/audio/encoded_audio_frame.h"
#include "media/audio/encoding_capture.h"
#include "media/audio/frame_fanout.h"
#include "media/media_gate.h"

namespace velmor::hostaudio {

// The host's microphone for its call: captured in mono, cleared of what this process's
// speakers played, Opus-encoded once while at least one subscriber exists and fanned
// out to every subscriber's bounded queue. Any thread.
class MicBroadcaster {
  public:
    // Subscriptions are refused while `gate`'s microphone is off; the echo taken out is
    // what `speakers` played. Both outlive this.
    MicBroadcaster(const media::MediaGate& gate, audio::AecReference& speakers)
        : gate_(gate), echoCanceller_(speakers) {}
    ~MicBroadcaster();

    // A new subscriber id (from 1), or 0 while the call microphone is switched off or
    // when capture cannot start.
    uint64_t Subscribe();
    // The last subscriber to leave stops the capture.
    void Unsubscribe(uint64_t id);
    // As the system-audio broadcaster's; an unknown id sleeps the time-out first.
    bool WaitForFrame(uint64_t id, EncodedAudioFrame& out, uint32_t timeoutMs);

  private:
    bool StartCaptureLocked();
    void CancelEcho(const int16_t* samples, uint32_t frames, uint64_t captureTimeUs,
                    std::vector<int16_t>& pcm);

    const media::MediaGate& gate_;
    std::mutex controlMutex_;
    std::unique_ptr<audio::EncodingCapture> capture_;
    // As the system-audio broadcaster's: one line for a stretch of failed starts.
    bool unavailableSaid_ = false;
    audio::FrameFanout<EncodedAudioFrame> fanout_;
    // Used on the capture's thread only, and reset while none runs.
    audio::EchoCanceller echoCanceller_;
};

}  // namespace velmor::hostaudio
