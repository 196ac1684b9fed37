#pragma once

// The viewer's tile frame decoder, one per session, called from the session's receive
// thread, but for NotePresentedVideoGeneration, which the video decoder's thread calls.
// It keeps the host's desktop as one BGRA image, applies every tile
// frame to it, keeps the per-tile plane ownership (exact records or video) and pushes
// what changed to the session's compositor. A keyframe gate holds tile deltas back once
// the reference has been lost, until a keyframe arrives; the host is asked for one.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/atomic_raise.h"
#include "codec/tile_plane_state.h"
#include "protocol/input_packet.h"
#include "protocol/tile_frame_format.h"
#include "protocol/tile_frame_reader.h"
#include "protocol/video_messages.h"
#include "viewer/decode_session_host.h"
#include "viewer/tile_record_decoding.h"

namespace velmor {

class ViewerDecodeSession {
  public:
    explicit ViewerDecodeSession(DecodeSessionHost* session);
    ViewerDecodeSession(const ViewerDecodeSession&) = delete;
    ViewerDecodeSession& operator=(const ViewerDecodeSession&) = delete;

    // `payload` holds header.wireSize bytes, or is null when the frame carries none.
    // Failures are logged and leave the host image as it was.
    void DecodeAndRenderFrame(const FrameHeader& header, const uint8_t* payload, bool render);

    // Closes the gate; true when the request passed the one-a-second limit (and the host
    // was asked for a keyframe).
    bool RequestKeyframeResync(const char* reason);
    void ClearKeyframeGate();
    // The receive loop fell behind the host: the deltas it reads until the keyframe asked
    // for now are held, without a request each; once it has caught up the keyframe is
    // asked for again if it has not come.
    void SetCatchingUp(bool catchingUp);
    // Deltas are held until a keyframe comes (one asked for on catching up, or after the
    // reference diverged).
    bool GateClosed() const { return keyframeGate_.load() != 0; }

    void PublishPlaneStateToRenderer();
    // The low 32 bits of the capture sequence of a video picture that reached the
    // compositor. Any thread: it takes the grid's lock, then the compositor's, never both.
    void NotePresentedVideoGeneration(uint32_t generation);
    void DecodeVideoConfig(const VideoConfigHeader& header, const uint8_t* parameterSets);
    void RenderCurrentFrame();

    // Inspection for diagnostics and tests.
    uint32_t HeldDeltas() const { return heldDeltas_; }
    uint64_t ZstdUnprimedDrops() const { return zstdUnprimedDrops_; }
    uint64_t LostHandOffs() const { return lostHandOffs_.load(); }
    uint64_t MaxGen() const { return maxGen_.load(); }
    uint64_t PresentedVideoGen() const { return presentedVideoGen_.load(); }
    const std::vector<uint8_t>& HostImage() const { return hostImage_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    std::vector<TilePlaneState> TilesCopy();
    uint32_t GridColumns();
    uint32_t GridRows();

  private:
    // Per-frame state of the record walk.
    struct FrameWalk {
        uint64_t judgeGen = 0;
        uint32_t exactCount = 0;
        uint32_t exactX0, exactY0, exactX1 = 0, exactY1 = 0;
        uint32_t allX0, allY0, allX1 = 0, allY1 = 0;
        std::vector<uint32_t> touched;
    };
    struct Box {
        uint32_t x0, y0, x1, y1;
    };

    bool ExpandPayload(const FrameHeader& header, const uint8_t* payload);
    void ApplyWholeImageKeyframe(const FrameHeader& header, std::span<const uint8_t> bytes);
    void ApplyTileRecords(const FrameHeader& header, std::span<const uint8_t> bytes);
    void CountStatistics(const FrameHeader& header, uint32_t applied, size_t decodedLength);
    void PushBox(Box box);
    void PushWholeImage();

    // Plane state.
    void ResetGridLocked(uint32_t width, uint32_t height);
    // Sizes the grid to the picture, keeping the tiles' states where it already fits.
    void FitGridLocked();
    void StartTileFrame(const FrameHeader& header, FrameWalk& walk);
    void ApplyTileKeyframeRule(const FrameHeader& header);
    void ApplyWholeImageKeyframeRule(const FrameHeader& header);
    // True when the keyframe sets right all the picture lacked, and the gate opens.
    bool ApplyVideoPlaneKeyframeRule(const FrameHeader& header);
    void ApplyFullFrameHevcKeyframeRule(const FrameHeader& header);
    bool IsStale(const TileRecordHeader& head, uint64_t judgeGen);
    void ApplyExactHandOff(uint16_t x, uint16_t y, uint16_t w, uint16_t h, FrameWalk& walk);
    void ApplyVideoHandOff(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint64_t generation);
    void FinishTileFrame(FrameWalk& walk);
    template <typename Visit>
    void ForEachCoveredTile(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Visit visit);

    void HoldDelta();
    // The frame was applied whole: while the gate is open the picture holds every frame
    // through it, if it held every frame before it or the frame set the whole picture.
    void NoteFrameApplied(const FrameHeader& header, bool whole);
    // Whether a video plane keyframe's repair sets right all this picture lacks.
    bool RepairCovers(const FrameHeader& header) const;
    // Part of a frame, or all of it, did not reach the picture: only the whole picture
    // can set it right.
    bool RequestWholePicture(const char* reason);

    std::atomic<uint8_t> keyframeGate_{1};
    uint32_t heldDeltas_ = 0;
    bool catchingUp_ = false;
    // The last frame through which the picture holds every frame sent to it: a catch-up
    // asks the host for what the frames after it drew.
    uint64_t intactThrough_ = kNoFrameIntact;
    std::mutex resyncMutex_;
    int64_t lastResyncRequest_ = 0;
    // The frame the last request sent named, until a keyframe sets the picture right.
    std::optional<uint64_t> unanswered_;
    uint64_t statFrames_ = 0;
    uint64_t statTiles_ = 0;
    uint64_t statBytes_ = 0;
    int64_t statWindowStart_ = 0;
    DecodeSessionHost* session_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint8_t> hostImage_;
    FramePayloadExpander expander_;
    TileDecodeScratch scratch_;
    std::vector<uint8_t> halfImage_;
    uint64_t zstdUnprimedDrops_ = 0;

    uint32_t videoEpoch_ = 0;
    int64_t lastHoldLog_ = 0;
    std::mutex gridMutex_;
    std::vector<TilePlaneState> tiles_;
    uint32_t gridColumns_ = 0;
    uint32_t gridRows_ = 0;
    std::atomic<uint64_t> presentedVideoGen_{0};
    uint64_t publishSeq_ = 0;
    std::atomic<uint64_t> maxGen_{0};
    std::atomic<uint64_t> lostHandOffs_{0};
    int64_t lastLostLog_ = 0;
    std::mutex configMutex_;
};

}  // namespace velmor
