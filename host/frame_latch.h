#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "protocol/tile_frame_format.h"

namespace velmor {

// The one-frame hand-over between the encode thread and the connections' senders. The
// encoder latches a tile frame and waits until some sender has written it to its
// connection (MarkSent) before it encodes the next, so the pipeline runs at the pace of
// the fastest viewer and each frame is made from the newest picture at the moment the
// link can take it: a change made while a frame is on its way rides in the very next
// one instead of waiting behind a frame made ahead. Every sender copies the same latched
// frame, and a slower one notices the gap in sequence numbers.
class FrameLatch {
  public:
    // After this long untaken, with nothing awaiting acknowledgement, a frame is given up.
    static constexpr int64_t kLatchStuckMs = 5000;
    // The longest the encoder holds the next frame back for the link to drain after a
    // frame was sent: the senders' acknowledgement gate waits as long.
    static constexpr int64_t kLinkHoldMs = 500;

    enum class EncodeDecision {
        kEncode,
        kSkip,
        // The latched frame was abandoned: encode, and force a key frame, since viewers
        // missed the abandoned one.
        kEncodeAfterAbandon,
    };

    struct Taken {
        // The serialized header followed by the payload.
        std::vector<uint8_t> frame;
        uint64_t latchSeq = 0;
        uint64_t frameSeq = 0;
        bool keyframe = false;
        // A keyframe that draws every tile anew, whatever a viewer lacked: any but the
        // video plane's, which leaves the exact tiles as the viewer holds them.
        bool wholePicture = false;
        // Frames latched between this one and the previous one the sender took.
        uint64_t lost = 0;
    };

    struct TakeResult {
        bool taken = false;
        Taken frame;
        // A sender that must start (or restart) at a key frame found only a delta frame:
        // it needs the encoder to produce a key frame.
        bool needKeyframe = false;
    };

    // Empty latch, taken, sequence 0: for a pipeline that (re)starts.
    void Reset();

    // Encode side. Waits up to `maxWait` while `running` is set for the latched frame to
    // be sent and, when `linkHasRoom` is given, for it to hold (or kLinkHoldMs to pass
    // since the send); anyone calls WakeEncoder when the link's room may have changed.
    void WaitForTaken(const std::atomic<bool>& running, std::chrono::milliseconds maxWait,
                      const std::function<bool()>& linkHasRoom = {});
    // Whether to encode now. `unackedBytes` are bytes sent and not yet acknowledged: once
    // the latched frame was sent, the next waits while more than `roomBytes` are (the most
    // one frame comes to on this link), at most kLinkHoldMs, so it goes out the moment it
    // is made and carries what changed meanwhile; a frame is only abandoned when nothing
    // is in flight.
    EncodeDecision DecideEncode(uint32_t unackedBytes, uint64_t roomBytes = UINT64_MAX);
    // Waits until the steady clock reaches `untilNs` or `running` clears: the encode
    // loop's pace between two passes.
    void WaitUntil(const std::atomic<bool>& running, int64_t untilNs);
    // Latches a new frame and wakes the senders.
    void Publish(const FrameHeader& header, std::span<const uint8_t> payload);

    // Sender side. Waits up to `maxWait` for a frame newer than `lastSentSeq` (a key frame
    // while `keyframeOnly`), for `wakeAlso` (checked under the latch lock), or for
    // `running` to clear; then takes the frame when there is one to take. A sender that
    // took a frame calls MarkSent once it is done with it.
    TakeResult WaitAndTake(uint64_t lastSentSeq, bool keyframeOnly,
                           const std::atomic<bool>& running, const std::function<bool()>& wakeAlso,
                           std::chrono::milliseconds maxWait);
    // The sender wrote the frame of `latchSeq` to its connection, or passed it over, or
    // failed: the encoder may make the next. Nothing when a newer frame is latched.
    void MarkSent(uint64_t latchSeq);
    // Wakes every waiting sender (new video, or a connection ending).
    void WakeSenders();
    // Wakes the encoder (a pipeline stopping, an acknowledgement that frees the link).
    void WakeEncoder();
    // Marks the latched frame taken so the encoder produces a fresh one at once.
    void MarkTaken();
    uint64_t LatchSeq() const;
    // A sender took the latched frame and has not said it is done with it.
    bool LatchedFrameInSend() const;

  private:
    void MarkTakenLocked();

    mutable std::mutex mutex_;
    std::condition_variable senderCv_;
    std::condition_variable encoderCv_;
    FrameHeader latchedHeader_;
    std::vector<uint8_t> latched_;
    uint64_t latchSeq_ = 0;
    // A sender has sent the latched frame (or it was released without one).
    bool latchTaken_ = true;
    int64_t latchedAtNs_ = 0;
    // When a sender last took or sent a frame.
    int64_t takenAtNs_ = 0;
    // A sender took the latched frame and has not said it is done with it: however long
    // its link takes, the frame is not given up.
    bool latchInSend_ = false;
};

}  // namespace velmor
