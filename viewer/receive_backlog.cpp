#include "viewer/receive_backlog.h"

#include <algorithm>

namespace velmor {

void ReceiveBacklog::Read(size_t bytes, int64_t nowMs) {
    // Draining a backlog reads faster than the stream flows: that is no second of it.
    if (behind_)
        return;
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
    // Until a second of the stream was read there is no pace to be behind: the opening
    // key picture and what follows it often wait longer than a burst later on.
    if (!unread || secondBytes_ == 0)
        return behind_;
    const size_t limit = Limit();
    if (*unread <= limit) {
        overSinceMs_ = -1;
        if (behind_ && *unread <= limit / kCaughtUpShare) {
            behind_ = false;
            windowStartMs_ = -1;
            windowBytes_ = 0;
        }
        return behind_;
    }
    if (overSinceMs_ < 0)
        overSinceMs_ = nowMs;
    if (nowMs - overSinceMs_ >= kLastsMs)
        behind_ = true;
    return behind_;
}

}  // namespace velmor
