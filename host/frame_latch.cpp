/*
 * Implements the latch with one mutex and two condition variables: senderCv_ wakes senders when
 * Publish latches a frame, and encoderCv_ wakes the encoder when a frame is released. The encoder
 * side uses DecideEncode, Publish, WaitForTaken and WaitUntil; each sender uses WaitAndTake and
 * then MarkSent with the latchSeq it got. latchTaken_ releases the encoder, latchInSend_ keeps a
 * frame being written from being abandoned, and takenAtNs_ times both the link hold and the stuck
 * rule.
 */
#include "host/frame_latch.h"

#include "base/logger.h"
#include "platform/clock.h"

namespace velmor {
namespace {

// "More than 5 s" as the encoder sees it: the stuck rule fires only past a whole extra
// millisecond, so a sender that took a frame exactly 5 s ago still counts as active.
constexpr int64_t kStuckNs = FrameLatch::kLatchStuckMs * 1'000'000 + 1'000'000;
// 500 ms is 500,000,000 ns.
constexpr int64_t kLinkHoldNs = FrameLatch::kLinkHoldMs * 1'000'000;

}  // namespace

void FrameLatch::Reset() {
    std::lock_guard lock(mutex_);
    // Left taken, so DecideEncode goes to its first branch; with latchSeq_ at 0, WaitAndTake finds
    // nothing to take.
    latchTaken_ = true;
    latchInSend_ = false;
    latchSeq_ = 0;
    latched_.clear();
    latchedHeader_ = FrameHeader{};
    latchedAtNs_ = 0;
    takenAtNs_ = 0;
}

void FrameLatch::WaitForTaken(const std::atomic<bool>& running, std::chrono::milliseconds maxWait,
                              const std::function<bool()>& linkHasRoom) {
    std::unique_lock lock(mutex_);
    encoderCv_.wait_for(lock, maxWait, [&] {
        // Returns on stop, or once the frame is taken and either no room check was given, the link
        // has room, or 500 ms have passed since the take; maxWait bounds the wait in every case.
        return !running || (latchTaken_ && (!linkHasRoom || linkHasRoom() ||
                                            platform::SteadyNowNs() - takenAtNs_ >= kLinkHoldNs));
    });
}

void FrameLatch::WaitUntil(const std::atomic<bool>& running, int64_t untilNs) {
    std::unique_lock lock(mutex_);
    // A sender taking a frame wakes this wait too; the deadline stands.
    for (int64_t now = platform::SteadyNowNs(); now < untilNs && running;
         now = platform::SteadyNowNs()) {
        encoderCv_.wait_for(lock, std::chrono::nanoseconds(untilNs - now),
                            [&] { return !running; });
    }
}

FrameLatch::EncodeDecision FrameLatch::DecideEncode(uint32_t unackedBytes, uint64_t roomBytes) {
    std::lock_guard lock(mutex_);
    const int64_t now = platform::SteadyNowNs();
    if (latchTaken_) {
        // Once taken, only the link holds the next frame back, and at most 500 ms: e.g. 300 KB
        // unacknowledged against 256 KB of room skips 200 ms after the take but encodes at 600 ms.
        const bool linkFull = unackedBytes > roomBytes && now - takenAtNs_ < kLinkHoldNs;
        return linkFull ? EncodeDecision::kSkip : EncodeDecision::kEncode;
    }
    // A sender is still writing the latched frame, so it is never abandoned, however slow its
    // link.
    if (latchInSend_) {
        return EncodeDecision::kSkip;
    }
    if (takenAtNs_ != 0 && now - takenAtNs_ < kStuckNs) {
        return EncodeDecision::kSkip;  // senders are active and will take it
    }
    // Bytes still in flight mean the link is busy, so an untaken frame is not given up yet.
    if (unackedBytes != 0) {
        return EncodeDecision::kSkip;
    }
    // kStuckNs is 5001 ms, so a frame latched 5000.5 ms ago still skips; only past that is it
    // abandoned.
    if (latchedAtNs_ != 0 && now - latchedAtNs_ >= kStuckNs) {
        common::Logger::GetCoreLogger()->warn(
            "HostBroadcastEngine: encoded frame #{:05d} unsent for {} ms and no sender has taken "
            "anything in that time -- abandoning it and forcing a keyframe.",
            latchedHeader_.frameSequence, kLatchStuckMs);
        latchTaken_ = true;
        return EncodeDecision::kEncodeAfterAbandon;
    }
    return EncodeDecision::kSkip;
}

void FrameLatch::Publish(const FrameHeader& header, std::span<const uint8_t> payload) {
    {
        std::lock_guard lock(mutex_);
        const auto head = SerializeFrameHeader(header);
        // The serialized header goes in front of the payload, so each sender copies one contiguous
        // buffer.
        latched_.assign(head.begin(), head.end());
        latched_.insert(latched_.end(), payload.begin(), payload.end());
        latchedHeader_ = header;
        // The new sequence is newer than every sender's lastSentSeq; clearing latchTaken_ holds
        // the encoder until MarkSent or MarkTaken.
        ++latchSeq_;
        latchTaken_ = false;
        latchInSend_ = false;
        latchedAtNs_ = platform::SteadyNowNs();
    }
    senderCv_.notify_all();
}

FrameLatch::TakeResult FrameLatch::WaitAndTake(uint64_t lastSentSeq, bool keyframeOnly,
                                               const std::atomic<bool>& running,
                                               const std::function<bool()>& wakeAlso,
                                               std::chrono::milliseconds maxWait) {
    std::unique_lock lock(mutex_);
    const auto takeable = [&] {
        return latchSeq_ > lastSentSeq && (!keyframeOnly || latchedHeader_.keyframe != 0);
    };
    senderCv_.wait_for(lock, maxWait,
                       [&] { return !running || takeable() || (wakeAlso && wakeAlso()); });

    TakeResult result;
    // Checked again because the wait may end on timeout, stop or wakeAlso with nothing new;
    // sequence 0 means nothing has been latched.
    if (latchSeq_ <= lastSentSeq || latchSeq_ == 0) {
        return result;
    }
    if (keyframeOnly && latchedHeader_.keyframe == 0) {
        // A viewer can only start from a key frame: let the encoder move on and ask for one.
        if (!latchTaken_) {
            // Releasing the delta frame lets the encoder move on, and needKeyframe tells the
            // caller to ask for a key frame.
            MarkTakenLocked();
        }
        encoderCv_.notify_all();
        result.needKeyframe = true;
        return result;
    }
    result.taken = true;
    result.frame.frame = latched_;
    result.frame.latchSeq = latchSeq_;
    result.frame.frameSeq = latchedHeader_.frameSequence;
    result.frame.keyframe = latchedHeader_.keyframe != 0;
    result.frame.wholePicture =
        result.frame.keyframe && latchedHeader_.kind != FrameKind::VideoPlaneKeyframe;
    // E.g. lastSentSeq 7 and latchSeq_ 10: frames 8 and 9 were missed, so lost is 2; a sender
    // waiting for a key frame counts none.
    result.frame.lost = keyframeOnly ? 0 : latchSeq_ - lastSentSeq - 1;
    // Not taken yet for the encoder: the sender is active, and says when it sent it.
    takenAtNs_ = platform::SteadyNowNs();
    // Set only when no other sender has already released this frame, so a late taker cannot pin an
    // already released frame.
    latchInSend_ = !latchTaken_;
    return result;
}

void FrameLatch::MarkSent(uint64_t latchSeq) {
    {
        std::lock_guard lock(mutex_);
        // A MarkSent for an older sequence, or after another sender released this one, changes
        // nothing, so the first sender to finish frees the encoder.
        if (latchSeq != latchSeq_ || latchTaken_) {
            return;
        }
        MarkTakenLocked();
    }
    encoderCv_.notify_all();
}

void FrameLatch::WakeSenders() {
    {
        // Under the lock, so a sender between its check and its wait cannot miss it.
        std::lock_guard lock(mutex_);
    }
    senderCv_.notify_all();
}

void FrameLatch::WakeEncoder() {
    { std::lock_guard lock(mutex_); }
    encoderCv_.notify_all();
}

void FrameLatch::MarkTaken() {
    {
        std::lock_guard lock(mutex_);
        MarkTakenLocked();
    }
    encoderCv_.notify_all();
}

uint64_t FrameLatch::LatchSeq() const {
    std::lock_guard lock(mutex_);
    return latchSeq_;
}

bool FrameLatch::LatchedFrameInSend() const {
    std::lock_guard lock(mutex_);
    return latchInSend_;
}

// The caller holds mutex_ and notifies encoderCv_ after unlocking.
void FrameLatch::MarkTakenLocked() {
    latchTaken_ = true;
    latchInSend_ = false;
    takenAtNs_ = platform::SteadyNowNs();
}

}  // namespace velmor
