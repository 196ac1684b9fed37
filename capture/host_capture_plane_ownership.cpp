#include <algorithm>
#include <array>

#include "base/atomic_raise.h"
#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr uint32_t kTileEdge = kTileSize;

constexpr size_t kHistoryLimit = 128;
constexpr size_t kRepairRowsPerPass = 4;
constexpr uint64_t kMaxSweepRecords = 256;
constexpr int64_t kSweepStepNs = 16 * kNsPerMs;
constexpr int64_t kIdleScreenNs = 3'999'999'999;
constexpr int64_t kDigestFreshNs = 5'000'000'001;
constexpr uint32_t kOwnershipPayloadBytes = 8;

void AppendOwnershipRecord(std::vector<uint8_t>& buffer, const TileRecordHeader& head,
                           uint64_t payload) {
    const auto header = SerializeTileRecordHeader(head);
    buffer.insert(buffer.end(), header.begin(), header.end());
    for (int shift = 0; shift < 64; shift += 8) {
        buffer.push_back(static_cast<uint8_t>(payload >> shift));
    }
}

}  // namespace

TilePlaneState MakeHostTilePlaneState(uint64_t exactGeneration, uint64_t videoGeneration,
                                      uint64_t exactSequence, uint64_t videoSequence,
                                      bool wasExact) {
    TilePlaneState state;
    state.exactGeneration = exactGeneration;
    state.videoGeneration = videoGeneration;
    state.exactSequence = exactSequence;
    state.videoSequence = videoSequence;
    state.exactIsNewest = exactGeneration > videoGeneration ||
                          (exactGeneration == videoGeneration && exactGeneration != 0 &&
                           exactSequence > videoSequence);
    state.ownerGeneration = state.exactIsNewest ? exactGeneration : videoGeneration;
    state.exactHeldGeneration = exactGeneration;
    state.wasExact = wasExact;
    return state;
}

TilePlaneState HostCaptureSession::HostTilePlaneState(size_t index) const {
    return MakeHostTilePlaneState(exactGeneration[index], videoGeneration[index],
                                  exactSequence[index], videoSequence[index],
                                  index < lastArbitration.size() && lastArbitration[index] != 0);
}

void HostCaptureSession::ResetOwnershipState() {
    const size_t tiles = static_cast<size_t>(tileColumns) * tileRows;
    for (auto* perTile : {&videoLoanGeneration, &exactGeneration, &exactSequence, &videoGeneration,
                          &videoSequence, &videoSubmittedGeneration}) {
        perTile->assign(tiles, 0);
    }
    announcedExact.assign(tiles, 0);
    lastArbitration.assign(tiles, 0);
    degradedTiles.assign(tiles, 0);
    pendingHandoffs.clear();
    refreshCursor = 0;
    ownershipHistory.clear();
    lastWatermark = 0;
}

void HostCaptureSession::MarkAllTilesSuspect() {
    std::lock_guard lock(damageMutex);
    wholeFrameDamaged = 1;
    pendingRects.clear();
    pendingMoves.clear();
}

bool HostCaptureSession::TileInsideFrame(size_t tile) const {
    if (tileColumns == 0) {
        return false;
    }
    const uint64_t x = (tile % tileColumns) * kTileEdge;
    const uint64_t y = (tile / tileColumns) * kTileEdge;
    return x < width && y < height;
}

void HostCaptureSession::ApplyHandoffRule(size_t tile, uint64_t generation) {
    const size_t tiles = static_cast<size_t>(tileColumns) * tileRows;
    if (announcedExact.size() == tiles) {
        announcedExact[tile] = 0;
    }
    if (generation >= videoGeneration[tile]) {
        videoGeneration[tile] = generation;
        videoSequence[tile] = ++recordSequence;
    }
    AtomicRaise(maxHandoffGeneration, generation);
    if (tile < lastArbitration.size()) {
        lastArbitration[tile] = 0;
    }
}

void HostCaptureSession::AppendHandoffRecord(size_t tile) {
    const uint32_t x = static_cast<uint32_t>(tile % tileColumns) * kTileEdge;
    const uint32_t y = static_cast<uint32_t>(tile / tileColumns) * kTileEdge;
    TileRecordHeader head;
    head.x = static_cast<uint16_t>(x);
    head.y = static_cast<uint16_t>(y);
    head.w = static_cast<uint16_t>(std::min(kTileEdge, width - x));
    head.h = static_cast<uint16_t>(std::min(kTileEdge, height - y));
    head.mode = TileMode::VideoHandoff;
    head.length = kOwnershipPayloadBytes;
    const uint64_t generation = videoLoanGeneration[tile];
    AppendOwnershipRecord(recordBuffer, head, generation);
    ApplyHandoffRule(tile, generation);
}

