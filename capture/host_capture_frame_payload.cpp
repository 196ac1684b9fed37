#include <algorithm>

#include "base/atomic_raise.h"
#include "base/logger.h"
#include "capture/dirty_rect_tile_range.h"
#include "capture/host_capture_session.h"
#include "codec/plane_trace.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr size_t kPendingHandoffLimit = 128;

bool IsVideoClass(TileMode mode) {
    return mode == TileMode::VideoHandoff || mode == TileMode::Yuv16 ||
           mode == TileMode::YuvResidual;
}

bool IsTraced(const std::vector<PlaneTraceTile>& traced, int32_t column, int32_t row) {
    return std::find(traced.begin(), traced.end(), PlaneTraceTile{column, row}) != traced.end();
}

}  // namespace

bool HostCaptureSession::CheckFramePayload(uint64_t generation, int32_t& recordCount) {
    auto logger = common::Logger::GetCoreLogger();
    const std::span<const uint8_t> payload(recordBuffer);
    size_t offset = 0;
    int32_t walked = 0;
    while (payload.size() - offset >= kTileRecordHeaderSize) {
        const TileRecordHeader head =
            ParseTileRecordHeader(payload.subspan(offset).first<kTileRecordHeaderSize>());
        const size_t remaining = payload.size() - offset - kTileRecordHeaderSize;
        if (head.length > remaining) {
            logger->error(
                "[PAYLOAD] frame #{:05d}: tile {} (mode {}) claims {} bytes but only {} remain -- "
                "payload is malformed.",
                frameSequence, walked, static_cast<int>(head.mode), head.length, remaining);
            keyframeOwed = 1;
            return false;
        }
        offset += kTileRecordHeaderSize + head.length;
        ++walked;
    }
    if (offset != payload.size()) {
        keyframeOwed = 1;
        return false;
    }
    const size_t tiles = size_t(tileColumns) * tileRows;
    if (tiles > 0 && videoLoanGeneration.size() == tiles) {
        RecordEmittedOwnership(generation);
    }
    if (walked != recordCount) {
        logger->error(
            "[PAYLOAD] frame #{:05d}: walked {} tile(s) and {} trailing byte(s), but advertised "
            "{}. The viewer will desync here.",
            frameSequence, walked, 0, recordCount);
        recordCount = walked;
    }
    if (AppendOwnershipWatermark()) {
        ++recordCount;
    }
    return true;
}

void HostCaptureSession::RecordEmittedOwnership(uint64_t generation) {
    const size_t tiles = size_t(tileColumns) * tileRows;
    for (auto* perTile : {&announcedExact, &lastArbitration}) {
        if (perTile->size() != tiles) {
            perTile->resize(tiles);
            for (size_t p = 0; p < tiles; ++p) {
                (*perTile)[p] = videoLoanGeneration[p] == 0 ? 1 : 0;
            }
        }
    }
    const bool trackGenerations = exactGeneration.size() == tiles &&
                                  exactSequence.size() == tiles &&
                                  videoGeneration.size() == tiles && videoSequence.size() == tiles;
    const std::vector<PlaneTraceTile>& traced = PlaneTraceTiles();
    const int64_t now = platform::SteadyNowNs();
    const std::span<const uint8_t> payload(recordBuffer);
    uint64_t wireGeneration = generation;
    for (size_t offset = 0; offset + kTileRecordHeaderSize <= payload.size();) {
        const TileRecordHeader head =
            ParseTileRecordHeader(payload.subspan(offset).first<kTileRecordHeaderSize>());
        const auto data = payload.subspan(offset + kTileRecordHeaderSize, head.length);
        offset += kTileRecordHeaderSize + head.length;
        if (head.mode == TileMode::CursorPosition) {
            continue;
        }
        if (head.mode == TileMode::GenerationContext && head.length == 8) {
            wireGeneration = ReadRecordValue(data).value_or(wireGeneration);
            continue;
        }
        TileBox box;
        if (!DirtyRectToTileRange(head.x, head.y, head.x + head.w, head.y + head.h, kTileSize,
                                  static_cast<int32_t>(tileColumns), static_cast<int32_t>(tileRows),
                                  static_cast<int32_t>(width), static_cast<int32_t>(height), box)) {
            continue;
        }
        const bool video = IsVideoClass(head.mode);
        const uint64_t recordGeneration = head.mode == TileMode::VideoHandoff && head.length == 8
                                              ? ReadRecordValue(data).value_or(wireGeneration)
                                              : wireGeneration;
        const uint64_t e = ++recordSequence;
        for (int32_t row = box.firstRow; row <= box.lastRow; ++row) {
            for (int32_t column = box.firstColumn; column <= box.lastColumn; ++column) {
                const size_t p = size_t(row) * tileColumns + size_t(column);
                announcedExact[p] = video ? 0 : 1;
                if (!traced.empty() && IsTraced(traced, column, row)) {
                    common::Logger::GetCoreLogger()->info(
                        "[PLANE-EMIT] t=({},{}) frame={} mode=0x{:02X} wireGen={} handoff={}",
                        column, row, frameSequence, static_cast<int>(head.mode), recordGeneration,
                        video);
                }
                if (recordGeneration == 0 || !trackGenerations) {
                    continue;
                }
                auto& generations = video ? videoGeneration : exactGeneration;
                auto& sequences = video ? videoSequence : exactSequence;
                if (recordGeneration >= generations[p]) {
                    generations[p] = recordGeneration;
                    sequences[p] = e;
                }
            }
        }
        if (video && recordGeneration != 0) {
            AtomicRaise(maxHandoffGeneration, recordGeneration);
            std::lock_guard lock(handoffLoanMutex);
            if (loanedGeneration >= 1 && recordGeneration >= loanedGeneration) {
                loanAnnouncedAt = now;
            }
        }
    }

    // A tile whose announced plane disagrees with its loan is set right: sent again
    // exactly, or its loan announced again by the next maintenance pass.
    pendingHandoffs.clear();
    uint64_t disagreements = 0;
    for (size_t p = 0; p < tiles; ++p) {
        const bool lent = videoLoanGeneration[p] != 0;
        if ((announcedExact[p] != 0) != lent) {
            continue;
        }
        ++disagreements;
        if (!lent) {
            OweExactCopy(static_cast<uint32_t>(p));
        } else if (pendingHandoffs.size() < kPendingHandoffLimit) {
            pendingHandoffs.push_back(static_cast<int32_t>(p));
        }
    }
    planeDesyncCount += disagreements;
}

}  // namespace velmor
