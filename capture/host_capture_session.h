#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/gpu_h264_encoder.h"
#include "platform/screen_source.h"

namespace velmor {

// Origin of the main display in desktop pixels, written by Initialize; the tile
// encoder places its cursor position record with it.
extern std::atomic<int32_t> g_monitorOffsetX;
extern std::atomic<int32_t> g_monitorOffsetY;

// A damage rectangle in capture pixels; right and bottom are exclusive.
struct RECT {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

// One frame the host sent and has not seen acknowledged.
struct InFlightEntry {
    uint64_t frameSequence = 0;
    uint32_t bytes = 0;
    int64_t sendTimeNs = 0;
    uint8_t inUse = 0;
};

enum class FrameSlotState : uint32_t { kFree = 0, kFilling = 1, kReady = 2, kClaimed = 3 };

// One of the four buffers between the frame intake and the tile encoder.
struct FrameSlot {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t captureTimeUs = 0;
    uint64_t depositSequence = 0;
    uint64_t captureGeneration = 0;
    std::atomic<uint32_t> state{static_cast<uint32_t>(FrameSlotState::kFree)};
};

// The host's one screen-capture and encoding session, owned by the host broadcast
// engine. The host session service starts it for the first viewer (Initialize,
// then StartCaptureThread) and stops it when the last viewer leaves.
class HostCaptureSession {
  public:
    using ScreenSourceFactory = std::function<std::unique_ptr<platform::ScreenSource>()>;

    // A rectangle that moved on screen.
    struct PendingMove {
        int16_t sourceX = 0;
        int16_t sourceY = 0;
        int16_t destinationX = 0;
        int16_t destinationY = 0;
        uint16_t width = 0;
        uint16_t height = 0;
    };

    // Creates no platform object and starts no thread; `sourceFactory` is asked for
    // the screen source on first use.
    explicit HostCaptureSession(ScreenSourceFactory sourceFactory = platform::CreateScreenSource);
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
    void RefreshContentFilter();
    // Kept for the host service's interface; there is nothing to prepare or poll.
    void PrewarmFrameZeroSnapshot() {}
    void PollAppleIdleDisengage() {}

    // Frame intake: every captured picture arrives here on the capture queue.
    // `pixelBuffer` is the captured frame itself, or null for a re-deposit.
    void DepositAppleFrame(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                           uint32_t height, uint64_t captureTimeUs,
                           const platform::ScreenFrame* pixelBuffer);
    // Sizes the buffers for the current width and height.
    void ResizeBuffersForCurrentResolution();

    // Group 1: pacing report, written by the host service's sender.
    std::atomic<uint32_t> pacingDebtBytes{0};

    // Group 2: capture geometry.
    std::atomic<uint32_t> width{0};
    std::atomic<uint32_t> height{0};
    uint32_t frameBytes = 0;
    uint32_t tileColumns = 0;
    uint32_t tileRows = 0;
    int32_t payloadBound = 0;

    // Group 3: engine bytes.
    std::atomic<uint8_t> captureEngine{0};
    std::atomic<uint8_t> tileKeyframeDelivered{0};

    // Group 4: network telemetry.
    std::atomic<float> smoothedRttMs{0};
    std::atomic<float> rttVarianceMs{0};
    int64_t lastRttSampleTime = 0;
    int64_t lastAckTime = 0;
    std::atomic<uint32_t> bytesInFlight{0};
    std::atomic<uint32_t> lastSendDurationUs{0};
    std::atomic<uint32_t> ackCount{0};
    std::array<InFlightEntry, 64> inFlightLedger{};
    uint64_t ledgerNext = 0;
    uint32_t ledgerBytes = 0;
    uint64_t highestAckedSeq = 0;
    uint8_t haveAck = 0;
    std::mutex telemetryMutex;

    // Group 5: tile encoder flags read by others.
    std::atomic<uint8_t> relayViewerAdmitted{0};
    std::atomic<int32_t> refinePendingTiles{0};

    // Group 6: suspect-tile map, one byte a tile.
    std::vector<uint8_t> suspectTiles;

    // Group 7: damage.
    std::mutex damageMutex;
    std::vector<RECT> pendingRects;
    std::vector<PendingMove> pendingMoves;
    uint8_t wholeFrameDamaged = 1;

    // Group 8: the tile encoder's own lock.
    std::mutex tileEncoderMutex;

    // Group 9: keyframe control.
    std::atomic<uint8_t> keyframeOwed{1};
    int64_t lastTileKeyframeTime = 0;

    // Group 10: frame numbering.
    uint64_t frameSequence = 0;
    uint64_t depositCount = 0;
    uint16_t sessionConstant = 600;

    // Group 11: frame slots.
    std::array<FrameSlot, 4> slots;

    // Group 12: capture thread and stream.
    std::thread captureThread;
    std::atomic<uint8_t> running{0};
    std::mutex slotMutex;
    std::condition_variable slotReady;
    std::atomic<uint8_t> cursorChannelActive{0};
    std::atomic<uint64_t> skippedSamples{0};
    // The newest captured frame (the platform's pixel buffer), under lastFrameMutex.
    platform::ScreenFrame latestPixelBuffer;

    // Group 13: hardware feed and generations.
    std::mutex encoderMutex;
    std::atomic<uint64_t> captureGeneration{0};
    uint64_t latestCaptureGeneration = 0;
    std::atomic<uint64_t> highestEncodedGeneration{0};
    std::atomic<uint64_t> unnumberedAuCount{0};
    int64_t lastAuQueuedTime = 0;
    int64_t lastVideoEncodeTime = 0;
    std::atomic<int64_t> lastDepositTime{0};

    // Group 14: frame buffers.
    std::vector<uint8_t> referenceFrame;
    std::vector<uint8_t> lastFrame;
    std::mutex lastFrameMutex;

    // Group 16: the video encoder (none when it could not be opened) and its settings.
    std::unique_ptr<GpuH264Encoder> gpuEncoder;
    std::atomic<uint8_t> sessionCodec{1};
    std::atomic<uint8_t> hardwareVideoEnabled{1};
    std::atomic<uint8_t> idrOwed{0};
    uint32_t bitrate = 3'000'000;

    // Group 17: the last cursor position the tile encoder recorded.
    int32_t lastCursorX = -1;
    int32_t lastCursorY = -1;

  private:
    platform::ScreenSource& Source();
    void OpenVideoEncoder();
    void StartStream();
    void OnStreamSample(const platform::ScreenFrame& frame);
    void OnStreamStopped(const std::string& reason);

    ScreenSourceFactory sourceFactory_;
    // Serialises Initialize, StartCaptureThread and StopCaptureThread.
    std::mutex lifecycleMutex_;
    // Guards the stream objects for readers outside the lifecycle calls.
    std::mutex streamMutex_;
    std::unique_ptr<platform::ScreenSource> stream_;
    bool streamStarted_ = false;
    std::optional<platform::ScreenSourceOptions> streamConfiguration_;
    std::optional<platform::DisplayGeometry> capturedDisplay_;
};

// Rebuilds the live capture's content filter; nothing when no session captures.
// The privacy mode's rebuild hook.
void RebuildCaptureContentFilter();

}  // namespace velmor
