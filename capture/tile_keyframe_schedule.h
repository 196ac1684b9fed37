#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmor {

// Whether the next tile frame must be a keyframe, and whether a viewer asked for it (it
// skipped tile frames, so what they sent must reach it again); whether one has reached
// the viewers since the last restart of the stream; whether a viewer came in through the
// relay since (its keyframe goes out at quarter size); and how many keyframes in a row
// were refused against a banded readback.
//
// Threads: Owe, Restart, AdmitRelayViewer and RequestFromViewer from any thread (the
// broadcast engine, connection threads, upstream readers, the capture queue); the
// capture loop and the encode thread ask. The encode thread alone notes keyframes sent
// and banded refusals.
// Lock: none. The flags are atomics; the banded refusal count is the
// encode thread's, under the caller's slotMutex_.
class TileKeyframeSchedule {
  public:
    // After this many refusals in a row one keyframe goes out untested, so a picture that
    // really has black rows still reaches the viewer.
    static constexpr int32_t kBandedRefusalLimit = 8;

    void Owe() { owed_ = 1; }
    // A new stream (a new size or codec): a keyframe is owed and none has gone out.
    void Restart() {
        owed_ = 1;
        delivered_ = 0;
    }
    // A viewer asked for a keyframe: it lacks the tiles sent after frame `intactThrough`,
    // the last through which it applied every frame. Those are owed, with every
    // viewer's owed before; when it cannot name such a frame (0), the whole picture is.
    void RequestFromViewer(uint64_t intactThrough);
    void AdmitRelayViewer() { relayViewerAdmitted_ = 1; }

    bool Owed() const { return owed_.load() != 0; }
    // A viewer's request waits for the tiles it lacks: the video plane's keyframe, which
    // carries no pixels, leaves the tiles a viewer skipped as they were.
    bool PictureOwed() const { return repairAfter_.load() != kNothingOwed; }
    // The frame after which the viewers that asked lack tiles (0: every tile), which the
    // caller now sends by other means than a tile keyframe; none when nobody asked.
    std::optional<uint64_t> TakePictureOwed();
    bool Delivered() const { return delivered_.load() != 0; }
    // Owed, or none delivered since the last restart.
    bool Due() const { return Owed() || PictureOwed() || !Delivered(); }
    bool RelayViewerAdmitted() const { return relayViewerAdmitted_.load() != 0; }

    // A tile keyframe with the whole picture went out: it also served a viewer admitted
    // through the relay.
    void NoteTileKeyframeSent();
    // A keyframe of the video plane, without pixels, went out.
    void NoteVideoPlaneKeyframeSent();

    // Whether a keyframe's picture is still to be tested for blank bands.
    bool TestsForBands() const { return bandedRefusals_ < kBandedRefusalLimit; }
    // A keyframe refused against a banded readback: a keyframe stays owed.
    void NoteBandedRefusal() {
        ++bandedRefusals_;
        owed_ = 1;
    }
    void ForgetBandedRefusals() { bandedRefusals_ = 0; }

  private:
    static constexpr uint64_t kNothingOwed = std::numeric_limits<uint64_t>::max();

    std::atomic<uint8_t> owed_{1};
    // The least intactThrough of the requests not yet served.
    std::atomic<uint64_t> repairAfter_{kNothingOwed};
    std::atomic<uint8_t> delivered_{0};
    std::atomic<uint8_t> relayViewerAdmitted_{0};
    int32_t bandedRefusals_ = 0;
};

}  // namespace velmor
