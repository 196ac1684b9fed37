/*
 * Builds keyframes. EncodeTileKeyframe chooses between a video-plane copy, a low-bandwidth YUV
 * 4:2:0 picture (falling back to a per-tile solid-colour mosaic when it compresses too large) and
 * full RGB pixels. It then marks the refine wave, notes the reference picture and books plane
 * ownership. EncodeVideoPlaneKeyframe instead prepares ownership, refine and reference state for a
 * video keyframe and fills the frame header. Both keyframe paths advance frame sequencing and
 * keyframe bookkeeping.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/keyframe_pictures.h"
#include "capture/stream_profile_policy.h"
#include "codec/solid_tile_codec.h"
#include "platform/clock.h"

namespace velmor {

namespace {

// The low-bandwidth path is chosen only when both sides are at least this many pixels.
constexpr uint32_t kLowBandwidthMinimumSide = 64;

}  // namespace

bool HostCaptureSession::EncodeTileKeyframe(const FrameSlot& slot, bool tileVideoBypass,
                                            FrameKind& kind, int32_t& recordCount) {
    auto logger = common::Logger::GetCoreLogger();
    const CaptureGeometry& geometry = geometry_;
    // When band testing is on, a picture with all-zero rows is refused and counted. A refusal
    // returns false without touching records; any keyframe that passes the check forgets earlier
    // refusals.
    if (keyframes_.TestsForBands()) {
        int32_t zeroRows = 0;
        if (HasBlankBands(slot.pixels.data(), geometry.width, geometry.height, zeroRows)) {
            logger->warn(
                "HostCaptureSession: keyframe refused against a banded readback ({} all-zero "
                "rows of {}) - asking capture for a clean frame.",
                zeroRows, geometry.height);
            keyframes_.NoteBandedRefusal();
            return false;
        }
    }
    keyframes_.ForgetBandedRefusals();

    // Generation 0 is mapped to 1, so a keyframe never carries 0.
    const uint64_t g = slot.captureGeneration == 0 ? 1 : slot.captureGeneration;
    const size_t tiles = geometry.Tiles();
    const auto profile = CreateStreamProfilePolicy(streamState_.profile, streamState_.lanOnly);
    // Low bandwidth applies when that profile name matches, a relay viewer was admitted, or a
    // keyframe is due, and only for frames of at least 64x64.
    const bool lowBandwidth = geometry.width >= kLowBandwidthMinimumSide &&
                              geometry.height >= kLowBandwidthMinimumSide &&
                              (std::string_view(profile->GetName()) == "BAD_NET-200KBPS" ||
                               keyframes_.RelayViewerAdmitted() || keyframes_.Due());
    records_.Clear();
    const char* mode = "full-rgb";
    uint8_t degraded = 0;
    if (tileVideoBypass) {
        kind = FrameKind::VideoPlaneKeyframe;
        mode = "video-plane";
        reference_.TakeKeyframe(slot.pixels);
    } else if (lowBandwidth) {
        // A quarter of the pixels; the refine wave restores every tile exactly later.
        kind = FrameKind::LowBandwidthKeyframe;
        mode = "lowbw-yuv420";
        BuildLowBandwidthKeyframe(slot.pixels.data(), geometry.width, geometry.height,
                                  halfSizeScratch_, records_.Buffer(),
                                  reference_.PrepareKeyframe(geometry.frameBytes));
        // degraded is 1 on this path and on the mosaic fallback, so MarkAll queues every tile for
        // exact refinement; the exact paths pass 0.
        degraded = 1;
        // Size is judged after compression against TileFrameRecords::kMostBytes.
        if (records_.Compress().size() > TileFrameRecords::kMostBytes) {
            // Too much for one frame (a large, noisy screen): each tile's mean colour,
            // and the refine wave sends every tile exactly over the next frames.
            kind = FrameKind::Tiles;
            mode = "tile-mosaic";
            // Only the mosaic fallback sets recordCount; the other paths leave the caller's value.
            recordCount = BuildMosaicKeyframe(slot);
        }
    } else {
        kind = FrameKind::Tiles;
        // Full RGB: the payload is the slot's pixels copied unchanged, and they also become the
        // reference.
        records_.Buffer().assign(slot.pixels.begin(), slot.pixels.end());
        reference_.TakeKeyframe(slot.pixels);
    }
    refine_.MarkAll(tiles, degraded);
    reference_.NoteKeyframe(tiles, g, static_cast<uint32_t>(frameSequence_));

    ownership_.BookTileKeyframe(g, tileVideoBypass, NextFrameSequence());
    if (tileVideoBypass) {
        logger->info(
            "HostCaptureSession: video keyframe preserves per-tile exact ownership across {} "
            "tiles",
            tiles);
        keyframes_.NoteVideoPlaneKeyframeSent();
    } else {
        logger->info(
            "HostCaptureSession: tile keyframe -- plane ownership reset to overlay for all {} "
            "tiles (matches the viewer's ResetTileMask)",
            tiles);
        keyframes_.NoteTileKeyframeSent();
    }
    logger->info(
        "HostCaptureSession: Keyframe generated ({}x{}, rawSize={}, engine={}, blank={}, "
        "mode={})",
        geometry.width, geometry.height, geometry.frameBytes, "X11 MIT-SHM",
        KeyframeLooksBlank(slot.pixels.data(), geometry.frameBytes) ? 1 : 0, mode);
    return true;
}

// Writes one solid record per tile in its mean colour while TileJob points each tile at the
// reference buffer; returns the tile count, e.g. a 40x23 grid gives 920.
int32_t HostCaptureSession::BuildMosaicKeyframe(const FrameSlot& slot) {
    records_.Clear();
    const auto tiles = static_cast<uint32_t>(geometry_.Tiles());
    uint8_t* reference = reference_.PrepareKeyframe(geometry_.frameBytes);
    for (uint32_t index = 0; index < tiles; ++index) {
        codec::TileCodecJob job = geometry_.TileJob(index, slot.pixels.data(), reference);
        job.solidColour = MeanColour(job.source, job.stride, job.w, job.h);
        codec::EncodeSolidTile(job, codecBuffers_, records_.Buffer());
    }
    return static_cast<int32_t>(tiles);
}

void HostCaptureSession::EncodeVideoPlaneKeyframe(uint64_t generation, bool fullHevc,
                                                  FrameHeader& header) {
    const uint64_t g = generation == 0 ? 1 : generation;
    const size_t tiles = geometry_.Tiles();
    records_.Clear();
    // Full-frame HEVC lends every tile to video and clears refinement. The hybrid path keeps
    // refine marks fitted to the grid and marks every tile only when no exact tile is held.
    if (fullHevc) {
        ownership_.LendAllForFullFrameVideo(g, NextFrameSequence());
        refine_.MarkAll(tiles, false);
    } else {
        refine_.FitToGrid(tiles);
        // Without any exact tile left every tile owes the viewer an exact copy.
        if (!ownership_.HoldsExactTile()) {
            refine_.MarkAll(tiles, true);
        }
    }
    reference_.FitToGrid(tiles);
    keyframes_.NoteVideoPlaneKeyframeSent();

    // The header is reset first, so fields not set below, such as rawSize and recordCount, are
    // zero.
    header = FrameHeader{};
    header.width = geometry_.width;
    header.height = geometry_.height;
    // frameSequence_ is pre-incremented, so this header takes the next number.
    header.frameSequence = ++frameSequence_;
    header.keyframe = 1;
    header.engine = captureEngine_;
    header.sessionConstant = kFrameSessionConstant;
    header.kind = fullHevc ? FrameKind::FullFrameHevcKeyframe : FrameKind::VideoPlaneKeyframe;
    header.generation = g;
    common::Logger::GetCoreLogger()->info(
        "HostCaptureSession: {} keyframe ({}x{}) opened; refine backlog={}",
        fullHevc ? "full-frame HEVC" : "hybrid video-plane", geometry_.width, geometry_.height,
        refine_.Pending());
    // It is the key picture of a viewer that joins while the video plane is on.
    ++streamState_.keyframesPublished;
    ++streamState_.framesPublished;
}

}  // namespace velmor
