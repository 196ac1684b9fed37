#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "capture/capture_damage.h"
#include "capture/capture_geometry.h"
#include "capture/cursor_info.h"
#include "capture/damage_rect.h"
#include "capture/encoder_statistics.h"
#include "capture/frame_byte_budget.h"
#include "capture/frame_intake.h"
#include "capture/host_stream_state.h"
#include "capture/link_telemetry.h"
#include "capture/motion_rate_control.h"
#include "capture/plane_ownership_ledger.h"
#include "capture/privacy_overlays.h"
#include "capture/refine_backlog.h"
#include "capture/sync_diagnostics.h"
#include "capture/tile_change_detector.h"
#include "capture/tile_coding_lanes.h"
#include "capture/tile_deferrals.h"
#include "capture/tile_frame_analysis.h"
#include "capture/tile_frame_budget.h"
#include "capture/tile_frame_records.h"
#include "capture/tile_holds.h"
#include "capture/tile_keyframe_schedule.h"
#include "capture/tile_mode_ladder.h"
#include "capture/tile_period_statistics.h"
#include "capture/tile_reference.h"
#include "capture/tile_sketches.h"
#include "capture/video_bitrate_adapter.h"
#include "capture/video_plane_encoder.h"
#include "capture/video_unit_ring.h"
#include "capture/viewer_video_states.h"
#include "codec/tile_codec.h"
#include "codec/tile_plane_state.h"
#include "foundation/activity_journal.h"
#include "platform/cpu_wait.h"
#include "platform/screen_source.h"
#include "protocol/plane_digest_messages.h"
#include "protocol/tile_frame_format.h"
#include "protocol/video_messages.h"

namespace velmor {

class CursorPublisher;

// The host's one screen-capture and encoding session, owned by the host broadcast
// engine. The host session service starts it for the first viewer (Initialize,
// then StartCaptureThread) and stops it when the last viewer leaves.
class HostCaptureSession final : public hostprivacy::CaptureFilter {
  public:
    using ScreenSourceFactory = std::function<std::unique_ptr<platform::ScreenSource>()>;

    using VideoStreamConfig = velmor::VideoStreamConfig;

    // Creates no platform object and starts no thread; `sourceFactory` is asked for
    // the screen source on first use. `streamState` is what the viewer connections
    // decide for the stream (profile, LAN-only, the remote pointer, a bulk transfer's
    // hold) and where the published frames are counted; `privacy` is the host's privacy
    // mode, which the running capture is attached to; `activity` hears when the screen
    // cannot be read. All must outlive the session.
    HostCaptureSession(HostStreamState& streamState, hostprivacy::PrivacyOverlays& privacy,
                       ActivityJournal& activity,
                       ScreenSourceFactory sourceFactory = platform::CreateScreenSource);
    ~HostCaptureSession();
    HostCaptureSession(const HostCaptureSession&) = delete;
    HostCaptureSession& operator=(const HostCaptureSession&) = delete;

    // Reads the main display's size, opens the video encoder and sizes the buffers.
    // Only while idle.
    void Initialize();
    // Starts capture of the main display and the cursor publisher; nothing when
    // already running. Safe against a concurrent StopCaptureThread.
    void StartCaptureThread();
    // Stops everything StartCaptureThread started, turns privacy mode off and frees
    // the slots. Safe in every state; no captured picture reaches the session after
    // it returns.
    void StopCaptureThread();
    // Whether the viewer draws the pointer from the cursor channel; while it does
    // not, the captured frames show the pointer. A stream starts without it.
    void SetCursorChannelActive(bool active);
    // Called when privacy mode changes while capturing: the viewers get a full picture.
    void RefreshContentFilter() override;

