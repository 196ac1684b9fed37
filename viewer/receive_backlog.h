#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace velmor {

// Whether a session's reader has fallen behind the host: the oldest byte still unread on
// its socket came a while ago. A reader that falls behind shows ever older pictures, and
// the chat, roster and notices queued behind them come late; it skips what it would
// never show until it has caught up. Judged by time, not by bytes, so a burst after a
// quiet spell (a repair, a page scrolled) that a busy reader takes a moment over is not
// a backlog, while a stream the reader cannot keep up with is, whatever its rate. Used on
// the receive thread only; times are steady-clock milliseconds.
class ReceiveBacklog {
  public:
    // Unread bytes under this are never a backlog: what a slow trickle leaves unread
    // costs nothing to read through.
    static constexpr size_t kFloorBytes = 16 * 1024;
    // A reader whose oldest unread byte came this long ago is behind.
    static constexpr int64_t kBehindAfterMs = 1000;
    // Behind, the reader has caught up once its oldest unread byte is at most this old.
    static constexpr int64_t kCaughtUpWithinMs = 250;
    // A reader that falls behind again soon after catching up may be falling behind on
    // the very key picture it asked for, and would skip it and ask again for ever: each
    // time it waits twice as long before skipping, up to this, so what it asked for is
    // shown at last. A reader slower than that (a sanitized build on a loaded machine
    // lagged 8 s) shows everything late rather than nothing.
    static constexpr int64_t kLongestBehindAfterMs = 64'000;
    // Caught up this long ago and keeping up now, the reader is back to skipping after
    // kBehindAfterMs.
    static constexpr int64_t kForgetFallsAfterMs = 10000;

    // The key picture asked for on catching up was shown and the picture moved on from
    // it: a fall after that is on a moving picture, where skipping loses nothing, not on
    // the repair the key picture began, and comes after kBehindAfterMs again. A reader
    // that can never keep up with a moving picture stays within about that of the host.
    void MovedOnFromKeyPicture() { behindAfterMs_ = kBehindAfterMs; }
    // Counts bytes read from the socket.
    void Read(size_t bytes);
    // After each message, with what waits unread now (empty: the socket cannot say);
    // true while the reader is behind.
    bool Judge(std::optional<size_t> unread, int64_t nowMs);
    bool Behind() const { return behind_; }
    // How long ago the oldest unread byte came, as of the last judgement.
    int64_t LagMs() const { return lagMs_; }
    // The lag past which the reader counts as behind now.
    int64_t BehindAfterMs() const { return behindAfterMs_; }

  private:
    // Dates what arrived since the last judgement (bytes read plus bytes unread, `seen`)
    // and forgets what was read through.
    void CountArrivals(uint64_t seen, int64_t nowMs);
    void UpdateJudgement(size_t unread, int64_t nowMs);

    // Bytes that arrived are only seen when the reader judges: each batch is dated then,
    // which makes a lag look at most one message's handling shorter than it is.
    struct Arrival {
        int64_t atMs;
        uint64_t upTo;  // Bytes arrived in all, this batch included.
    };
    std::deque<Arrival> arrivals_;
    uint64_t arrived_ = 0;
    uint64_t read_ = 0;
    int64_t lagMs_ = 0;
    int64_t behindAfterMs_ = kBehindAfterMs;
    int64_t caughtUpAtMs_ = -1;
    bool behind_ = false;
};

}  // namespace velmor
