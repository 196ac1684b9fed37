#include "viewer/receive_backlog.h"

#include <algorithm>

namespace velmor {

void ReceiveBacklog::Read(size_t bytes) {
    read_ += bytes;
}

void ReceiveBacklog::CountArrivals(uint64_t seen, int64_t nowMs) {
    if (seen > arrived_) {
        arrived_ = seen;
        arrivals_.push_back({nowMs, seen});
    }
    while (!arrivals_.empty() && arrivals_.front().upTo <= read_)
        arrivals_.pop_front();
}

void ReceiveBacklog::UpdateJudgement(size_t unread, int64_t nowMs) {
    if (behind_) {
        if (lagMs_ > kCaughtUpWithinMs)
            return;
        behind_ = false;
        caughtUpAtMs_ = nowMs;
        behindAfterMs_ = std::min(2 * behindAfterMs_, kLongestBehindAfterMs);
        return;
    }
    // Kept up for a while, and not merely short of the longer wait yet.
    if (caughtUpAtMs_ >= 0 && nowMs - caughtUpAtMs_ >= kForgetFallsAfterMs &&
        lagMs_ < kBehindAfterMs)
        behindAfterMs_ = kBehindAfterMs;
    behind_ = unread > kFloorBytes && lagMs_ >= behindAfterMs_;
}

bool ReceiveBacklog::Judge(std::optional<size_t> unread, int64_t nowMs) {
    // Every byte read arrived, so a socket that cannot say what waits still dates what
    // was read; it leaves the judgement as it was.
    CountArrivals(read_ + unread.value_or(0), nowMs);
    if (!unread)
        return behind_;
    lagMs_ = *unread == 0 || arrivals_.empty() ? 0 : nowMs - arrivals_.front().atMs;
    UpdateJudgement(*unread, nowMs);
    return behind_;
}

}  // namespace velmor