    // Frame intake: every captured picture arrives here on the capture queue.
    // `pixelBuffer` is the captured frame itself, whose report of what changed limits the
    // comparison with the last picture, or null for pixels without one (compared whole,
    // and the tiles no damage named are audited on the next frame). The slots,
    // capture generations and last picture are the intake's (see frame_intake.h for its
    // threads and locks); it changes only through the calls below.
    const FrameIntake& Intake() const { return intake_; }
    void DepositFrame(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width, uint32_t height,
                      uint64_t captureTimeUs, const platform::ScreenFrame* pixelBuffer);
    // The encode thread's wait for a ready slot: true when one is ready or capture
    // stopped, false after `milliseconds` without either.
    bool WaitForReadyFrame(uint32_t milliseconds);
    // The encode thread's claim of the newest ready picture, under slotMutex_; the claim
    // is to end with slotMutex_ still held.
    FrameIntake::ClaimedSlot ClaimNewestReadySlot() REQUIRES(slotMutex_);
    // Turns the damage published for pictures up to `upToGeneration` (capture_damage.h)
    // into suspect tiles; the suspect map belongs to the change detection
    // (tile_change_detector.h).
    void DrainDirtyRects(uint64_t upToGeneration = CaptureDamage::kEveryGeneration);
    // Outside the map counts as suspect. The map belongs to the encoder thread.
    bool TileIsSuspect(int32_t column, int32_t row) const;
    void ClearTileSuspect(int32_t column, int32_t row);
    void NoteStaleFrame();

    // Video plane. The senders read the encoded access units and the epoch from the ring
    // (see video_unit_ring.h for its threads and lock). The notify runs with no capture
    // lock held and must not call back into the session.
    const VideoUnitRing& VideoUnits() const { return videoUnits_; }
    void SetVideoAuNotify(std::function<void()> notify);
    // The encoder and its feed (see video_plane_encoder.h for its threads and lock).
    const VideoPlaneEncoder& VideoPlane() const { return videoPlane_; }
    VideoPlaneEncoder& VideoPlane() { return videoPlane_; }
    // False when no encoder runs.
    bool ReadVideoStreamConfig(VideoStreamConfig& out);
    bool HasVideoEncoder() const;
    // A sender waiting for a keyframe unit asks for one.
    void RequestVideoKeyframe();
    // The viewers' video state (see viewer_video_states.h for its threads and lock); it
    // changes only through the calls below.
    const ViewerVideoStates& ViewerVideo() const { return viewerVideo_; }
    void NoteViewerVideoSent(uint64_t viewerKey, uint32_t sequence);
    // A viewer's feedback: its decoded sequence, a keyframe request, and a turn of the
    // bitrate adaptation.
    void OnViewerVideoFeedback(uint64_t viewerKey, const VideoFeedbackHeader& header);
    // The codec a viewer declared. The one encoder runs HEVC only while every viewer
    // with a video state declared it; the next deposit applies a change.
    void NoteViewerVideoCodec(uint64_t viewerKey, uint8_t codec);
    void RemoveViewerVideo(uint64_t viewerKey);
    bool CanUseVideoPlane() const;
    // Whether a picture coded now would serve anyone: a viewer shows the video plane only
    // in the tiles lent to it, and needs a keyframe unit when it joins, asks or lost one,
    // and the stream's configuration (with a new encoder's first unit) before its tiles.
    // Otherwise the encoder rests; its next picture is coded against the last one it
    // coded, which every viewer still holds.
    bool VideoPlaneNeeded() const;
    uint32_t MaxViewerLag() const;
    // The encoder's bitrate (see video_bitrate_adapter.h for its threads and lock).
    const VideoBitrateAdapter& VideoBitrate() const { return videoBitrate_; }
    // A turn of the bitrate adaptation (every 500 ms at most) and the viewers' stall watch.
    void AdaptVideoEncoderBitrate();
    // The repeat cadence on the capture loop: feeds the newest picture again when its
    // interval passed (true when the encoder delivered a unit), and that interval in ms
    // (0: no repeat).
    bool EncodeRepeatVideoFrame(int64_t nowNs);
    uint32_t ComputeRepeatVideoIntervalMs(int64_t nowNs) const;

    // Plane ownership: the ledger (plane_ownership_ledger.h) is used under slotMutex_.
    PlaneOwnershipLedger& Ownership() { return ownership_; }
    const PlaneOwnershipLedger& Ownership() const { return ownership_; }
    bool HasUnsatisfiedHandoff() const;
    bool VideoPlaneConfirmed() const;
    bool VideoPlaneDelivering() const;
    void InvalidateVideoConfirmations(const std::string& reason);
    void EvaluateVideoConversionHealth();
    bool AnyViewerReportsPlaneDigest() const;
    // A frame of the ledger's maintenance records alone, when one is due while the
    // video plane is confirmed; true when `header` and `payload` are to be sent.
    bool EncodePlaneMaintenanceFrame(FrameHeader& header, std::vector<uint8_t>& payload);

