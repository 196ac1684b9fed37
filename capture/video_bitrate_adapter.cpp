/*
 * Decides when and how far the video bitrate moves. Each decision is made while a Turn holds the
 * adapter's lock. TargetFactor maps the path's lag, queue delay and congestion to a bits-per-pixel
 * factor, and Decide turns that factor into a bitrate clamped to the codec's limits. Decide
 * returns the new bitrate only once its direction has been wanted long enough. Between turns,
 * three atomic timestamps carry the state: lastTurnTime_ paces the turns, and decreaseSince_ and
 * increaseSince_ hold when the current direction was first wanted. Zero in any of them means "not
 * started", which is what Restart writes.
 */
#include "capture/video_bitrate_adapter.h"

#include <algorithm>
#include <cmath>

#include "capture/time_units.h"
#include "capture/viewer_video_states.h"

namespace velmor {

namespace {

constexpr int64_t kTurnIntervalNs = 500 * kNsPerMs;
constexpr int64_t kUrgentDecreaseNs = 750 * kNsPerMs;
constexpr int64_t kDecreaseNs = 1500 * kNsPerMs;
constexpr int64_t kIncreaseNs = 3000 * kNsPerMs;
// A viewer this far behind counts as stalled: it gets the lowest factor and the shorter decrease
// wait.
constexpr uint32_t kStallLag = ViewerVideoStates::kStallLag;

struct CodecRateLimits {
    double quietWanFactor;
    uint32_t highest;
    uint32_t lowest;
};

CodecRateLimits RateLimitsFor(uint8_t codec) {
    if (codec == kVideoCodecHevc) {
        return {0.12, 24'000'000, 600'000};
    }
    return {0.07, 16'000'000, 600'000};
}

// The bits-per-pixel factor for the path, or 0 to keep the current bitrate.
double TargetFactor(const VideoBitrateAdapter::Path& path, double quietWanFactor) {
    // The first matching rule wins, so a severe or stalled path never reaches the quiet rules
    // below.
    if (path.lag >= kStallLag || path.severe) {
        return 0.015;
    }
    if (path.congested || path.lag >= 20 || path.queueDelayMs >= 25) {
        return 0.025;
    }
    // Gaps between the rules keep the current bitrate. For example, a 12 ms queue with a lag of 10
    // matches nothing, and the function returns 0.
    if (path.queueDelayMs < 10 && path.lag < 16) {
        return path.lanOnly ? 0.2 : quietWanFactor;
    }
    if (path.queueDelayMs >= 15) {
        return path.lanOnly ? 0.06 : 0.035;
    }
    return 0;
}

}  // namespace

bool VideoBitrateAdapter::Turn::Due(int64_t now) {
    const int64_t lastTurn = adapter_.lastTurnTime_.load();
    // Zero means no turn since construction or Restart. This call only records the time, so the
    // first real turn comes 500 ms later. Otherwise Due leaves the timestamp alone, and Decide
    // refreshes it.
    if (lastTurn == 0) {
        adapter_.lastTurnTime_ = now;
        return false;
    }
    return now - lastTurn >= kTurnIntervalNs;
}

std::optional<uint32_t> VideoBitrateAdapter::Turn::Decide(int64_t now, const Path& path) {
    const uint32_t bitrate = adapter_.bitrate_.load();
    const CodecRateLimits limits = RateLimitsFor(path.codec);
    // The rate assumes 30 pictures a second whatever the session's rate. For example, 1920x1080
    // gives 62,208,000 pixels/s. H.264's quiet WAN factor of 0.07 then gives 4,354,560 bit/s,
    // which lies inside [600,000, 16,000,000].
    const double pixelsPerSecond = static_cast<double>(std::max<uint32_t>(path.width, 1)) *
                                   std::max<uint32_t>(path.height, 1) * 30.0;
    const double factor = TargetFactor(path, limits.quietWanFactor);
    uint32_t target = bitrate;
    if (factor > 0) {
        const double raw = std::trunc(pixelsPerSecond * factor);
        target = static_cast<uint32_t>(std::clamp(raw, static_cast<double>(limits.lowest),
                                                  static_cast<double>(limits.highest)));
    }
    const bool calm = !path.congested && !path.severe && path.lag < 9 && path.queueDelayMs < 10;

    std::atomic<int64_t>& decreaseSince = adapter_.decreaseSince_;
    std::atomic<int64_t>& increaseSince = adapter_.increaseSince_;
    adapter_.lastTurnTime_ = now;
    if (target < bitrate) {
        increaseSince = 0;
        // The decrease timer starts at the first turn that wants less and keeps running while
        // later turns still want less.
        if (decreaseSince.load() == 0) {
            decreaseSince = now;
        }
        const int64_t wait =
            (path.lag >= kStallLag || path.severe) ? kUrgentDecreaseNs : kDecreaseNs;
        if (now - decreaseSince.load() < wait) {
            return std::nullopt;
        }
    } else if (target > bitrate) {
        decreaseSince = 0;
        // Any turn that is not calm restarts the 3 s count, so an increase needs that long of
        // unbroken calm.
        if (!calm) {
            increaseSince = 0;
            return std::nullopt;
        }
        if (increaseSince.load() == 0) {
            increaseSince = now;
        }
        if (now - increaseSince.load() < kIncreaseNs) {
            return std::nullopt;
        }
    } else {
        decreaseSince = 0;
        if (!calm) {
            increaseSince = 0;
        } else if (increaseSince.load() == 0) {
            increaseSince = now;
        }
        return std::nullopt;
    }
    // The timers are not cleared here. If the next turn wants the same direction again, it can
    // move at once. bitrate_ changes only when Took reports the encoder's new rate.
    return target;
}

void VideoBitrateAdapter::Restart() {
    lastTurnTime_ = 0;
    decreaseSince_ = 0;
    increaseSince_ = 0;
}

}  // namespace velmor
