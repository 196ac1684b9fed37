#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmor {

// Whether a session's reader has fallen behind the host: more waits unread on its
// socket than a second of the stream brings, and has for a while. A reader that falls
// behind shows ever older pictures, and the chat, roster and notices queued behind
// them come late; it skips what it would never show until it has caught up. Used on
// the receive thread only; times are steady-clock milliseconds.
class ReceiveBacklog {
  public:
    // Unread bytes under this are never a backlog, however slow the stream: the rest of
    // one large change can wait this much for a reader that keeps up.
    static constexpr size_t kFloorBytes = 16 * 1024;
    // A reader that keeps up drains a burst within this; a backlog stays.
    static constexpr int64_t kLastsMs = 200;
    // The reader has caught up once the unread bytes fell under this share of the limit.
    static constexpr size_t kCaughtUpShare = 4;
    static constexpr int64_t kRateWindowMs = 1000;

    // Counts bytes read from the socket.
    void Read(size_t bytes);
    // After each message, with what waits unread now (empty: the socket cannot say);
    // true while the reader is behind. Never behind before a second of the stream arrived.
    bool Judge(std::optional<size_t> unread, int64_t nowMs);
    bool Behind() const { return behind_; }
    // Bytes unread past which the reader counts as behind.
    size_t Limit() const;

  private:
    void CountArrivals(size_t bytes, int64_t nowMs);

    // Bytes that arrived in the last whole window: a second of the stream as the host
    // sends it. What arrived is what was read plus what the unread bytes grew by, so a
    // reader that lags, or one that drains a backlog, still measures the stream and not
    // its own pace: a stream that never pauses is caught up with once its last quarter
    // second is all that waits.
    size_t secondBytes_ = 0;
    size_t windowBytes_ = 0;
    int64_t windowStartMs_ = -1;
    size_t readSinceJudged_ = 0;
    size_t lastUnread_ = 0;
    int64_t overSinceMs_ = -1;
    bool behind_ = false;
};

}  // namespace velmor