    // A viewer's plane digest ("PDG2"), on its upstream reader thread; `rowBytes` is
    // empty when the digest carries none.
    void OnViewerPlaneDigest(uint64_t viewerKey, const PlaneDigestWatermarkedHeader& header,
                             std::span<const uint8_t> rowBytes);

    // Capture loop and network telemetry.
    void CaptureLoopWorker();
    // One turn of the worker (it runs one every 25 ms); `startNs` is when it started.
    void CaptureLoopTurn(int64_t startNs);
    // The link figures: the telemetry-owning sender reports its frames, the upstream
    // readers the acknowledgements; see link_telemetry.h for its threads and lock.
    LinkTelemetry& Telemetry() { return telemetry_; }
    const LinkTelemetry& Telemetry() const { return telemetry_; }
    // The most a tile frame's tile records come to on the link as measured now
    // (link_frame_bytes.h); any thread.
    size_t LinkFrameBytes() const;
    void PrepareFreshViewerSession();
    void ResetNetworkTelemetry();
    // A viewer lacks what the tile frames after `intactThrough` drew (0: every tile).
    void RequestKeyframeFromViewer(uint64_t intactThrough);

    // Tile change detection and coding of one tile frame (not a keyframe) from the
    // claimed slot, in this order, on the encode thread under slotMutex_.
    ChangedTiles FindChangedTiles(const FrameSlot& slot) REQUIRES(slotMutex_);
    // The frame votes, then the changed tiles de-duplicated.
    void VoteOnChangedTiles(ChangedTiles& changed);
    FrameBudget ComputeFrameBudget(const ChangedTiles& changed, bool tileVideoBypass);
    // Appends each changed tile's record to the frame's records and keeps the reference equal to
    // what the viewer will show.
    TileCodingTotals CodeChangedTiles(const FrameSlot& slot, const ChangedTiles& changed,
                                      uint64_t budget, bool tileVideoBypass) REQUIRES(slotMutex_);
    // Keyframes. A tile keyframe fills the frame's records with the picture and sets `kind`;
    // false when the picture came back with blank bands (a keyframe stays owed, and the
    // claim is to free the slot). The video-plane keyframe fills `header` itself.
    bool EncodeTileKeyframe(const FrameSlot& slot, bool tileVideoBypass, FrameKind& kind,
                            int32_t& recordCount) REQUIRES(slotMutex_);
    // A keyframe of every tile's mean colour, as solid records; its record count.
    int32_t BuildMosaicKeyframe(const FrameSlot& slot) REQUIRES(slotMutex_);
    void EncodeVideoPlaneKeyframe(uint64_t generation, bool fullHevc, FrameHeader& header)
        REQUIRES(slotMutex_);

    // Frame assembly, on the encode thread: turns the newest ready picture into one tile
    // frame or keyframe. True when `header` and `payload` are to be sent; the call
    // overwrites every header field. The optional outputs are emptied (the slots carry no
    // side data).
    bool EncodeLatestReadyFrame(FrameHeader& header, std::vector<uint8_t>& payload,
                                std::vector<uint8_t>* extraBytes = nullptr,
                                bool* extraFlag = nullptr, uint32_t* extraCount = nullptr);
    // The last step of a tile frame's records, under slotMutex_: walks the frame's records, books
    // in the ownership ledger what it emits and appends the watermark. False, with a
    // keyframe owed, when the records do not walk to the buffer's exact end; otherwise
    // `recordCount` ends as the number of records in the buffer.
    bool CheckFramePayload(uint64_t generation, int32_t& recordCount) REQUIRES(slotMutex_);

