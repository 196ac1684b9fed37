/*
 * Sizes the acknowledgement gate and a key frame's drain time, and runs each connection's token
 * bucket: tokens accrue at the ceiling rate up to a burst cap, a frame spends them, and a
 * shortfall becomes a wait of at most 50 ms plus debt kept as a negative bucket.
 */
#include "host/frame_pacing.h"

#include <algorithm>
#include <cmath>

#include "base/logger.h"

namespace velmor {
namespace {

constexpr uint64_t kMinAckGateBytes = 262'144;
constexpr uint32_t kMinDrainMs = 60;
constexpr double kMinBurstBytes = 65'536;
constexpr double kMaxWaitMs = 50;

}  // namespace

uint64_t AckGateLimit(size_t frameBytes) {
    return std::max<uint64_t>(2 * static_cast<uint64_t>(frameBytes), kMinAckGateBytes);
}

uint32_t KeyframeDrainMs(uint32_t ceiling, uint32_t lastKeyframeBytes) {
    if (ceiling == 0 || lastKeyframeBytes == 0) {
        return kMinDrainMs;
    }
    // E.g. a 300,000-byte key frame at 1,000,000 bytes/s drains in 300 ms; at 10,000,000 bytes/s
    // the 30 ms result is raised to 60.
    const auto ms = static_cast<uint32_t>(static_cast<double>(lastKeyframeBytes) / ceiling * 1000);
    return std::max(kMinDrainMs, ms);
}

int PacingBucket::Pace(uint32_t ceiling, size_t frameBytes, double nowSeconds) {
    if (ceiling != rate_) {
        bucket_ = 0;
        // prevRate_ is set only by NoteFrameSent, so the first ceiling, or a change made before
        // any frame went out under the previous one, is not logged.
        if (prevRate_ != 0 && prevRate_ != ceiling) {
            common::Logger::GetCoreLogger()->info(
                "{}: profile rate changed {} -> {} KB/s; pacing bucket reset.", tag_,
                prevRate_ / 1024, ceiling / 1024);
        }
        rate_ = ceiling;
        bucketTime_ = nowSeconds;
    }
    if (rate_ == 0) {
        return 0;
    }
    const double rate = rate_;
    const double size = static_cast<double>(frameBytes);
    // The cap is half a second at the rate, at least 64 KiB: at 1,000,000 bytes/s, 0.2 s idle from
    // an empty bucket gives 200,000 tokens.
    const double tokens = std::min(std::max(kMinBurstBytes, rate * 0.5),
                                   bucket_ + std::max(0.0, nowSeconds - bucketTime_) * rate);
    if (tokens >= size) {
        bucket_ = tokens - size;
        bucketTime_ = nowSeconds;
        return 0;
    }
    // E.g. a 300,000-byte frame against 200,000 tokens at 1,000,000 bytes/s is 100 ms short: it
    // waits 50 ms and the other 50,000 bytes become debt.
    const double deficitMs = (size - tokens) / rate * 1000;
    const int waitMs = static_cast<int>(std::min(deficitMs, kMaxWaitMs));
    const double unpaid = (deficitMs - waitMs) / 1000 * rate;
    const double maxDebt = 2 * rate;
    if (unpaid - maxDebt >= 1) {
        common::Logger::GetCoreLogger()->warn(
            "{}: pacing debt clamped - {} KB of a {} KB frame will never be repaid, so this "
            "session briefly exceeded its {} KB/s ceiling.",
            tag_, static_cast<uint64_t>(unpaid - maxDebt) / 1024, frameBytes / 1024, rate_ / 1024);
    }
    bucket_ = -std::min(maxDebt, unpaid);
    // Accrual restarts where the wait ends, since the tokens of the waited time were already
    // counted against this frame.
    bucketTime_ = nowSeconds + waitMs / 1000.0;
    return waitMs;
}

uint32_t PacingBucket::DebtBytes() const {
    return static_cast<uint32_t>(std::max(0.0, -bucket_));
}

}  // namespace velmor
