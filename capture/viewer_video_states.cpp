/*
 * Tracks each viewer connection's sent and decoded sequences, plane-digest timing and declared
 * codec in one map under one mutex, which every call takes and releases. Senders and upstream
 * readers write through the Note calls, and the first mention of a viewer creates its entry. The
 * capture side reads back judgements: refusal, lag, stalls, delivery cadence and generations
 * behind. The negotiated codec is recomputed whenever a declaration arrives or a viewer leaves. It
 * is stored in an atomic so it can be read without the lock.
 */
#include "capture/viewer_video_states.h"

#include <algorithm>

#include "capture/time_units.h"

namespace velmor {

namespace {

// A viewer that was sent this many units and confirms none, or stays behind and
// silent, closes the video plane.
constexpr uint32_t kUnconfirmedUnitLimit = 61;
constexpr int64_t kSilentViewerNs = 3'000'000'000;

// Nothing is judged before 61 units were sent. With sentSequence 100 and decodedSequence 0 the
// viewer refuses at once. With decodedSequence 90 it refuses only when both feedback and sends are
// over 3 s old. A time still at 0 never counts as silent.
bool RefusesVideo(const ViewerVideoState& viewer, int64_t now) {
    if (viewer.sentSequence < kUnconfirmedUnitLimit) {
        return false;
    }
    if (viewer.decodedSequence == 0) {
        return true;
    }
    const bool behind = viewer.sentSequence > viewer.decodedSequence;
    const bool feedbackSilent =
        viewer.lastFeedbackTime != 0 && now - viewer.lastFeedbackTime > kSilentViewerNs;
    const bool sendSilent = viewer.lastSentTime != 0 && now - viewer.lastSentTime > kSilentViewerNs;
    return behind && feedbackSilent && sendSilent;
}

// Clamped to 0 when the decoded figure runs ahead of the sent one, so the unsigned subtraction
// cannot wrap.
uint32_t LagOf(const ViewerVideoState& viewer) {
    return viewer.sentSequence > viewer.decodedSequence
               ? viewer.sentSequence - viewer.decodedSequence
               : 0;
}

}  // namespace

void ViewerVideoStates::NoteSent(uint64_t viewerKey, uint32_t sequence, int64_t now) {
    MutexLock lock(viewerVideoMutex_);
    // operator[] creates the entry when the viewer is new.
    ViewerVideoState& viewer = viewers_[viewerKey];
    viewer.sentSequence = sequence;
    viewer.lastSentTime = now;
    lastSentSequence_ = sequence;
}

void ViewerVideoStates::NoteFeedback(uint64_t viewerKey, uint32_t decodedSequence, int64_t now) {
    MutexLock lock(viewerVideoMutex_);
    ViewerVideoState& viewer = viewers_[viewerKey];
    viewer.decodedSequence = std::max(viewer.decodedSequence, decodedSequence);
    viewer.lastFeedbackTime = now;
    lastDecodedSequence_ = decodedSequence;
}

void ViewerVideoStates::NoteCodec(uint64_t viewerKey, uint8_t codec) {
    MutexLock lock(viewerVideoMutex_);
    viewers_[viewerKey].declaredCodec = NormalizeVideoCodec(codec);
    ChooseCodecLocked();
}

void ViewerVideoStates::ChooseCodecLocked() {
    // Starting false makes an empty map choose H.264. A viewer that has not declared
    // (declaredCodec 0) also keeps the encoder on H.264.
    bool everyViewerHevc = !viewers_.empty();
    for (const auto& [key, viewer] : viewers_) {
        everyViewerHevc = everyViewerHevc && viewer.declaredCodec == kVideoCodecHevc;
    }
    negotiatedCodec_ = everyViewerHevc ? kVideoCodecHevc : kVideoCodecH264;
}

bool ViewerVideoStates::Remove(uint64_t viewerKey) {
    MutexLock lock(viewerVideoMutex_);
    viewers_.erase(viewerKey);
    // Recomputed from scratch because the removed viewer may have held the maxima; with no viewers
    // left, both become 0.
    uint32_t maxSent = 0;
    uint32_t maxDecoded = 0;
    for (const auto& [key, viewer] : viewers_) {
        maxSent = std::max(maxSent, viewer.sentSequence);
        maxDecoded = std::max(maxDecoded, viewer.decodedSequence);
    }
    lastSentSequence_ = maxSent;
    lastDecodedSequence_ = maxDecoded;
    // ChooseCodecLocked is not called for an empty map; it would fall to H.264.
    if (viewers_.empty()) {
        return false;
    }
    ChooseCodecLocked();
    return true;
}

bool ViewerVideoStates::NoteDigest(uint64_t viewerKey, uint64_t presentedGeneration,
                                   bool traceAsked, int64_t traceHoldOffNs, int64_t now) {
    MutexLock lock(viewerVideoMutex_);
    ViewerVideoState& viewer = viewers_[viewerKey];
    if (presentedGeneration > viewer.presentedGeneration) {
        viewer.presentedGeneration = presentedGeneration;
        if (viewer.lastGenerationAdvanceTime != 0) {
            // The interval is smoothed as three parts old to one part new: an interval of 40 ms
            // and a gap of 80 ms give (80 + 120) / 4 = 50 ms. The first rise only records its
            // time, and the second sets the interval to the raw gap.
            const int64_t gapMs = (now - viewer.lastGenerationAdvanceTime) / kNsPerMs;
            viewer.generationIntervalMs =
                viewer.generationIntervalMs == 0
                    ? static_cast<uint32_t>(gapMs)
                    : static_cast<uint32_t>((gapMs + 3 * int64_t{viewer.generationIntervalMs}) / 4);
        }
        viewer.lastGenerationAdvanceTime = now;
    }
    viewer.lastDigestTime = now;
    // A viewer's first trace request is granted; later ones only once more than traceHoldOffNs has
    // passed since the last grant.
    if (traceAsked && (viewer.lastTraceTime == 0 || now - viewer.lastTraceTime > traceHoldOffNs)) {
        viewer.lastTraceTime = now;
        return true;
    }
    return false;
}

uint32_t ViewerVideoStates::DropConfirmations() {
    MutexLock lock(viewerVideoMutex_);
    uint32_t dropped = 0;
    for (auto& [key, viewer] : viewers_) {
        if (viewer.decodedSequence != 0) {
            viewer.decodedSequence = 0;
            ++dropped;
        }
    }
    return dropped;
}

uint32_t ViewerVideoStates::WatchDecoding(int64_t now, bool reportStall,
                                          std::optional<Stall>& stall) {
    MutexLock lock(viewerVideoMutex_);
    uint32_t lag = 0;
    for (auto& [key, viewer] : viewers_) {
        const uint32_t viewerLag = LagOf(viewer);
        lag = std::max(lag, viewerLag);
        // Any move of the decoded sequence restarts the watch. A viewer that never decoded keeps
        // stallWatchSince at 0 and is never reported. Decoding stuck at 200 while 240 were sent,
        // for 1 s, reports a lag of 40.
        if (viewer.decodedSequence != viewer.stallWatchSequence) {
            viewer.stallWatchSequence = viewer.decodedSequence;
            viewer.stallWatchSince = now;
        } else if (reportStall && !stall && viewerLag >= kStallLag && viewer.stallWatchSince != 0 &&
                   now - viewer.stallWatchSince >= kStallNs) {
            stall = Stall{viewer.decodedSequence, viewer.sentSequence, viewerLag,
                          now - viewer.stallWatchSince};
            // Only the first stall of a call is filled in, since `stall` then holds a value, but
            // the loop goes on to take every viewer's lag. Restarting the watch spaces further
            // reports for this viewer by kStallNs.
            viewer.stallWatchSince = now;
        }
    }
    return lag;
}

bool ViewerVideoStates::AnyRefusesVideo(int64_t now) const {
    MutexLock lock(viewerVideoMutex_);
    return std::any_of(viewers_.begin(), viewers_.end(),
                       [now](const auto& entry) { return RefusesVideo(entry.second, now); });
}

bool ViewerVideoStates::AllConfirmed() const {
    MutexLock lock(viewerVideoMutex_);
    return !viewers_.empty() &&
           std::all_of(viewers_.begin(), viewers_.end(),
                       [](const auto& entry) { return entry.second.decodedSequence != 0; });
}

bool ViewerVideoStates::AllDelivering(int64_t now) const {
    MutexLock lock(viewerVideoMutex_);
    return std::all_of(viewers_.begin(), viewers_.end(), [now](const auto& entry) {
        const ViewerVideoState& viewer = entry.second;
        if (viewer.lastGenerationAdvanceTime == 0) {
            return false;
        }
        // A viewer with no interval yet is judged at 33 ms. The interval is clamped to 33..500 ms
        // and four of them are allowed, so 20 ms gives 132 ms and 800 ms gives 2000 ms. An empty
        // map yields true.
        const int64_t interval =
            viewer.generationIntervalMs == 0 ? 33 : viewer.generationIntervalMs;
        const int64_t windowMs = 4 * std::clamp(interval, kCadenceFloorMs, kCadenceCeilingMs);
        return now - viewer.lastGenerationAdvanceTime <= windowMs * kNsPerMs;
    });
}

bool ViewerVideoStates::AnyBehind(uint64_t generation) const {
    MutexLock lock(viewerVideoMutex_);
    bool anyPresented = false;
    for (const auto& [key, viewer] : viewers_) {
        // Returns at the first reporting viewer below `generation`; viewers still at 0 are
        // skipped.
        if (viewer.presentedGeneration != 0) {
            if (viewer.presentedGeneration < generation) {
                return true;
            }
            anyPresented = true;
        }
    }
    if (anyPresented) {
        return false;
    }
    return std::any_of(viewers_.begin(), viewers_.end(), [](const auto& entry) {
        // A viewer that has confirmed nothing (decodedSequence 0) does not count as behind here.
        return entry.second.decodedSequence != 0 &&
               entry.second.decodedSequence < entry.second.sentSequence;
    });
}

bool ViewerVideoStates::AllReportDigests(int64_t now, int64_t freshNs) const {
    MutexLock lock(viewerVideoMutex_);
    return !viewers_.empty() &&
           std::all_of(viewers_.begin(), viewers_.end(), [now, freshNs](const auto& entry) {
               return entry.second.lastDigestTime != 0 &&
                      now - entry.second.lastDigestTime < freshNs;
           });
}

uint32_t ViewerVideoStates::MaxLag() const {
    MutexLock lock(viewerVideoMutex_);
    uint32_t lag = 0;
    for (const auto& [key, viewer] : viewers_) {
        // Unconfirmed viewers are left out here, whereas WatchDecoding counts every viewer's lag.
        if (viewer.decodedSequence != 0) {
            lag = std::max(lag, LagOf(viewer));
        }
    }
    return lag;
}

uint32_t ViewerVideoStates::LastSentSequence() const {
    MutexLock lock(viewerVideoMutex_);
    return lastSentSequence_;
}

uint32_t ViewerVideoStates::LastDecodedSequence() const {
    MutexLock lock(viewerVideoMutex_);
    return lastDecodedSequence_;
}

std::optional<ViewerVideoState> ViewerVideoStates::Find(uint64_t viewerKey) const {
    MutexLock lock(viewerVideoMutex_);
    const auto found = viewers_.find(viewerKey);
    if (found == viewers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace velmor
