#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "base/result.h"
#include "media/audio/audio_types.h"
#include "media/audio/loudspeaker.h"

namespace velmor::audio {

// Plays interleaved signed 16-bit PCM on the default output device. Submitted samples
// wait in a short queue; a writer thread hands the device one frame duration at a time
// and silence when the queue runs dry. What it plays is written, on the timeline of
// when it is heard, to the loudspeaker it was given. A stream the sound server drops
// (it restarted or went away) is opened again once it answers, tried every
// kReopenInterval until Stop; what is submitted meanwhile gives way as when the queue is
// full.
class AudioRenderer {
  public:
    static constexpr std::chrono::milliseconds kReopenInterval{1500};

    // At most this many frame durations wait in the queue; the oldest samples give way.
    // With the device's own two, what is heard stays within 150 ms of when it was
    // submitted, however much arrives at once (a reader that stalled and caught up).
    static constexpr size_t kQueueChunks = 4;
    // Queued audio that never drained below this many frame durations during a whole
    // window of device writes is standing delay, not a cushion against jitter: the
    // excess is given up at the window's end. A device that starts late would otherwise
    // leave every later sound a full queue behind for good.
    static constexpr size_t kStandingChunks = 2;
    static constexpr int kStandingWindowWrites = 50;

    // `loudspeaker` outlives the renderer.
    explicit AudioRenderer(Loudspeaker& loudspeaker) : loudspeaker_(loudspeaker) {}
    ~AudioRenderer();
    AudioRenderer(const AudioRenderer&) = delete;
    AudioRenderer& operator=(const AudioRenderer&) = delete;

    // Uses the config's sample rate, channels and frame duration (20 ms when 0). The
    // device is opened before returning. While running, a second Start changes nothing.
    common::Result<void> Start(const AudioConfig& config);
    // Queues frames x channels samples; a chunk longer than one frame duration plays
    // over several device writes. Fails with "Renderer not started" when stopped.
    common::Result<void> Submit(const int16_t* samples, uint32_t frames);
    // Gives up everything queued, so the next submission is heard next.
    void Flush();
    // Stops the device and empties the queue; when it returns nothing plays.
    void Stop();
    bool IsRunning() const { return running_; }
    // Running, but its stream was dropped and is not open again yet.
    bool StreamLost() const { return streamLost_; }
    // Device writes filled from the queue.
    uint64_t FramesPlayed() const { return framesPlayed_; }
    // Frame durations' worth of queued samples given up: the queue was full, stood
    // above its cushion, or was flushed.
    uint64_t Dropped() const { return dropped_; }
    // Device writes of silence because nothing was queued.
    uint64_t Starved() const { return starved_; }
    AudioDeviceFormat DeviceFormat() const;

  private:
    struct Device;
    void Run(std::unique_ptr<Device> device);
    // Opens the device's stream again, trying until it opens (true) or Stop (false).
    bool Reopen(Device& device);
    // Takes up to one frame duration of queued samples; empty when nothing waits.
    void TakeChunk(std::vector<int16_t>& chunk);
    // Mutex held.
    void DropOldest(size_t samples);

    Loudspeaker& loudspeaker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> streamLost_{false};
    // Wakes a wait between tries to reopen when Stop is called.
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    std::atomic<uint64_t> framesPlayed_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> starved_{0};
    mutable std::mutex mutex_;
    AudioDeviceFormat format_;
    size_t chunkSamples_ = 0;
    std::deque<int16_t> queue_;
    size_t droppedSamples_ = 0;
    // The least queued during the current window of device writes.
    size_t windowLeastQueued_ = 0;
    int windowWrites_ = 0;
    std::thread thread_;
};

}  // namespace velmor::audio