    // Tile frame assembly's parts, each stating its threads and lock in its header: the
    // keyframe schedule (tile_keyframe_schedule.h), the byte budget (tile_frame_budget.h),
    // the tiles owing an exact copy (refine_backlog.h), the change detection
    // (tile_change_detector.h) and what the viewer shows (tile_reference.h).
    TileKeyframeSchedule& TileKeyframes() { return keyframes_; }
    const TileKeyframeSchedule& TileKeyframes() const { return keyframes_; }
    const TileFrameBudget& FrameByteBudget() const { return budget_; }
    // How far the sender is behind its byte pace, on the senders.
    void NotePacingDebt(uint32_t bytes) { budget_.NotePacingDebt(bytes); }
    // Marked and swept under slotMutex_; Pending from any thread.
    RefineBacklog& Refine() { return refine_; }
    const RefineBacklog& Refine() const { return refine_; }
    // Read under slotMutex_; the broadcast engine's encode loop reads the runs between frames.
    const TileChangeDetector& ChangeDetection() const { return changes_; }
    const TileReference& Reference() const { return reference_; }

    // When the capture loop is to deposit the picture again for a hold that ends
    // (tile_holds.h); any thread.
    const HoldEndAlarm& HoldEnds() const { return holdEnds_; }
    // The tile coding's holds (tile_holds.h), this frame's deferred tiles
    // (tile_deferrals.h), the frame's records (tile_frame_records.h) and the period's
    // figures (tile_period_statistics.h): the encode thread's, under slotMutex_.
    TileHolds& Holds() { return holds_; }
    const TileDeferrals& Deferrals() const { return deferrals_; }
    TileFrameRecords& Records() { return records_; }
    const TileFrameRecords& Records() const { return records_; }
    const TilePeriodStatistics& Statistics() const { return statistics_; }

    // The size of the captured picture and of its tile grid, from any thread.
    CaptureGeometry Geometry() const;
    // Origin of the captured rectangle in desktop pixels, written by Initialize; the
    // cursor position record is placed with it. From any thread.
    struct Origin {
        int32_t x = 0;
        int32_t y = 0;
    };
    Origin CapturedOrigin() const { return {originX_.load(), originY_.load()}; }
    void SetCapturedOrigin(Origin origin);
    HostStreamState& StreamState() { return streamState_; }
    // The sequence number of the last frame written, on the encode thread.
    uint64_t FrameSequence() const REQUIRES(slotMutex_) { return frameSequence_; }
    // The sequence number the frame being assembled goes out with.
    uint64_t NextFrameSequence() const REQUIRES(slotMutex_) { return frameSequence_ + 1; }
    // The frame a repair for viewers that hold every frame through `intactThrough` counts
    // from (0: every tile).
    uint64_t RepairedAfter(uint64_t intactThrough) const REQUIRES(slotMutex_);
    // Whether the last frame left the tiles to the video plane, on the encode thread.
    bool TileVideoBypass() const { return tileVideoBypass_.load(); }
    bool Running() const { return running_.load() == 1; }
    // The encode thread's frame lock, for a caller that runs the frame steps above itself:
    // the intake's slots, the tile coding's parts and the ownership ledger are under it.
    [[nodiscard]] std::unique_lock<Mutex> LockFrame() { return std::unique_lock(slotMutex_); }
    // Accepts deposits without the stream or the capture loop, for a caller that drives
    // the intake and the loop's turns itself (tests and benchmarks on a manual clock).
    void RunWithoutThreads() {
        running_ = 1;
        cpuWaitAtStart_ = platform::ProcessCpuWaitNs();
    }
    // Starts the stream as StartCaptureThread does, for such a caller: its frames come
    // to the intake, and the capture loop's turns are still the caller's.
    void StartStreamWithoutThreads();
    // How many lanes (the encode thread included) code a large change's tiles; 1 codes
    // every tile on the encode thread. The machine's cores decide it unless set.
    void SetTileCodingLanes(unsigned lanes);