int HostCaptureSession::AppendPlaneMaintenanceTiles(bool videoBypassActive, bool suppress) {
    if (!videoBypassActive || suppress || videoLoanGeneration.empty()) {
        return 0;
    }
    const size_t tiles =
        std::min(static_cast<size_t>(tileColumns) * tileRows, videoLoanGeneration.size());
    int appended = 0;

    // Pending hand-offs.
    uint32_t handoffs = 0;
    for (const int32_t tile : pendingHandoffs) {
        if (tile < 0 || static_cast<size_t>(tile) >= tiles || videoLoanGeneration[tile] == 0 ||
            !TileInsideFrame(tile)) {
            continue;
        }
        AppendHandoffRecord(tile);
        ++handoffs;
    }
    pendingHandoffs.clear();

    // Row repairs asked for by the digest check.
    std::vector<uint16_t> rows;
    {
        std::lock_guard lock(repairRowsMutex);
        const size_t taken = std::min(repairRows.size(), kRepairRowsPerPass);
        rows.assign(repairRows.begin(), repairRows.begin() + static_cast<ptrdiff_t>(taken));
        repairRows.erase(repairRows.begin(), repairRows.begin() + static_cast<ptrdiff_t>(taken));
    }
    for (const uint16_t row : rows) {
        if (row >= tileRows || static_cast<uint32_t>(row) * kTileEdge >= height ||
            tileColumns == 0) {
            continue;
        }
        for (uint32_t column = 0; column < tileColumns; ++column) {
            const size_t index = static_cast<size_t>(row) * tileColumns + column;
            if (index >= tiles) {
                break;
            }
            if (videoLoanGeneration[index] == 0) {
                OweExactCopy(static_cast<uint32_t>(index));
            } else if (column * kTileEdge < width) {
                AppendHandoffRecord(index);
                ++handoffs;
            }
        }
    }
    handoffRecordCount += handoffs;
    appended += static_cast<int>(handoffs);

    // Refresh sweep: every lent tile re-announced about once a period.
    uint64_t periodMs = 1000;
    uint64_t leastRecords = 32;
    const int64_t now = platform::SteadyNowNs();
    const int64_t lastCapture = lastDepositTime.load();
    if (AnyViewerReportsPlaneDigest()) {
        periodMs = 30'000;
        leastRecords = 2;
    } else if (lastCapture != 0 && now - lastCapture > kIdleScreenNs) {
        periodMs = 10'000;
        leastRecords = 4;
    }
    uint64_t elapsedMs = periodMs;
    if (lastRefreshTime != 0) {
        const int64_t elapsed = now - lastRefreshTime;
        if (elapsed < kSweepStepNs) {
            return appended;
        }
        elapsedMs = static_cast<uint64_t>(elapsed / kNsPerMs);
    }
    lastRefreshTime = now;
    uint64_t budget = elapsedMs * tiles / periodMs;
    budget = budget < leastRecords ? leastRecords : std::min(budget, kMaxSweepRecords);
    uint64_t swept = 0;
    uint64_t visited = 0;
    while (visited < tiles && swept < budget) {
        const size_t tile = (refreshCursor + visited) % tiles;
        ++visited;
        if (videoLoanGeneration[tile] != 0 && TileInsideFrame(tile)) {
            AppendHandoffRecord(tile);
            ++swept;
        }
    }
    if (tiles != 0) {
        refreshCursor = (refreshCursor + visited) % tiles;
    }
    refreshRecordCount += swept;
    return appended + static_cast<int>(swept);
}

bool HostCaptureSession::AppendOwnershipWatermark() {
    if (recordSequence == 0 || recordSequence == lastWatermark) {
        return false;
    }
    TileRecordHeader head;
    head.mode = TileMode::OwnershipWatermark;
    head.length = kOwnershipPayloadBytes;
    AppendOwnershipRecord(recordBuffer, head, recordSequence);
    lastWatermark = recordSequence;
    ownershipHistory.push_back(
        {recordSequence, exactGeneration, videoGeneration, exactSequence, videoSequence});
    while (ownershipHistory.size() > kHistoryLimit) {
        ownershipHistory.pop_front();
    }
    return true;
}

bool HostCaptureSession::EncodePlaneMaintenanceFrame(FrameHeader& header,
                                                     std::vector<uint8_t>& payload) {
    std::lock_guard slotLock(slotMutex);
    if (videoPlaneEnabled.load() == 0 || !HasVideoEncoder() || !VideoPlaneConfirmed()) {
        return false;
    }
    const int64_t now = platform::SteadyNowNs();
    const int64_t lastCapture = lastDepositTime.load();
    const int64_t interval =
        (lastCapture == 0 || now - lastCapture <= kIdleScreenNs) ? 100 * kNsPerMs : 500 * kNsPerMs;
    if (lastMaintenanceFrameTime != 0 && now - lastMaintenanceFrameTime < interval) {
        return false;
    }
    recordBuffer.clear();
    const int handoffs = AppendPlaneMaintenanceTiles(true, false);
    if (handoffs == 0) {
        return false;
    }
    const uint32_t watermark = AppendOwnershipWatermark() ? 1 : 0;
    lastMaintenanceFrameTime = now;
    ++frameSequence;

    header = FrameHeader{};
    header.width = width;
    header.height = height;
    header.recordCount = static_cast<uint32_t>(handoffs) + watermark;
    header.rawSize = static_cast<uint32_t>(recordBuffer.size());
    header.wireSize = header.rawSize;
    header.frameSequence = frameSequence;
    header.keyframe = 0;
    header.engine = captureEngine.load();
    header.sessionConstant = sessionConstant;
    header.kind = FrameKind::Tiles;
    header.compression = 0;
    header.generation = std::max<uint64_t>(captureGeneration.load(), 1);
    payload = recordBuffer;
    ++g_framesPublished;
    return true;
}

