#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "base/thread_annotations.h"
#include "capture/video_encoder_settings.h"

namespace velmor {

// The video encoder's bitrate and the hysteresis that moves it with the path: a turn
// every 500 ms weighs the viewers' lag and the queueing delay, lowers the bitrate after
// 1.5 s of wanting less (750 ms when a viewer is a stall's lag behind or the path is
// severe) and raises
// it only after 3 s of calm.
//
// Threads: turns run on the upstream readers (video feedback), the capture queue and
// the capture loop; Restart on connection threads; Bitrate from any thread.
// Lock: bitrateMutex_ serialises the turns. A Turn holds it from its start until it is
// gone, and its holder takes the video plane encoder's encoderMutex_ under it, so a
// turn's decision and the encoder's change stay together. Took is called under
// encoderMutex_; Bitrate and Restart take no lock (atomics).
class VideoBitrateAdapter {
  public:
    static constexpr uint32_t kInitialBitrate = 3'000'000;

    // What a turn weighs.
    struct Path {
        uint32_t lag = 0;  // the largest of any viewer
        float queueDelayMs = 0;
        bool congested = false;
        bool severe = false;
        bool lanOnly = false;
        uint8_t codec = kVideoCodecH264;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    // Holds the adapter's bitrateMutex_ while it lives.
    class SCOPED_CAPABILITY Turn {
      public:
        explicit Turn(VideoBitrateAdapter& adapter) ACQUIRE(adapter.bitrateMutex_)
            : adapter_(adapter), lock_(adapter.bitrateMutex_) {}
        ~Turn() RELEASE() = default;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // True when a turn is due: 500 ms after the last. The first turn after a
        // (re)start only arms the timer.
        bool Due(int64_t now);
        // The bitrate the encoder is to take now, or none to keep the current one.
        std::optional<uint32_t> Decide(int64_t now, const Path& path);

      private:
        VideoBitrateAdapter& adapter_;
        MutexLock lock_;
    };

    // The encoder runs at `bitrate` from now on.
    void Took(uint32_t bitrate) { bitrate_ = bitrate; }
    // The next turn only arms the timer, and neither direction has been wanted yet.
    void Restart();
    uint32_t Bitrate() const { return bitrate_.load(); }

  private:
    Mutex bitrateMutex_;
    std::atomic<uint32_t> bitrate_{kInitialBitrate};
    std::atomic<int64_t> lastTurnTime_{0};
    std::atomic<int64_t> decreaseSince_{0};
    std::atomic<int64_t> increaseSince_{0};
};

}  // namespace velmor