  private:
    // The stream, created on first use; the lifecycle lock keeps it from going while
    // the caller uses it.
    platform::ScreenSource& Source() REQUIRES(lifecycleMutex_) EXCLUDES(streamMutex_);
    // The stream profile's capture interval at the present queuing delay.
    int64_t CaptureIntervalNs() const;
    // Under slotMutex_, and under depositMutex_ too unless idle.
    void SetGeometry(uint32_t width, uint32_t height);
    // Sizes every part for the current geometry, under slotMutex_.
    void ResizeBuffersForCurrentResolution() REQUIRES(slotMutex_);
    void StartStream() REQUIRES(lifecycleMutex_);
    void OnStreamSample(const platform::ScreenFrame& frame);
    void OnStreamStopped(const std::string& reason);
    // The intake under depositMutex_; true when an access-unit notify is still owed
    // (one for a unit it queued has already run). `pixelBuffer` is a captured frame (fed
    // to the video plane); `source` is the frame the pixels belong to, kept as the last
    // picture (see FrameIntake::Fill); `changed` what changed since the last picture, or
    // null when unknown (the damage compares the whole picture).
    bool RunIntake(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t frameWidth,
                   uint32_t frameHeight, uint64_t captureTimeUs,
                   const platform::ScreenFrame* pixelBuffer, const platform::ScreenFrame* source,
                   const platform::PixelRegion* changed) REQUIRES(depositMutex_);
    // What the repeat cadence weighs from the rest of the session.
    VideoPlaneEncoder::RepeatCadence CurrentRepeatCadence() const;
    // The capture generation a repeated picture is stamped with.
    uint64_t RepeatGeneration(int64_t nowNs) const;
    // Intake steps of a deposit.
    void FollowCaptureSizeChange(uint32_t frameWidth, uint32_t frameHeight) REQUIRES(depositMutex_);
    // True when it began a new video epoch.
    bool FollowNegotiatedCodec();
    void ResetTelemetryAndQuality();
    // Deposits the last picture again; false when there is none of the current size.
    bool RedepositLastFrame();
    // The per-tile pass of CodeChangedTiles.
    struct TileCodingFrame;
    void CodeOneTile(TileCodingFrame& frame, size_t position) REQUIRES(slotMutex_);
    bool TakesHandoff(const TileCodingFrame& frame, uint32_t index) const;
    // Asks the cache for the tile's captured pixels and its reference ahead of coding it.
    void PrefetchTileOf(const TileCodingFrame& frame, uint32_t index);
    void ReadTileFacts(const TileCodingFrame& frame, const codec::TileCodecJob& job, bool handoff,
                       TileFacts& facts) const;
    codec::TileLadderInputs LadderInputs(const TileCodingFrame& frame, const TileFacts& facts,
                                         uint64_t recordBytes) const;
    // Reads every changed tile and codes the ones that may reach the ladder ahead, on the
    // lanes, for the budget steps they are predicted to be on.
    void SketchChangedTiles(const TileCodingFrame& frame) REQUIRES(slotMutex_);
    // On a lane: codes the tile at `position` into a coding of its own, as the ladder
    // would after `recordBytes` of records.
    void CodeTileAhead(const TileCodingFrame& frame, size_t position, uint64_t recordBytes,
                       codec::TileCodecScratch& scratch);
    // The ladder's coding of the tile after the records so far: the one coded ahead for
    // that step, or one coded now.
    codec::TileCodecResult CodeOnLadder(const TileCodingFrame& frame, size_t position,
                                        const TileFacts& facts, const codec::TileCodecJob& job)
        REQUIRES(slotMutex_);
    // The reason a changed tile must not be sent as captured, or null.
    const char* RefusalOf(const TileCodingFrame& frame, const codec::TileCodecJob& job,
                          uint32_t index);
    void RefuseTile(TileCodingFrame& frame, const codec::TileCodecJob& job, uint32_t index,
                    const char* reason) REQUIRES(slotMutex_);
    // A tile of one colour, once that colour has lasted.
    void CodeSolidTile(TileCodingFrame& frame, codec::TileCodecJob& job, uint32_t index,
                       uint32_t colour) REQUIRES(slotMutex_);
    void HandTileToVideo(TileCodingFrame& frame, const codec::TileCodecJob& job, uint32_t index)
        REQUIRES(slotMutex_);
    // Sets or clears a tile's degraded mark.
    void SetDegraded(uint32_t index, bool degraded);
    // The viewer's copy of an exact-owned tile is not to be trusted: the tile is sent
    // exact again, in the next frames (ResendLostTiles). Suspect alone would not do it,
    // since change detection drops a suspect tile equal to the reference.
    void OweExactCopy(uint32_t index);
    // Frame assembly steps.
    struct TileFrameSummary;
    // This frame's tile video bypass and full-frame HEVC decisions; a change owes a keyframe.
    void DecideVideoBypass(bool& bypass, bool& fullHevc) REQUIRES(slotMutex_);
    bool AssembleTileFrame(const FrameSlot& slot, bool bypass, TileFrameSummary& frame)
        REQUIRES(slotMutex_);
    void AppendCursorPositionRecord(int32_t& recordCount) REQUIRES(slotMutex_);
    uint32_t LendRefusedTiles(uint64_t generation) REQUIRES(slotMutex_);
    // Books the frame's records in the ledger and notes the announcement of the loan.
    void BookEmittedRecords(uint64_t generation) REQUIRES(slotMutex_);
    void FollowMotionRate(uint32_t wireSize, bool tileKeyframe) REQUIRES(slotMutex_);
    // Refine wave: degraded tiles sent again exactly once the screen and link are quiet.
    struct RefineWaveTotals {
        uint32_t refined = 0;
        uint32_t deferred = 0;
    };
    bool RefineGateOpen(const ChangedTiles& changed, bool bypass, uint32_t& dirtyNonVideo)
        REQUIRES(slotMutex_);
    RefineWaveTotals RunRefineWave(const FrameSlot& slot, uint64_t generation,
                                   const FrameBudget& budget, uint32_t dirtyNonVideo)
        REQUIRES(slotMutex_);
    void RefineTile(const FrameSlot& slot, uint64_t generation, uint32_t index,
                    RefineWaveTotals& wave) REQUIRES(slotMutex_);
    // The tiles a viewer lost that are not lent to the video plane, sent exact within
    // the refine wave's bytes whether the screen is quiet or not.
    RefineWaveTotals ResendLostTiles(const FrameSlot& slot, uint64_t generation,
                                     const FrameBudget& budget) REQUIRES(slotMutex_);
    // Statistics.
    void NoteDeferredTiles(uint32_t count) REQUIRES(slotMutex_);
    void AddFrameStatistics(const FrameHeader& header, uint64_t budget, size_t refineStart)
        REQUIRES(slotMutex_);
    void EndStatisticsPeriod() REQUIRES(slotMutex_);