bool HostCaptureSession::VideoPlaneConfirmed() const {
    if (!CanUseVideoPlane()) {
        return false;
    }
    std::lock_guard lock(viewerVideoMutex);
    return !viewerVideo.empty() &&
           std::all_of(viewerVideo.begin(), viewerVideo.end(),
                       [](const auto& entry) { return entry.second.decodedSequence != 0; });
}

bool HostCaptureSession::VideoPlaneDelivering() const {
    if (!VideoPlaneConfirmed()) {
        return false;
    }
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(viewerVideoMutex);
    return std::all_of(viewerVideo.begin(), viewerVideo.end(), [now](const auto& entry) {
        const ViewerVideoState& viewer = entry.second;
        if (viewer.lastGenerationAdvanceTime == 0) {
            return false;
        }
        const int64_t interval =
            viewer.generationIntervalMs == 0 ? 33 : viewer.generationIntervalMs;
        const int64_t windowMs =
            4 * std::clamp(interval, kVideoCadenceFloorMs, kVideoCadenceCeilingMs);
        return now - viewer.lastGenerationAdvanceTime <= windowMs * kNsPerMs;
    });
}

bool HostCaptureSession::HasUnsatisfiedHandoff() const {
    const uint64_t generation = std::min(maxHandoffGeneration.load(), captureGeneration.load());
    if (generation == 0) {
        return false;
    }
    std::lock_guard lock(viewerVideoMutex);
    bool anyPresented = false;
    for (const auto& [key, viewer] : viewerVideo) {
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
    return std::any_of(viewerVideo.begin(), viewerVideo.end(), [](const auto& entry) {
        return entry.second.decodedSequence != 0 &&
               entry.second.decodedSequence < entry.second.sentSequence;
    });
}

void HostCaptureSession::InvalidateVideoConfirmations(const std::string& reason) {
    uint32_t dropped = 0;
    {
        std::lock_guard lock(viewerVideoMutex);
        for (auto& [key, viewer] : viewerVideo) {
            if (viewer.decodedSequence != 0) {
                viewer.decodedSequence = 0;
                ++dropped;
            }
        }
    }
    if (dropped > 0) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: dropped {} viewer video confirmation(s) ({}) - complete pixels "
            "resume until each viewer confirms the new video base.",
            dropped, reason);
    }
}

void HostCaptureSession::EvaluateVideoConversionHealth() {
    uint8_t failed = 1;
    if (!colourConversionFailed.compare_exchange_strong(failed, 0)) {
        return;
    }
    common::Logger::GetCoreLogger()->info(
        "HostCaptureSession: colour conversion recovered - re-testing the video plane (a "
        "complete keyframe follows).");
    InvalidateVideoConfirmations("colour conversion recovered");
    keyframeOwed = 1;
}

bool HostCaptureSession::AnyViewerReportsPlaneDigest() const {
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(viewerVideoMutex);
    return !viewerVideo.empty() &&
           std::all_of(viewerVideo.begin(), viewerVideo.end(), [now](const auto& entry) {
               return entry.second.lastDigestTime != 0 &&
                      now - entry.second.lastDigestTime < kDigestFreshNs;
           });
}

void HostCaptureSession::NoteVideoSubmission(const std::vector<DamageRect>& rects,
                                             uint64_t generation) {
    const size_t tiles = static_cast<size_t>(tileColumns) * tileRows;
    if (generation == 0 || tiles == 0 || videoSubmittedGeneration.size() != tiles) {
        return;
    }
    const auto columns = static_cast<int64_t>(tileColumns);
    const auto rows = static_cast<int64_t>(tileRows);
    for (const DamageRect& rect : rects) {
        const int64_t firstColumn = std::max<int64_t>(rect.left / 32, 0);
        const int64_t lastColumn = std::min<int64_t>((rect.right - 1) / 32, columns - 1);
        const int64_t firstRow = std::max<int64_t>(rect.top / 32, 0);
        const int64_t lastRow = std::min<int64_t>((rect.bottom - 1) / 32, rows - 1);
        for (int64_t row = firstRow; row <= lastRow; ++row) {
            for (int64_t column = firstColumn; column <= lastColumn; ++column) {
                std::atomic_ref<uint64_t> submitted(
                    videoSubmittedGeneration[static_cast<size_t>(row * columns + column)]);
                uint64_t current = submitted.load();
                while (current < generation &&
                       !submitted.compare_exchange_weak(current, generation)) {
                }
            }
        }
    }
}

}  // namespace velmor
