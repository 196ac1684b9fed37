#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "base/thread_annotations.h"
#include "capture/video_encoder_settings.h"

namespace velmor {

// What the host knows of one viewer's video stream. Sequences are the connection's own
// video frame numbers, counted from 1; times are steady nanoseconds.
struct ViewerVideoState {
    uint32_t sentSequence = 0;
    uint32_t decodedSequence = 0;
    int64_t lastFeedbackTime = 0;
    int64_t lastSentTime = 0;
    // The newest capture generation the viewer's plane digests say it presents, when it
    // last rose, and the smoothed time between rises.
    uint64_t presentedGeneration = 0;
    int64_t lastGenerationAdvanceTime = 0;
    uint32_t generationIntervalMs = 0;
    int64_t lastDigestTime = 0;
    int64_t lastTraceTime = 0;
    // Stall watch of this viewer's decoding: the decoded sequence when it last moved,
    // and when.
    uint32_t stallWatchSequence = 0;
    int64_t stallWatchSince = 0;
    // The codec this viewer declared it decodes (1 H.264, 4 HEVC); 0 = not yet.
    uint8_t declaredCodec = 0;
};

// The video state of every viewer, keyed by the viewer's connection, and the host-wide
// figures of the last send and the last feedback. Lag and stalls are judged per viewer,
// since each connection numbers its own video frames; the host-wide figures serve the
// statistics alone.
//
// Threads: each viewer's sender notes what it sent; each viewer's upstream reader notes
// its feedback, declared codec and plane digests; the connection thread removes a
// viewer; the capture queue, the capture loop, the encode loop and the readers ask.
// Lock: viewerVideoMutex_, a leaf: held only inside these calls, which take no other
// lock, and may be taken while a caller holds any capture-session lock.
class ViewerVideoStates {
  public:
    // Decoding that stands still this far behind for this long is a stall.
    static constexpr uint32_t kStallLag = 30;
    static constexpr int64_t kStallNs = 1'000'000'000;
    // Bounds of the generation interval a delivering viewer is judged by.
    static constexpr int64_t kCadenceFloorMs = 33;
    static constexpr int64_t kCadenceCeilingMs = 500;

    // A viewer that stood still, as the stall watch found it.
    struct Stall {
        uint32_t decodedSequence = 0;
        uint32_t sentSequence = 0;
        uint32_t lag = 0;
        int64_t forNs = 0;
    };
    // The viewer's sender sent it video frame `sequence`; a viewer is known from then on.
    void NoteSent(uint64_t viewerKey, uint32_t sequence, int64_t now);
    // The viewer's feedback: it decoded up to `decodedSequence` (a lower report keeps the
    // viewer's own figure but sets the host-wide one).
    void NoteFeedback(uint64_t viewerKey, uint32_t decodedSequence, int64_t now);
    // The codec a viewer declared. The one encoder runs HEVC only while every known
    // viewer declared it.
    void NoteCodec(uint64_t viewerKey, uint8_t codec);
    // Forgets a viewer; the host-wide figures become the highest of those left, and the
    // codec the choice of those left. False when none is left (the codec stays).
    bool Remove(uint64_t viewerKey);
    // The encoder could not run HEVC: H.264 until the next declaration or departure.
    void FallBackToH264() { negotiatedCodec_ = kVideoCodecH264; }
    // A plane digest's timing: the presented generation it reports and whether it asks
    // for a trace. True when the trace is granted (at most one per `traceHoldOffNs`).
    bool NoteDigest(uint64_t viewerKey, uint64_t presentedGeneration, bool traceAsked,
                    int64_t traceHoldOffNs, int64_t now);
    // Drops every viewer's decode confirmation; returns how many there were.
    uint32_t DropConfirmations();
    // The largest lag of any viewer. With `reportStall`, the first viewer found stood
    // still is reported in `stall` and its watch starts again.
    uint32_t WatchDecoding(int64_t now, bool reportStall, std::optional<Stall>& stall);

    // True when some viewer was sent many units and confirms none, or stays behind with
    // both directions silent: the video plane must not be used.
    bool AnyRefusesVideo(int64_t now) const;
    // True when there are viewers and each confirmed a decoded unit.
    bool AllConfirmed() const;
    // True when each viewer's presented generation rose within four of its intervals.
    bool AllDelivering(int64_t now) const;
    // True when a viewer that reports presented generations is below `generation`, or,
    // when none reports them, a viewer has not decoded all it was sent.
    bool AnyBehind(uint64_t generation) const;
    // True when there are viewers and each sent a plane digest within `freshNs`.
    bool AllReportDigests(int64_t now, int64_t freshNs) const;
    // The largest lag among viewers that confirmed a decoded unit.
    uint32_t MaxLag() const;
    // The codec the viewers' declarations call for (kVideoCodecH264 or kVideoCodecHevc).
    uint8_t NegotiatedCodec() const { return negotiatedCodec_.load(); }
    uint32_t LastSentSequence() const;
    uint32_t LastDecodedSequence() const;
    // A copy of one viewer's state; none for a viewer never noted.
    std::optional<ViewerVideoState> Find(uint64_t viewerKey) const;

  private:
    void ChooseCodecLocked() REQUIRES(viewerVideoMutex_);

    mutable Mutex viewerVideoMutex_;
    std::unordered_map<uint64_t, ViewerVideoState> viewers_ GUARDED_BY(viewerVideoMutex_);
    uint32_t lastSentSequence_ GUARDED_BY(viewerVideoMutex_) = 0;
    uint32_t lastDecodedSequence_ GUARDED_BY(viewerVideoMutex_) = 0;
    // Written under the lock, read without it.
    std::atomic<uint8_t> negotiatedCodec_{kVideoCodecH264};
};

}  // namespace velmor