    HostStreamState& streamState_;
    hostprivacy::PrivacyOverlays& privacy_;
    ActivityJournal& activity_;
    std::atomic<int32_t> originX_{0};
    std::atomic<int32_t> originY_{0};
    // The size the stream was configured with, and the last captured size reported in
    // the dimension log line (width << 32 | height), for that line.
    std::atomic<uint32_t> configuredWidth_{0};
    std::atomic<uint32_t> configuredHeight_{0};
    std::atomic<uint64_t> lastReportedGeometry_{0};
    // How many cursor records and refine waves were logged, to keep their lines rare.
    std::atomic<int> cursorShipLogs_{0};
    std::atomic<int64_t> lastRefineLogNs_{0};

    // Written under depositMutex_ and slotMutex_ both (a resize), so either lock reads it;
    // its size is published for readers holding neither.
    CaptureGeometry geometry_;
    std::atomic<uint64_t> publishedSize_{0};

    // The encode thread's frame lock: the intake's slots, the tile coding's state and the
    // ownership ledger are under it.
    Mutex slotMutex_;
    // The tile coding's own state, on the encode thread under slotMutex_.
    TileHolds holds_ GUARDED_BY(slotMutex_);
    HoldEndAlarm holdEnds_;
    TileDeferrals deferrals_ GUARDED_BY(slotMutex_);
    TileFrameRecords records_ GUARDED_BY(slotMutex_);
    TilePeriodStatistics statistics_ GUARDED_BY(slotMutex_);
    codec::TileCodecScratch codecBuffers_ GUARDED_BY(slotMutex_);
    // The lanes that read and code a large change's tiles ahead, each with its scratch.
    std::unique_ptr<TileCodingLanes> codingLanes_ = std::make_unique<TileCodingLanes>();
    std::vector<codec::TileCodecScratch> laneScratch_ =
        std::vector<codec::TileCodecScratch>(codingLanes_->Count());
    TileSketches sketches_;
    MotionRateControl motionRateControl_ GUARDED_BY(slotMutex_);
    std::vector<uint8_t> halfSizeScratch_ GUARDED_BY(slotMutex_);
    uint64_t frameSequence_ GUARDED_BY(slotMutex_) = 0;
    // Tile passes made, the count the solid holds go by.
    uint32_t tilePasses_ GUARDED_BY(slotMutex_) = 0;
    // The previous frame's video bypass and full-frame HEVC choices; the upstream readers
    // read the bypass for the plane digests.
    std::atomic<bool> tileVideoBypass_{false};
    bool fullFrameHevcPlane_ GUARDED_BY(slotMutex_) = false;
    // The pointer position the last cursor record carried.
    int32_t lastShippedCursorX_ GUARDED_BY(slotMutex_) = -1;
    int32_t lastShippedCursorY_ GUARDED_BY(slotMutex_) = -1;
    // Where the pointer is, for the frames' cursor records.
    CursorInfoReader pointer_;

