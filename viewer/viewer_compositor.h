#pragma once

// The viewer's compositor, one per session, on the CPU alone. It holds the picture the
// session shows: the host's exact pixels as the tile decoder pushes them, with the tiles
// that belong to the video plane overwritten by the last decoded video frame. Every
// change of the picture marks it waiting; the presenter and the render step after each
// tile frame hand the composed picture itself to the present sink, under the mutex, so
// an update costs no copy of the whole picture (8 MB at 1080p) beside its own pixels.
// Only the tiles whose pixels changed are composed again, for the same reason.
//
// The mutex is recursive: the tile decoder holds it for a whole frame and calls the
// update operations inside.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "codec/tile_plane_state.h"
#include "platform/wake_signal.h"

namespace velmor {

class ViewerCompositor {
  public:
    struct PlaneDiagnostics {
        uint64_t presentedVideoGen = 0;
        uint64_t publishSeq = 0;
    };

    // Called with the mutex held; the pixels are valid only during the call. True once the
    // sink took the picture (or has no use for it); false while what it hands pictures to
    // has not taken the last one yet: the picture stays waiting, and the presenter's next
    // pass hands the newest then, so a reader short of CPU costs no copy of a picture it
    // would never show.
    using PresentSink = std::function<bool(const uint8_t* pixels, uint32_t width, uint32_t height)>;

    // A tile found waiting for video in more consecutive arbitrations than this sets the
    // hold-timeout flag.
    static constexpr uint32_t kHoldLimit = 89;

    ViewerCompositor() = default;
    ViewerCompositor(const ViewerCompositor&) = delete;
    ViewerCompositor& operator=(const ViewerCompositor&) = delete;

    // Logs the view size the session starts with; the picture itself sizes the canvas.
    bool Initialize(uint32_t width, uint32_t height);
    void SetPresentSink(PresentSink sink);

    void UpdateHostTexture(uint32_t width, uint32_t height, const uint8_t* pixels);
    // `image` is the whole source picture; x and y address both it and the composed one.
    void UpdateHostSubregion(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint8_t* image,
                             uint32_t rowStep);
    void UploadVideoFrameBgra(uint32_t width, uint32_t height, const uint8_t* pixels,
                              uint32_t rowStep, uint64_t generation);
    void PublishPlaneState(const std::vector<TilePlaneState>& tiles, uint32_t columns,
                           uint32_t rows, const PlaneDiagnostics& diagnostics);

    // Hands the picture to the sink if it changed since the sink last took it; true when the
    // sink took it.
    bool PresentLatestFrame();
    // The presenter's wait: until a video picture was posted since the last return,
    // `stop()` holds or `limit` passed. Tile pictures are presented by the receive
    // thread's Render and do not wake it.
    template <typename Stop>
    void WaitForVideoPicture(std::chrono::nanoseconds limit, Stop stop) {
        videoPosted_.WaitFor(limit, [&] { return videoPictureWaiting_.load() || stop(); });
        videoPictureWaiting_ = false;
    }
    // Makes the presenter's wait look at its stop condition now.
    void WakePresenter() { videoPosted_.Notify(); }
    // Hands the composed picture to the sink now.
    void Render();

    std::recursive_mutex& Mutex() { return mutex_; }
    // Read with Mutex() held.
    bool VideoPlaneActive() const { return videoPlaneActive_; }
    bool TakeHoldTimeout() { return holdTimeout_.exchange(false); }

    // Inspection for the session's diagnostics; each locks the mutex.
    std::vector<uint8_t> ComposedCopy(uint32_t& width, uint32_t& height);
    std::vector<TilePlaneState> TilesCopy();

  private:
    // What the composed picture holds in a tile, so a tile is copied only when that must
    // change.
    enum class Shows : uint8_t { kExact, kVideo, kUnknown };

    void CompositePlanesLocked();
    void ArbitrateAllTiles();
    // Copies one tile of `from` (a picture of the host's size) into the composed one.
    void CopyTile(const std::vector<uint8_t>& from, uint32_t column, uint32_t row);
    // Exact pixels written over tiles that show video leave those tiles mixed.
    void MarkWrittenOverVideo(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    void Post() { pictureWaiting_ = true; }
    // Hands the composed picture to the sink; the mutex is held.
    void PresentLocked();

    std::recursive_mutex mutex_;
    uint32_t hostWidth_ = 0;
    uint32_t hostHeight_ = 0;
    uint32_t videoWidth_ = 0;
    uint32_t videoHeight_ = 0;
    std::vector<uint8_t> videoFrame_;
    // A video frame arrived that the composed picture's video tiles do not show yet.
    bool videoFrameFresh_ = false;
    uint64_t presentedVideoGen_ = 0;
    uint64_t lastPublishSeq_ = 0;
    bool videoPlaneActive_ = false;
    std::vector<TilePlaneState> tiles_;
    uint32_t gridColumns_ = 0;
    uint32_t gridRows_ = 0;
    PlaneDiagnostics diagnostics_;
    std::vector<uint32_t> holdCounts_;
    std::atomic<bool> holdTimeout_{false};
    // The host's exact pixels as the tile decoder pushed them, and the picture shown:
    // those pixels with the video plane's tiles laid over them.
    std::vector<uint8_t> exact_;
    std::vector<uint8_t> composed_;
    std::vector<Shows> shows_;
    PresentSink presentSink_;
    // The composed picture changed since the sink last took it.
    bool pictureWaiting_ = false;
    std::atomic<bool> videoPictureWaiting_{false};
    platform::WakeSignal videoPosted_;
};

}  // namespace velmor
