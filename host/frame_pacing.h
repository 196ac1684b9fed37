#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor {

// Bytes a viewer may leave unacknowledged before the next tile frame waits: twice the
// frame, but never below 256 KiB, so small frames are not throttled by one round trip.
uint64_t AckGateLimit(size_t frameBytes);

// How long a key frame of `lastKeyframeBytes` takes to drain at `ceiling` bytes/s, at
// least 60 ms; 60 ms without a ceiling.
uint32_t KeyframeDrainMs(uint32_t ceiling, uint32_t lastKeyframeBytes);

// The token bucket that keeps one connection's tile frames under its profile's byte-rate
// ceiling. A frame that finds too few tokens waits at most 50 ms and leaves the rest as
// debt; debt beyond two seconds of the ceiling is forgiven and logged.
class PacingBucket {
  public:
    explicit PacingBucket(std::string tag) : tag_(std::move(tag)) {}

    // Accounts a frame of `frameBytes` sent at `nowSeconds` under `ceiling` bytes/s (0: no
    // ceiling) and returns how many ms to wait before sending it.
    int Pace(uint32_t ceiling, size_t frameBytes, double nowSeconds);
    // Call after the frame went out; a later change of ceiling is then logged.
    void NoteFrameSent() { prevRate_ = rate_; }
    // Bytes still owed, for the capture session's budget.
    uint32_t DebtBytes() const;
    double Tokens() const { return bucket_; }

  private:
    std::string tag_;
    double bucket_ = 0;
    double bucketTime_ = 0;
    uint32_t rate_ = 0;
    uint32_t prevRate_ = 0;
};

}  // namespace velmor