    // Header byte of every tile frame: which reader took the picture (1: the X11 reader).
    std::atomic<uint8_t> captureEngine_{0};
    std::thread captureThread_ GUARDED_BY(lifecycleMutex_);
    std::atomic<uint8_t> running_{0};
    // Behind a pointer: its shape type meets X11's macros in files that include both.
    std::unique_ptr<CursorPublisher> cursorPublisher_;

    TileKeyframeSchedule keyframes_;
    TileChangeDetector changes_;
    TileReference reference_;
    TileFrameBudget budget_;
    RefineBacklog refine_;
    LinkTelemetry telemetry_{streamState_};
    // The plane-sync recorder the digest checks report to; behind a pointer for its ring's
    // size.
    std::unique_ptr<syncdiag::Diagnostics> syncDiagnostics_ =
        std::make_unique<syncdiag::Diagnostics>();
    PlaneOwnershipLedger ownership_;
    FrameIntake intake_{slotMutex_};
    CaptureDamage damage_;
    // When the last maintenance frame went out (steady ns), under slotMutex_.
    int64_t lastMaintenanceFrameTime_ GUARDED_BY(slotMutex_) = 0;
    // Queued to and advanced under the video plane encoder's lock, without the notify;
    // the notify runs once every capture lock is released.
    VideoUnitRing videoUnits_;
    ViewerVideoStates viewerVideo_;
    VideoBitrateAdapter videoBitrate_;
    VideoPlaneEncoder videoPlane_{videoUnits_, viewerVideo_, videoBitrate_, telemetry_,
                                  streamState_};

    // Lets one deposit at a time run the intake: the sample queue and the capture loop
    // may both deposit.
    Mutex depositMutex_ ACQUIRED_BEFORE(slotMutex_);
    // The capture loop's own: whether it checked for a missing first frame, and when it
    // last re-deposited the last picture for an owed keyframe (steady ns).
    bool noFrameCheckDone_ = false;
    // What the process had waited for a processor when the loop started.
    std::optional<int64_t> cpuWaitAtStart_;
    int64_t lastRedepositTime_ = 0;

    ScreenSourceFactory sourceFactory_;
    // Serialises Initialize, StartCaptureThread and StopCaptureThread.
    Mutex lifecycleMutex_ ACQUIRED_BEFORE(streamMutex_);
    // Guards the stream objects for readers outside the lifecycle calls.
    Mutex streamMutex_;
    std::unique_ptr<platform::ScreenSource> stream_ GUARDED_BY(streamMutex_);
    bool streamStarted_ GUARDED_BY(streamMutex_) = false;
    // The stream started and has not stopped: the display can be read. Any thread.
    std::atomic<bool> displayReadable_{false};
    // Why the display cannot be read, when the source said; empty otherwise.
    std::string unreadableBecause_ GUARDED_BY(streamMutex_);
    std::optional<platform::ScreenSourceOptions> streamConfiguration_ GUARDED_BY(streamMutex_);
    std::optional<platform::DisplayGeometry> capturedDisplay_ GUARDED_BY(streamMutex_);
};

}  // namespace velmor
