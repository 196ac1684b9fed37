// The decoder's per-tile plane ownership: which plane (exact records or video) owns each
// 32x32 tile at which generation, the rules each kind of frame applies, and the
// publication of the grid to the compositor.

#include <algorithm>
#include <string_view>

#include "base/logger.h"
#include "codec/plane_trace.h"
#include "platform/clock.h"
#include "viewer/viewer_compositor.h"
#include "viewer/viewer_decode_session.h"

namespace velmor {

namespace {

// Tiles are 32x32 pixels. Lost hand-offs are logged at most once every 5 s, and hold timeouts at
// most once every 250 ms.
constexpr uint32_t kTile = 32;
constexpr int64_t kLostLogIntervalNs = 5'000'000'000;
constexpr int64_t kHoldLogIntervalNs = 250'000'000;

// Rounds up so that a partial tile still gets a column: 1920 gives 60 and 1080 gives 34.
uint32_t TilesAcross(uint32_t pixels) {
    return (pixels + kTile - 1) / kTile;
}

std::string_view OwnerName(bool exact) {
    return exact ? "EXACT" : "VIDEO";
}

// Maps generation 0 to 1, so that a rule applied with generation 0 still leaves a nonzero
// generation.
uint64_t AtLeastOne(uint64_t generation) {
    return generation == 0 ? 1 : generation;
}

auto Log() {
    return common::Logger::GetCoreLogger();
}

// A linear scan of the traced tiles. It runs for each visited tile, but only to decide whether to
// log.
bool IsTraced(uint32_t column, uint32_t row) {
    const auto& traced = PlaneTraceTiles();
    return std::any_of(traced.begin(), traced.end(), [&](const auto& tile) {
        return static_cast<uint32_t>(tile.column) == column &&
               static_cast<uint32_t>(tile.row) == row;
    });
}

}  // namespace

// Visits every tile the rectangle touches, clipped to the grid. For example, x=40 and w=30 start
// at column 1 and stop before TilesAcross(70)=3, so columns 1 and 2. Callers must hold gridMutex_.
// The index check also guards against a tile vector shorter than columns times rows.
template <typename Visit>
void ViewerDecodeSession::ForEachCoveredTile(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                             Visit visit) {
    const uint32_t lastColumn = std::min(gridColumns_, TilesAcross(x + w));
    const uint32_t lastRow = std::min(gridRows_, TilesAcross(y + h));
    for (uint32_t row = y / kTile; row < lastRow; ++row) {
        for (uint32_t column = x / kTile; column < lastColumn; ++column) {
            const size_t index = size_t{row} * gridColumns_ + column;
            if (index < tiles_.size()) {
                visit(tiles_[index], column, row, index);
            }
        }
    }
}

// Drops all tile state: every tile goes back to a default TilePlaneState.
void ViewerDecodeSession::ResetGridLocked(uint32_t width, uint32_t height) {
    gridColumns_ = TilesAcross(width);
    gridRows_ = TilesAcross(height);
    tiles_.assign(size_t{gridColumns_} * gridRows_, TilePlaneState{});
}

// Unlike ResetGridLocked, this keeps existing entries in index order and default-fills the added
// ones. It acts only when the image size implies a different grid.
void ViewerDecodeSession::FitGridLocked() {
    const uint32_t columns = TilesAcross(width_);
    const uint32_t rows = TilesAcross(height_);
    if (columns != gridColumns_ || rows != gridRows_) {
        gridColumns_ = columns;
        gridRows_ = rows;
        tiles_.resize(size_t{columns} * rows);
    }
}

// Rebuilds the grid when it no longer matches the image size or its own vector length. The exact
// and overall boxes start at the far edges, so the first record's origin shrinks them.
void ViewerDecodeSession::StartTileFrame(const FrameHeader& header, FrameWalk& walk) {
    {
        std::lock_guard lock(gridMutex_);
        if (gridColumns_ != TilesAcross(width_) || gridRows_ != TilesAcross(height_) ||
            tiles_.size() != size_t{gridColumns_} * gridRows_) {
            ResetGridLocked(width_, height_);
        }
    }
    AtomicRaise(maxGen_, header.generation);
    walk.judgeGen = header.generation;
    walk.exactX0 = walk.allX0 = width_;
    walk.exactY0 = walk.allY0 = height_;
}

// Hands every tile to the exact plane at the keyframe's generation and forgets video ownership.
// Each tile's exactGeneration is left as it was, so IsStale still judges records against it.
void ViewerDecodeSession::ApplyTileKeyframeRule(const FrameHeader& header) {
    const uint64_t generation = AtLeastOne(header.generation);
    {
        std::lock_guard lock(gridMutex_);
        for (TilePlaneState& tile : tiles_) {
            tile.videoGeneration = 0;
            tile.exactIsNewest = true;
            tile.ownerGeneration = generation;
        }
    }
    AtomicRaise(maxGen_, generation);
}

// Like the tile keyframe rule, but it also sets exactGeneration and exactHeldGeneration. Every
// tile then counts as exact, and as held on screen, at this generation.
void ViewerDecodeSession::ApplyWholeImageKeyframeRule(const FrameHeader& header) {
    const uint64_t generation = AtLeastOne(header.generation);
    {
        std::lock_guard lock(gridMutex_);
        FitGridLocked();
        for (TilePlaneState& tile : tiles_) {
            tile.exactGeneration = generation;
            tile.videoGeneration = 0;
            tile.exactIsNewest = true;
            tile.ownerGeneration = generation;
            tile.exactHeldGeneration = generation;
        }
    }
    AtomicRaise(maxGen_, generation);
}

// Returns false without clearing the gate when the repair covers too little; the caller then keeps
// waiting. Only a gate still closed asks for another keyframe.
bool ViewerDecodeSession::ApplyVideoPlaneKeyframeRule(const FrameHeader& header) {
    {
        std::lock_guard lock(gridMutex_);
        FitGridLocked();
    }
    AtomicRaise(maxGen_, header.generation);
    // The keyframe answers the requests that reached the host before it: one that sets
    // right less than this picture lacks (another guest's) leaves the gate closed, and
    // this picture's own request stands.
    if (!RepairCovers(header)) {
        if (GateClosed()) {
            RequestKeyframeResync("a key picture that repairs less than this picture lacks");
        }
        return false;
    }
    ClearKeyframeGate();
    Log()->info(
        "ClientDecodeSession: video-plane keyframe #{:05d} - tile overlay chain open "
        "({}x{}, kfGen={})",
        header.frameSequence, width_, height_, header.generation);
    return true;
}

// The gate is cleared before the grid is rebuilt. Every tile goes to video at the raw generation
// (no AtLeastOne here) and loses wasExact. The state is published at once, so the compositor drops
// its overlays.
void ViewerDecodeSession::ApplyFullFrameHevcKeyframeRule(const FrameHeader& header) {
    ClearKeyframeGate();
    {
        std::lock_guard lock(gridMutex_);
        ResetGridLocked(width_, height_);
        for (TilePlaneState& tile : tiles_) {
            tile.videoGeneration = header.generation;
            tile.exactIsNewest = false;
            tile.ownerGeneration = header.generation;
            tile.wasExact = false;
        }
    }
    AtomicRaise(maxGen_, header.generation);
    PublishPlaneStateToRenderer();
    Log()->info(
        "ClientDecodeSession: full-frame HEVC keyframe #{:05d}; cleared desktop tile "
        "overlays ({}x{}, gen={})",
        header.frameSequence, width_, height_, header.generation);
}

// A record is stale if any tile it covers was made exact by a newer generation. Equal generations
// are not stale. With judgeGen 5, a tile at exactGen 7 discards the payload, but one at 5 does
// not; judgeGen 0 is judged as 1.
bool ViewerDecodeSession::IsStale(const TileRecordHeader& head, uint64_t judgeGen) {
    const uint64_t j = AtLeastOne(judgeGen);
    bool stale = false;
    std::lock_guard lock(gridMutex_);
    ForEachCoveredTile(head.x, head.y, head.w, head.h,
                       [&](const TilePlaneState& tile, uint32_t column, uint32_t row, size_t) {
                           if (tile.exactGeneration <= j) {
                               return;
                           }
                           stale = true;
                           if (IsTraced(column, row)) {
                               Log()->info(
                                   "[PLANE-DROP] t=({},{}) mode=0x{:02X} judgeGen={} "
                                   "exactGen={} -- payload discarded as stale",
                                   column, row, static_cast<uint8_t>(head.mode), j,
                                   tile.exactGeneration);
                           }
                       });
    return stale;
}

// Each tile's exact generation only moves forward. The tile is recorded in `touched` for
// FinishTileFrame, possibly more than once across records. Ownership goes to exact only when n is
// at least both the video and owner generations, so ties go to exact. With n=8 and videoGeneration
// 9, exactGen becomes 8 but video keeps the tile.
void ViewerDecodeSession::ApplyExactHandOff(uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                            FrameWalk& walk) {
    ++walk.exactCount;
    walk.exactX0 = std::min<uint32_t>(walk.exactX0, x);
    walk.exactY0 = std::min<uint32_t>(walk.exactY0, y);
    walk.exactX1 = std::max<uint32_t>(walk.exactX1, uint32_t{x} + w);
    walk.exactY1 = std::max<uint32_t>(walk.exactY1, uint32_t{y} + h);
    const uint64_t n = AtLeastOne(walk.judgeGen);
    std::lock_guard lock(gridMutex_);
    ForEachCoveredTile(
        x, y, w, h, [&](TilePlaneState& tile, uint32_t column, uint32_t row, size_t index) {
            const TilePlaneState before = tile;
            if (n >= tile.exactGeneration) {
                walk.touched.push_back(static_cast<uint32_t>(index));
                tile.exactGeneration = n;
                tile.exactSequence = n;
            }
            if (n >= tile.videoGeneration && n >= tile.ownerGeneration) {
                tile.exactIsNewest = true;
                tile.ownerGeneration = n;
            }
            if (IsTraced(column, row)) {
                Log()->info(
                    "[PLANE-EXACT] t=({},{}) gen={} prevExact={} "
                    "videoGen={}->{} owner={}@{}->{}@{}",
                    column, row, n, before.exactGeneration, before.videoGeneration,
                    tile.videoGeneration, OwnerName(before.exactIsNewest), before.ownerGeneration,
                    OwnerName(tile.exactIsNewest), tile.ownerGeneration);
            }
        });
}

void ViewerDecodeSession::ApplyVideoHandOff(uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                            uint64_t generation) {
    // Generation 0 means no hand-off, and nothing changes.
    if (generation == 0) {
        return;
    }
    AtomicRaise(maxGen_, generation);
    std::lock_guard lock(gridMutex_);
    ForEachCoveredTile(
        x, y, w, h, [&](TilePlaneState& tile, uint32_t column, uint32_t row, size_t) {
            const TilePlaneState before = tile;
            // Video takes ownership only when its generation is not older than both its previous
            // generation and the current owner's.
            if (generation >= tile.videoGeneration) {
                tile.videoGeneration = generation;
                tile.videoSequence = generation;
                if (generation >= tile.ownerGeneration) {
                    tile.exactIsNewest = false;
                    tile.ownerGeneration = generation;
                }
            }
            if (IsTraced(column, row)) {
                Log()->info(
                    "[PLANE-VIDEO] t=({},{}) ownGen={} prevExact={} videoGen={}->{} "
                    "owner={}@{}->VIDEO@{}",
                    column, row, generation, tile.exactGeneration, before.videoGeneration,
                    tile.videoGeneration, OwnerName(before.exactIsNewest), before.ownerGeneration,
                    tile.ownerGeneration);
            }
            // Counted as lost when, after the update, a nonzero exact generation is at least the
            // video generation. For example, exactGen 12 against a hand-off at 10. The first loss
            // is always logged; after that the log is limited to one every 5 s, and the count
            // keeps growing.
            if (tile.exactGeneration != 0 && tile.exactGeneration >= tile.videoGeneration) {
                const uint64_t lost = lostHandOffs_.fetch_add(1) + 1;
                const int64_t now = platform::SteadyNowNs();
                if (lastLostLog_ == 0 || now - lastLostLog_ >= kLostLogIntervalNs) {
                    Log()->warn(
                        "ClientDecodeSession: hand-off for tile ({},{}) LOST: ownGen {} but "
                        "exactGen {} already newer (videoGen {}, presented {}) - {} lost this "
                        "session. The tile stays on its overlay copy.",
                        x, y, generation, tile.exactGeneration, tile.videoGeneration,
                        presentedVideoGen_.load(), lost);
                    lastLostLog_ = now;
                }
            }
        });
}

// Does nothing without a compositor or a decoded image.
void ViewerDecodeSession::FinishTileFrame(FrameWalk& walk) {
    ViewerCompositor* compositor = session_ != nullptr ? session_->Compositor() : nullptr;
    if (compositor == nullptr || hostImage_.empty() || width_ == 0 || height_ == 0) {
        return;
    }
    // With no video plane, the changed box is pushed, or the whole image if no box was recorded.
    // Every tile then becomes exact-owned and held at its own exact generation.
    if (!compositor->VideoPlaneActive()) {
        if (walk.allX1 > walk.allX0 && walk.allY1 > walk.allY0) {
            PushBox({walk.allX0, walk.allY0, walk.allX1, walk.allY1});
        } else {
            PushWholeImage();
        }
        {
            std::lock_guard lock(gridMutex_);
            for (TilePlaneState& tile : tiles_) {
                tile.exactHeldGeneration = tile.exactGeneration;
                tile.exactIsNewest = true;
                tile.ownerGeneration = tile.exactGeneration;
            }
        }
        PublishPlaneStateToRenderer();
        return;
    }
    // With a video plane, only the exact records' box is pushed, and only the touched tiles are
    // marked held.
    if (walk.exactCount == 0 || walk.exactX1 <= walk.exactX0 || walk.exactY1 <= walk.exactY0) {
        return;
    }
    PushBox({walk.exactX0, walk.exactY0, walk.exactX1, walk.exactY1});
    {
        std::lock_guard lock(gridMutex_);
        for (uint32_t index : walk.touched) {
            if (index < tiles_.size()) {
                tiles_[index].exactHeldGeneration = tiles_[index].exactGeneration;
            }
        }
    }
    PublishPlaneStateToRenderer();
}

// The grid is copied under the lock, and the compositor is called after the lock is released.
// publishSeq_ rises on every call, even when an empty grid means nothing is published.
void ViewerDecodeSession::PublishPlaneStateToRenderer() {
    ViewerCompositor* compositor = session_ != nullptr ? session_->Compositor() : nullptr;
    if (compositor == nullptr) {
        return;
    }
    std::vector<TilePlaneState> copy;
    uint32_t columns = 0, rows = 0;
    ViewerCompositor::PlaneDiagnostics diagnostics;
    {
        std::lock_guard lock(gridMutex_);
        copy = tiles_;
        columns = gridColumns_;
        rows = gridRows_;
        diagnostics.publishSeq = ++publishSeq_;
        diagnostics.presentedVideoGen = presentedVideoGen_.load();
    }
    if (columns != 0 && rows != 0 && !copy.empty()) {
        compositor->PublishPlaneState(copy, columns, rows, diagnostics);
    }
}

// Widens the 32-bit presented generation to 64 bits, choosing the value within 2^31 of maxGen_.
// With max 0xFFFF_FFF0 and generation 5, it gives 0x1_0000_0005. With max 2^32+16 and generation
// 0xFFFF_FFF0, it first gives 0x1_FFFF_FFF0, then drops back to 0xFFFF_FFF0. The max >= kWrap test
// keeps the subtraction from going below zero.
void ViewerDecodeSession::NotePresentedVideoGeneration(uint32_t generation) {
    if (generation == 0) {
        return;
    }
    constexpr uint64_t kHalf = uint64_t{1} << 31;
    constexpr uint64_t kWrap = uint64_t{1} << 32;
    const uint64_t max = maxGen_.load();
    uint64_t extended = (max & ~(kWrap - 1)) | generation;
    if (extended + kHalf < max) {
        extended += kWrap;
    } else if (max >= kWrap && extended > max + kHalf) {
        extended -= kWrap;
    }
    // The state is republished only when AtomicRaise reports that presentedVideoGen_ changed.
    if (AtomicRaise(presentedVideoGen_, extended)) {
        PublishPlaneStateToRenderer();
    }
}

void ViewerDecodeSession::DecodeVideoConfig(const VideoConfigHeader& header, const uint8_t*) {
    // configMutex_ is taken before gridMutex_, as in every method here that holds both.
    std::lock_guard config(configMutex_);
    if (session_ == nullptr || session_->Compositor() == nullptr) {
        return;
    }
    // A new epoch is only logged here; the epoch itself is recorded just below.
    if (header.epoch != videoEpoch_) {
        Log()->info(
            "ClientDecodeSession: video epoch {} - decoder state reset, waiting for its "
            "IDR.",
            header.epoch);
    }
    videoEpoch_ = header.epoch;
    // A grid of the configuration's size already holds what the tile frames of this
    // picture made exact: they come first when the encoder is slow to restart, and the
    // host does not send them again.
    std::lock_guard lock(gridMutex_);
    if (gridColumns_ != TilesAcross(header.width) || gridRows_ != TilesAcross(header.height)) {
        ResetGridLocked(header.width, header.height);
    }
}

void ViewerDecodeSession::RenderCurrentFrame() {
    // Without a main window nothing is published or rendered.
    if (session_ == nullptr || !session_->HasMainWindow()) {
        return;
    }
    ViewerCompositor* compositor = session_->Compositor();
    if (compositor == nullptr) {
        return;
    }
    // Publishes first, so that Render draws against the current tile ownership and presented
    // generation.
    PublishPlaneStateToRenderer();
    if (compositor->TakeHoldTimeout()) {
        const int64_t now = platform::SteadyNowNs();
        // The hold timeout is taken from the compositor on every frame, but logged at most once
        // every 250 ms.
        if (lastHoldLog_ == 0 || now - lastHoldLog_ >= kHoldLogIntervalNs) {
            Log()->warn(
                "ClientDecodeSession: tile HOLD timeout -- released tiles to the video "
                "plane; requesting IDR to restart the starved stream.");
            lastHoldLog_ = now;
        }
    }
    compositor->Render();
}

// Reads under gridMutex_, so callers on other threads get a consistent grid.
std::vector<TilePlaneState> ViewerDecodeSession::TilesCopy() {
    std::lock_guard lock(gridMutex_);
    return tiles_;
}

uint32_t ViewerDecodeSession::GridColumns() {
    std::lock_guard lock(gridMutex_);
    return gridColumns_;
}

uint32_t ViewerDecodeSession::GridRows() {
    std::lock_guard lock(gridMutex_);
    return gridRows_;
}

}  // namespace velmor
