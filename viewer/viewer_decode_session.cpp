/*
 * Decodes each tile frame the host sends into one host image of 4 bytes per pixel and pushes what
 * changed to the session's compositor. DecodeAndRenderFrame holds the compositor's mutex while it
 * resizes the image on a size change, expands the payload through expander_, and picks one of
 * three paths: pixelless keyframes, whole-image keyframes, or tile record frames walked by
 * ApplyTileRecords. keyframeGate_ holds tile deltas back once the reference is lost.
 * RequestKeyframeResync closes the gate and asks the host for a keyframe at most once a second per
 * request, and ClearKeyframeGate reopens it when a keyframe lands. intactThrough_ names the last
 * frame the picture fully holds, and every request carries it.
 */
#include "viewer/viewer_decode_session.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/logger.h"
#include "codec/pixel_converters.h"
#include "platform/clock.h"
#include "viewer/viewer_compositor.h"

namespace velmor {

namespace {

// An unanswered request that asks for as much as a new one suppresses the new one for this long.
constexpr int64_t kResyncIntervalNs = 1'000'000'000;
// Frame, tile and byte counts are logged once per window of this length.
constexpr int64_t kStatisticsWindowNs = 1'000'000'000;

auto Log() {
    return common::Logger::GetCoreLogger();
}

}  // namespace

// session may be null; DecodeAndRenderFrame and RequestKeyframeResync test it before each use.
ViewerDecodeSession::ViewerDecodeSession(DecodeSessionHost* session) : session_(session) {}

void ViewerDecodeSession::DecodeAndRenderFrame(const FrameHeader& header, const uint8_t* payload,
                                               bool render) {
    // With no session there is no compositor, and the block below then runs without taking any
    // lock.
    ViewerCompositor* compositor = session_ != nullptr ? session_->Compositor() : nullptr;
    {
        // A default unique_lock owns nothing. It is released at the block's end, so
        // MarkPictureReady and RenderCurrentFrame run outside the compositor's mutex.
        std::unique_lock<std::recursive_mutex> lock;
        if (compositor != nullptr) {
            lock = std::unique_lock(compositor->Mutex());
        }
        // Limits are checked before any state changes, so a rejected frame leaves the size, image
        // and gate as they were.
        if (auto limits = CheckFrameLimits(header); !limits) {
            Log()->error("{}", limits.error().message);
            return;
        }
        // A new size invalidates everything built on the old picture. The image is zero-filled,
        // the gate closes because deltas lose their reference, nothing counts as intact, and the
        // plane grid is reset under its own lock.
        if (header.width != width_ || header.height != height_) {
            width_ = header.width;
            height_ = header.height;
            // Widening to size_t before multiplying keeps the byte count from wrapping in 32 bits:
            // 1920x1080 gives 8,294,400 bytes.
            hostImage_.assign(size_t{width_} * height_ * 4, 0);
            expander_.DropZstdStream();
            keyframeGate_.store(1);
            intactThrough_ = kNoFrameIntact;
            if (compositor != nullptr) {
                compositor->UpdateHostTexture(width_, height_, nullptr);
            }
            std::lock_guard grid(gridMutex_);
            ResetGridLocked(width_, height_);
        }
        // Behind the host every picture is skipped, key pictures too: decoding them is what
        // a reader short of CPU cannot afford, and the key picture asked for once caught up
        // starts the picture afresh. Payloads are still expanded, as each one's compression
        // builds on the last.
        if (catchingUp_) {
            // Only a successful expansion counts as a held delta; a pixelless keyframe has no
            // payload to expand.
            if (!header.IsPixellessKeyframe() && payload != nullptr && header.wireSize != 0 &&
                ExpandPayload(header, payload))
                ++heldDeltas_;
            return;
        }
        // A video-plane keyframe opens the picture only when its repair covers what was lacking,
        // which its rule reports. A full-frame HEVC keyframe always counts as whole.
        if (header.IsPixellessKeyframe()) {
            if (header.kind == FrameKind::VideoPlaneKeyframe) {
                NoteFrameApplied(header, ApplyVideoPlaneKeyframeRule(header));
            } else {
                ApplyFullFrameHevcKeyframeRule(header);
                NoteFrameApplied(header, true);
            }
            return;
        }
        // A frame with no payload that is not a pixelless keyframe changes nothing here, but may
        // still be rendered below.
        if (payload != nullptr && header.wireSize != 0) {
            if (!ExpandPayload(header, payload)) {
                return;
            }
            const std::span<const uint8_t> bytes = expander_.payload();
            if (header.IsWholeImageKeyframe()) {
                // The expanded length is checked before ApplyWholeImageKeyframe copies it over the
                // image.
                if (auto size = CheckWholeImageKeyframe(header, bytes.size()); !size) {
                    Log()->error("{}", size.error().message);
                    return;
                }
                ApplyWholeImageKeyframe(header, bytes);
                NoteFrameApplied(header, true);
            } else if (header.recordCount != 0) {
                // A tile keyframe is applied even while the gate is closed; ApplyTileRecords then
                // clears the gate. Only plain deltas are held.
                if (header.keyframe != 1 && GateClosed()) {
                    HoldDelta();
                } else {
                    ApplyTileRecords(header, bytes);
                    NoteFrameApplied(header, header.keyframe == 1);
                }
            }
        }
    }
    // This is reached only when nothing above returned early. A keyframe whose payload failed to
    // expand, or was skipped while catching up, does not mark the picture ready.
    if (header.keyframe == 1 && payload != nullptr && header.wireSize != 0 && session_ != nullptr) {
        session_->MarkPictureReady();
    }
    if (render) {
        RenderCurrentFrame();
    }
}

// kReady yields true. kZstdNotPrimed drops the frame without a request and only forgets what was
// intact. Any other outcome logs its text and asks for the whole picture.
bool ViewerDecodeSession::ExpandPayload(const FrameHeader& header, const uint8_t* payload) {
    const PayloadExpansion expansion = expander_.Expand(header, {payload, header.wireSize});
    if (expansion.zstdStreamCreated) {
        Log()->info("ClientDecodeSession: zstd frame stream up (8 MB window).");
    }
    switch (expansion.outcome) {
        case PayloadOutcome::kReady:
            return true;
        case PayloadOutcome::kZstdNotPrimed:
            ++zstdUnprimedDrops_;
            intactThrough_ = kNoFrameIntact;
            return false;
        default:
            Log()->error("{}", expansion.failureText);
            // The temporary string keeps the reason null-terminated until the call returns.
            RequestWholePicture(std::string(ResyncReasonOf(expansion.outcome)).c_str());
            return false;
    }
}

// A low-bandwidth keyframe carries a half-size YUV 4:2:0 picture. For 1920x1080 the half image is
// 960x540 RGBA, 2,073,600 bytes, and is upsampled 2x into the host image. Odd sizes round the half
// down.
void ViewerDecodeSession::ApplyWholeImageKeyframe(const FrameHeader& header,
                                                  std::span<const uint8_t> bytes) {
    ViewerCompositor* compositor = session_ != nullptr ? session_->Compositor() : nullptr;
    if (header.IsLowBandwidthKeyframe()) {
        const int halfWidth = static_cast<int>(width_ / 2);
        const int halfHeight = static_cast<int>(height_ / 2);
        halfImage_.resize(size_t(halfWidth) * size_t(halfHeight) * 4);
        Yuv420ToRgb(bytes.data(), halfWidth, halfHeight, halfImage_.data(), halfWidth * 4);
        Upsample2xRgba(halfImage_.data(), halfWidth, halfHeight, hostImage_.data(),
                       static_cast<int>(width_), static_cast<int>(height_));
    } else {
        // Copies exactly the image's size; CheckWholeImageKeyframe has already matched the
        // expanded length to it.
        std::memcpy(hostImage_.data(), bytes.data(), hostImage_.size());
    }
    if (compositor != nullptr) {
        compositor->UpdateHostTexture(width_, height_, hostImage_.data());
    }
    ApplyWholeImageKeyframeRule(header);
    if (header.IsLowBandwidthKeyframe()) {
        Log()->info(
            "ClientDecodeSession: Low-bandwidth keyframe #{:05d} applied ({}x{} from {}x{} YUV, "
            "uncompBytes={})",
            header.frameSequence, width_, height_, width_ / 2, height_ / 2, bytes.size());
    } else {
        Log()->info("ClientDecodeSession: Keyframe #{:05d} applied ({}x{}, uncompBytes={})",
                    header.frameSequence, width_, height_, bytes.size());
    }
    // The gate opens only after the pixels, the texture and the plane rule are all in place.
    ClearKeyframeGate();
}

// Walks every record of a tile frame, applying pixels and plane ownership, and afterwards checks
// that every advertised record was accounted for.
void ViewerDecodeSession::ApplyTileRecords(const FrameHeader& header,
                                           std::span<const uint8_t> bytes) {
    FrameWalk walk;
    StartTileFrame(header, walk);
    if (header.keyframe == 1) {
        ApplyTileKeyframeRule(header);
    }
    const HostImageView image{hostImage_.data(), width_, height_};
    uint32_t applied = 0, context = 0, stale = 0;
    TileRecordWalker walker(header, bytes);
    while (const auto record = walker.Next()) {
        const TileRecordHeader& head = record->head;
        if (head.mode == TileMode::GenerationContext || head.mode == TileMode::BarrierContext ||
            head.mode == TileMode::OwnershipWatermark) {
            // Only a readable generation context updates judgeGen. Later records in this frame are
            // judged stale against it, and maxGen_ is raised with it.
            if (head.mode == TileMode::GenerationContext && ReadRecordValue(record->data)) {
                walk.judgeGen = walker.currentGeneration();
                AtomicRaise(maxGen_, walk.judgeGen);
            }
            // All three context kinds count toward the accounted total, though none touches
            // pixels.
            ++context;
            continue;
        }
        if (head.mode == TileMode::CursorPosition) {
            ++applied;
            continue;
        }
        // Out-of-bounds tiles are counted under no heading. Any one of them makes the total fall
        // short below, and the whole picture is then requested.
        if (!record->insidePicture) {
            Log()->warn(
                "ClientDecodeSession: rejected out-of-bounds tile ({},{}) {}x{} in {}x{} "
                "frame",
                head.x, head.y, head.w, head.h, width_, height_);
            continue;
        }
        // The union box covers every in-bounds record, stale ones too. Sums are taken in 32 bits:
        // x=1900, w=64 gives 1964.
        walk.allX0 = std::min<uint32_t>(walk.allX0, head.x);
        walk.allY0 = std::min<uint32_t>(walk.allY0, head.y);
        walk.allX1 = std::max<uint32_t>(walk.allX1, uint32_t{head.x} + head.w);
        walk.allY1 = std::max<uint32_t>(walk.allY1, uint32_t{head.y} + head.h);
        // Video handoffs are never judged stale.
        if (head.mode != TileMode::VideoHandoff && IsStale(head, walk.judgeGen)) {
            ++stale;
            continue;
        }
        // Exact and video handoffs change plane ownership; any other kind changes only pixels.
        const TileHandOff handOff = DecodeTileRecord(image, *record, header, scratch_);
        if (handOff.kind == HandOffKind::Exact) {
            ApplyExactHandOff(handOff.x, handOff.y, handOff.w, handOff.h, walk);
        } else if (handOff.kind == HandOffKind::Video) {
            ApplyVideoHandOff(handOff.x, handOff.y, handOff.w, handOff.h, handOff.generation);
        }
        ++applied;
    }
    // Records lost to truncation are also caught by the count check below.
    if (walker.truncated()) {
        Log()->warn("{}", walker.truncationText());
    }
    if (header.keyframe == 1) {
        ClearKeyframeGate();
    }
    // The sum is taken in 64 bits. For example, 120 advertised records against 100 applied, 5
    // context and 10 stale gives 115, leaving 5 unaccounted.
    const uint64_t accounted = uint64_t{applied} + context + stale;
    if (accounted != header.recordCount) {
        Log()->warn(
            "[RX] frame=#{:05d} recordsAdvertised={} applied={} genContext={} "
            "staleRefused={} UNACCOUNTED={} raw={}KB - the frame was truncated on the "
            "wire; holding deltas and requesting a keyframe.",
            header.frameSequence, header.recordCount, applied, context, stale,
            int64_t{header.recordCount} - int64_t(accounted), bytes.size() / 1024);
        RequestWholePicture("tile record count does not match payload");
    }
    CountStatistics(header, applied, bytes.size());
    FinishTileFrame(walk);
}

// A zero window start means no frame has been counted yet. The window opens at the first frame and
// is logged and restarted once it reaches a second.
void ViewerDecodeSession::CountStatistics(const FrameHeader& header, uint32_t applied,
                                          size_t decodedLength) {
    const int64_t now = platform::SteadyNowNs();
    if (statWindowStart_ == 0) {
        statWindowStart_ = now;
    }
    ++statFrames_;
    statTiles_ += applied;
    statBytes_ += decodedLength;
    if (now - statWindowStart_ >= kStatisticsWindowNs) {
        Log()->debug("[RX] {} frames/s, {} tiles, {} KB/s (last frame #{:05d})", statFrames_,
                     statTiles_, statBytes_ / 1024, header.frameSequence);
        statFrames_ = statTiles_ = statBytes_ = 0;
        statWindowStart_ = now;
    }
}

// Clamps the box to the image. Anything under 75% of the area goes up as a subregion with a row
// stride of width*4; anything larger goes as the whole texture. At 1920x1080 the limit is
// 1,555,200 pixels, so a 1600x1000 box (1,600,000) pushes the whole image.
void ViewerDecodeSession::PushBox(Box box) {
    ViewerCompositor* compositor = session_->Compositor();
    const uint32_t x0 = std::min(box.x0, width_);
    const uint32_t y0 = std::min(box.y0, height_);
    // Clamping x1 against x0 gives a box that ends before it starts a width of 0, not a wrapped
    // one.
    const uint32_t dw = std::max(std::min(width_, box.x1), x0) - x0;
    const uint32_t dh = std::max(std::min(height_, box.y1), y0) - y0;
    if (uint64_t{dw} * dh < uint64_t{width_} * height_ * 75 / 100) {
        compositor->UpdateHostSubregion(x0, y0, dw, dh, hostImage_.data(), width_ * 4);
    } else {
        PushWholeImage();
    }
}

void ViewerDecodeSession::PushWholeImage() {
    session_->Compositor()->UpdateHostTexture(width_, height_, hostImage_.data());
}

bool ViewerDecodeSession::RequestKeyframeResync(const char* reason) {
    // The gate closes even when the request below is suppressed; the old value tells whether this
    // call closed it.
    const uint8_t wasClosed = keyframeGate_.exchange(1);
    {
        std::lock_guard lock(resyncMutex_);
        const int64_t now = platform::SteadyNowNs();
        // A request the host has not answered that asks for as much serves this one, until
        // it is a second old: the host may then have let it go by (an earlier version took
        // one for answered by a picture just sent). One that asks for less does not.
        if (unanswered_ && *unanswered_ <= intactThrough_ &&
            now - lastResyncRequest_ < kResyncIntervalNs) {
            return false;
        }
        lastResyncRequest_ = now;
        // The frame stored is the one the request names, so a later request for less intact state
        // is not suppressed.
        unanswered_ = intactThrough_;
    }
    // The warning is logged only when the gate goes from open to closed.
    if (wasClosed == 0) {
        Log()->warn(
            "ClientDecodeSession: reference diverged ({}) - holding deltas and requesting "
            "a keyframe.",
            reason);
    }
    // Without the request a host that has no reason of its own to send a keyframe would
    // leave the picture frozen behind the gate for good.
    if (session_ != nullptr) {
        session_->SendKeyframeRequest(intactThrough_);
    }
    return true;
}

bool ViewerDecodeSession::RequestWholePicture(const char* reason) {
    // Forgetting what is intact makes the request name no intact frame, so only a whole picture
    // answers it.
    intactThrough_ = kNoFrameIntact;
    return RequestKeyframeResync(reason);
}

void ViewerDecodeSession::NoteFrameApplied(const FrameHeader& header, bool whole) {
    // For example, with the gate open and intactThrough_ at 41, delta frame 42 moves it to 42.
    // With nothing intact, only a whole frame starts the count again.
    if (!GateClosed() && (whole || intactThrough_ != kNoFrameIntact)) {
        intactThrough_ = header.frameSequence;
    }
}

// Span 0 needs no repair. Otherwise a picture with nothing intact is never covered, and
// kRepairsNothing covers only while the gate is open. For example, frame 100 with span 5 needs
// intactThrough_ of at least 95. Checking frame >= span first stops the subtraction from wrapping.
bool ViewerDecodeSession::RepairCovers(const FrameHeader& header) const {
    if (header.repairSpan == 0) {
        return true;
    }
    if (intactThrough_ == kNoFrameIntact) {
        return false;
    }
    if (header.repairSpan == kRepairsNothing) {
        return !GateClosed();
    }
    return header.frameSequence >= header.repairSpan &&
           header.frameSequence - header.repairSpan <= intactThrough_;
}

void ViewerDecodeSession::HoldDelta() {
    ++heldDeltas_;
    // While catching up the keyframe was asked for as it began, and is asked for again
    // once caught up if it has not come by then.
    if (!catchingUp_)
        RequestKeyframeResync("tile delta with no reference frame yet");
}

void ViewerDecodeSession::SetCatchingUp(bool catchingUp) {
    catchingUp_ = catchingUp;
    // A key picture asked for now would come while every picture is skipped, and would
    // cost the host and every other guest its bytes: it is asked for once caught up. The
    // answer to a request made before would be skipped too.
    if (catchingUp) {
        // Only the transition into catching up logs. No request is sent here.
        if (keyframeGate_.exchange(1) == 0)
            Log()->warn("ClientDecodeSession: fell behind the host - skipping pictures.");
        std::lock_guard lock(resyncMutex_);
        // Clearing the record also lets the request sent on catching up get past the one-second
        // suppression.
        unanswered_.reset();
        return;
    }
    // Sent even if the gate has since opened; it also closes the gate again.
    RequestKeyframeResync("caught up with the host");
}

void ViewerDecodeSession::ClearKeyframeGate() {
    // The held count covers both held deltas and payloads skipped while catching up, and is reset
    // only when it is logged.
    if (heldDeltas_ != 0) {
        Log()->info("ClientDecodeSession: resynced - {} delta(s) held while diverged.",
                    heldDeltas_);
        heldDeltas_ = 0;
    }
    keyframeGate_.store(0);
    std::lock_guard lock(resyncMutex_);
    unanswered_.reset();
}

}  // namespace velmor
