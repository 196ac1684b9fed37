/*
 * Keeps the picture the viewer shows as one composed BGRA buffer built from two planes: exact
 * pixels from host texture and subregion updates, held in exact_, and the latest decoded video
 * frame, held in videoFrame_. The surface is cut into 32-pixel tiles. Published tile plane states
 * decide, through ArbitrateTile, whether each tile shows exact or video pixels. shows_ records
 * what each composed tile holds, so only tiles whose source changed are copied again. Every change
 * is composed under mutex_ and passed to Post. A picture the present sink refuses stays waiting
 * for PresentLatestFrame.
 */
#include "viewer/viewer_compositor.h"

#include <algorithm>
#include <cstring>

#include "base/logger.h"

namespace velmor {

namespace {

constexpr uint32_t kTile = 32;

uint32_t TilesAcross(uint32_t pixels) {
    // Rounds up: 100 pixels give (100 + 31) / 32 = 4 tiles.
    return (pixels + kTile - 1) / kTile;
}

}  // namespace

bool ViewerCompositor::Initialize(uint32_t width, uint32_t height) {
    // Only logs. The buffers get their size from the first host texture or video frame.
    common::Logger::GetCoreLogger()->info("[RENDERER] Client renderer initialized ({}x{})", width,
                                          height);
    return true;
}

void ViewerCompositor::SetPresentSink(PresentSink sink) {
    std::lock_guard lock(mutex_);
    presentSink_ = std::move(sink);
}

void ViewerCompositor::UpdateHostTexture(uint32_t width, uint32_t height, const uint8_t* pixels) {
    std::lock_guard lock(mutex_);
    hostWidth_ = width;
    hostHeight_ = height;
    const size_t bytes = size_t{width} * height * 4;
    // exact_ mirrors the host pixels, so a tile that leaves the video can get them back. With null
    // pixels the buffers are only resized.
    composed_.resize(bytes, 0);
    exact_.resize(bytes, 0);
    if (pixels != nullptr && bytes > 0) {
        std::memcpy(composed_.data(), pixels, bytes);
        std::memcpy(exact_.data(), pixels, bytes);
    }
    // composed_ now holds exact pixels everywhere, so every tile starts as kExact.
    shows_.assign(size_t{TilesAcross(width)} * TilesAcross(height), Shows::kExact);
    CompositePlanesLocked();
    Post();
}

void ViewerCompositor::UpdateHostSubregion(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                           const uint8_t* image, uint32_t rowStep) {
    std::lock_guard lock(mutex_);
    if (image == nullptr || composed_.empty()) {
        return;
    }
    // Clips to the host surface. image is addressed at the same coordinates as the surface, not
    // from its own origin. Example: hostWidth 64, x 40 and w 30 give n = 24.
    const uint32_t n = x >= hostWidth_ ? 0 : std::min(w, hostWidth_ - x);
    const uint64_t lastRow = std::min<uint64_t>(uint64_t{y} + h, hostHeight_);
    if (n > 0) {
        for (uint64_t r = y; r < lastRow; ++r) {
            const size_t offset = (r * hostWidth_ + x) * 4;
            std::memcpy(composed_.data() + offset, image + r * rowStep + x * 4, size_t{n} * 4);
            std::memcpy(exact_.data() + offset, image + r * rowStep + x * 4, size_t{n} * 4);
        }
        // The write also landed in composed_, so tiles that showed video are marked unknown, and
        // CompositePlanesLocked copies them again from whichever plane they now show.
        if (lastRow > y)
            MarkWrittenOverVideo(x, y, n, static_cast<uint32_t>(lastRow - y));
    }
    CompositePlanesLocked();
    Post();
}

void ViewerCompositor::UploadVideoFrameBgra(uint32_t width, uint32_t height, const uint8_t* pixels,
                                            uint32_t rowStep, uint64_t generation) {
    // A rowStep below width * 4 would make the source rows overlap, so such frames are dropped
    // before the lock is taken.
    if (pixels == nullptr || width == 0 || height == 0 || uint64_t{rowStep} < uint64_t{width} * 4) {
        return;
    }
    std::lock_guard lock(mutex_);
    videoWidth_ = width;
    videoHeight_ = height;
    videoPlaneActive_ = true;
    const size_t rowBytes = size_t{width} * 4;
    // Rows are repacked to width * 4 bytes each, leaving out any padding rowStep adds.
    videoFrame_.resize(rowBytes * height);
    for (uint32_t r = 0; r < height; ++r) {
        std::memcpy(videoFrame_.data() + r * rowBytes, pixels + size_t{r} * rowStep, rowBytes);
    }
    videoFrameFresh_ = true;
    // The generation only moves forward, so an older frame cannot lower it.
    presentedVideoGen_ = std::max(presentedVideoGen_, generation);
    diagnostics_.presentedVideoGen = presentedVideoGen_;
    // A size change discards the exact pixels and clears shows_. CompositePlanesLocked then
    // refills shows_ as kUnknown, so every tile is copied again.
    if (width != hostWidth_ || height != hostHeight_ || composed_.size() != rowBytes * height) {
        hostWidth_ = width;
        hostHeight_ = height;
        composed_.assign(rowBytes * height, 0);
        exact_.assign(rowBytes * height, 0);
        shows_.clear();
    }
    CompositePlanesLocked();
    Post();
    videoPictureWaiting_ = true;
    videoPosted_.Notify();
}

void ViewerCompositor::PublishPlaneState(const std::vector<TilePlaneState>& tiles, uint32_t columns,
                                         uint32_t rows, const PlaneDiagnostics& diagnostics) {
    std::lock_guard lock(mutex_);
    // A nonzero sequence older than the last one accepted is stale and dropped. Sequence 0 is
    // always taken, and it resets the mark to 0.
    if (diagnostics.publishSeq != 0 && diagnostics.publishSeq < lastPublishSeq_) {
        return;
    }
    lastPublishSeq_ = diagnostics.publishSeq;
    // wasExact carries over only while the tile count is unchanged, because with a different count
    // the indexes no longer match the old tiles.
    const bool keepShown = tiles_.size() == tiles.size();
    std::vector<TilePlaneState> previous;
    if (keepShown) {
        previous.swap(tiles_);
    }
    tiles_ = tiles;
    if (keepShown) {
        for (size_t i = 0; i < tiles_.size(); ++i) {
            tiles_[i].wasExact = previous[i].wasExact;
        }
    }
    gridColumns_ = columns;
    gridRows_ = rows;
    diagnostics_ = diagnostics;
    presentedVideoGen_ = std::max(presentedVideoGen_, diagnostics.presentedVideoGen);
    ArbitrateAllTiles();
}

void ViewerCompositor::ArbitrateAllTiles() {
    if (tiles_.empty() || gridColumns_ == 0 || gridRows_ == 0) {
        return;
    }
    // The hold counts restart from zero whenever the tile count changes.
    if (holdCounts_.size() != tiles_.size()) {
        holdCounts_.assign(tiles_.size(), 0);
    }
    const uint64_t presented = diagnostics_.presentedVideoGen;
    for (size_t i = 0; i < tiles_.size(); ++i) {
        TilePlaneState& tile = tiles_[i];
        bool showsExact = false;
        if (tile.exactGeneration == 0) {
            holdCounts_[i] = 0;
        } else {
            // A tile waits while the video generation it needs is newer than the presented one.
            // Example: it needs 12 and 10 is presented.
            const bool waiting = tile.videoGeneration != 0 && presented < tile.videoGeneration;
            holdCounts_[i] = waiting ? holdCounts_[i] + 1 : 0;
            showsExact = ArbitrateTile(tile, presented);
            // More than kHoldLimit consecutive waiting arbitrations raise holdTimeout_. Nothing in
            // this method clears it.
            if (waiting && holdCounts_[i] > kHoldLimit) {
                holdTimeout_.store(true);
            }
        }
        tile.wasExact = showsExact;
    }
    CompositePlanesLocked();
    if (!composed_.empty() && hostWidth_ != 0 && hostHeight_ != 0) {
        Post();
    }
}

void ViewerCompositor::CompositePlanesLocked() {
    const size_t bytes = size_t{hostWidth_} * hostHeight_ * 4;
    // Composes only while a video frame of the host's size is held. Until then composed_ keeps the
    // exact pixels just as they were written.
    if (composed_.empty() || bytes == 0 || composed_.size() < bytes || !videoPlaneActive_ ||
        videoWidth_ != hostWidth_ || videoHeight_ != hostHeight_ || videoFrame_.size() < bytes) {
        return;
    }
    const uint32_t columns = TilesAcross(hostWidth_);
    const uint32_t rows = TilesAcross(hostHeight_);
    // After a size change shows_ is empty, and kUnknown makes every tile be copied.
    if (shows_.size() != size_t{columns} * rows)
        shows_.assign(size_t{columns} * rows, Shows::kUnknown);
    for (uint32_t ty = 0; ty < rows; ++ty) {
        for (uint32_t tx = 0; tx < columns; ++tx) {
            const size_t index = size_t{ty} * columns + tx;
            // Tiles beyond the published list, or with no exact generation, show video.
            const bool showsVideo = index >= tiles_.size() || tiles_[index].exactGeneration == 0 ||
                                    !ArbitrateTile(tiles_[index], presentedVideoGen_);
            // A tile the video covered gets its exact pixels back when it leaves the
            // video: they may have arrived while the video still covered it.
            if (showsVideo && (videoFrameFresh_ || shows_[index] != Shows::kVideo)) {
                CopyTile(videoFrame_, tx, ty);
            } else if (!showsVideo && shows_[index] != Shows::kExact) {
                CopyTile(exact_, tx, ty);
            }
            shows_[index] = showsVideo ? Shows::kVideo : Shows::kExact;
        }
    }
    // Cleared so that tiles already showing video are not copied again until a new frame arrives.
    videoFrameFresh_ = false;
}

void ViewerCompositor::CopyTile(const std::vector<uint8_t>& from, uint32_t column, uint32_t row) {
    const uint32_t x = column * kTile;
    const uint32_t y = row * kTile;
    // The last column and row are clipped. Example: hostWidth 100 and column 3 give x = 96, so 4
    // pixels, or 16 bytes, per row.
    const size_t rowBytes = size_t{std::min(kTile, hostWidth_ - x)} * 4;
    const uint32_t lastRow = std::min(y + kTile, hostHeight_);
    for (uint32_t r = y; r < lastRow; ++r) {
        const size_t offset = (size_t{r} * hostWidth_ + x) * 4;
        std::memcpy(composed_.data() + offset, from.data() + offset, rowBytes);
    }
}

void ViewerCompositor::MarkWrittenOverVideo(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t columns = TilesAcross(hostWidth_);
    if (w == 0 || h == 0 || shows_.size() != size_t{columns} * TilesAcross(hostHeight_))
        return;
    // Covers every tile the rectangle touches. Example: y 30 and h 4 span tile rows 0 and 1.
    for (uint32_t ty = y / kTile; ty <= (y + h - 1) / kTile; ++ty) {
        for (uint32_t tx = x / kTile; tx <= (x + w - 1) / kTile; ++tx) {
            Shows& shows = shows_[size_t{ty} * columns + tx];
            if (shows == Shows::kVideo)
                shows = Shows::kUnknown;
        }
    }
}

bool ViewerCompositor::PresentLatestFrame() {
    std::lock_guard lock(mutex_);
    // No refused picture is waiting, so it returns false without presenting.
    if (!pictureWaiting_)
        return false;
    PresentLocked();
    // True when the sink took the picture this time.
    return !pictureWaiting_;
}

void ViewerCompositor::Render() {
    std::lock_guard lock(mutex_);
    // Unlike PresentLatestFrame, this presents whether or not a picture is waiting.
    PresentLocked();
}

void ViewerCompositor::PresentLocked() {
    const bool none = composed_.empty() || hostWidth_ == 0 || hostHeight_ == 0;
    // With nothing to show, or no sink, no picture is left waiting. A sink that returns false
    // leaves the picture waiting for PresentLatestFrame.
    pictureWaiting_ =
        !none && presentSink_ && !presentSink_(composed_.data(), hostWidth_, hostHeight_);
}

std::vector<uint8_t> ViewerCompositor::ComposedCopy(uint32_t& width, uint32_t& height) {
    std::lock_guard lock(mutex_);
    width = hostWidth_;
    height = hostHeight_;
    // Returns a copy, so the caller holds nothing that points into composed_ once the lock is
    // released.
    return composed_;
}

std::vector<TilePlaneState> ViewerCompositor::TilesCopy() {
    std::lock_guard lock(mutex_);
    return tiles_;
}

}  // namespace velmor
