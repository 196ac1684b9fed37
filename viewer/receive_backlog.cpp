#include "viewer/receive_backlog.h"

#include <algorithm>

namespace velmor {

void ReceiveBacklog::Read(size_t bytes) {
    readSinceJudged_ += bytes;
}

void ReceiveBacklog::CountArrivals(size_t bytes, int64_t nowMs) {
    if (windowStartMs_ < 0)
        windowStartMs_ = nowMs;
    if (nowMs - windowStartMs_ >= kRateWindowMs) {
        secondBytes_ = windowBytes_ * kRateWindowMs / static_cast<size_t>(nowMs - windowStartMs_);
        windowBytes_ = 0;
        windowStartMs_ = nowMs;
    }
    windowBytes_ += bytes;
}

size_t ReceiveBacklog::Limit() const {
    return std::max(kFloorBytes, secondBytes_);
}

bool ReceiveBacklog::Judge(std::optional<size_t> unread, int64_t nowMs) {
    // A socket that cannot say what waits leaves the reads alone to tell what arrived.
    const size_t waiting = unread.value_or(lastUnread_);
    const size_t seen = readSinceJudged_ + waiting;
    CountArrivals(seen > lastUnread_ ? seen - lastUnread_ : 0, nowMs);
    readSinceJudged_ = 0;
    lastUnread_ = waiting;
    // Until a second of the stream arrived there is no pace to be behind: the opening
    // key picture and what follows it often wait longer than a burst later on.
    if (!unread || secondBytes_ == 0)
        return behind_;
    const size_t limit = Limit();
    if (*unread <= limit) {
        overSinceMs_ = -1;
        if (behind_ && *unread <= limit / kCaughtUpShare)
            behind_ = false;
        return behind_;
    }
    if (overSinceMs_ < 0)
        overSinceMs_ = nowMs;
    if (nowMs - overSinceMs_ >= kLastsMs)
        behind_ = true;
    return behind_;
}

}  // namespace velmor
