#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "platform/clock.h"

namespace velmor {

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
            keyframes_.Owe();
            return false;
        }
        offset += kTileRecordHeaderSize + head.length;
        ++walked;
    }
    if (offset != payload.size()) {
        keyframes_.Owe();
        return false;
    }
    BookEmittedRecords(generation);
    if (walked != recordCount) {
        logger->error(
            "[PAYLOAD] frame #{:05d}: walked {} tile(s) and {} trailing byte(s), but advertised "
            "{}. The viewer will desync here.",
            frameSequence, walked, 0, recordCount);
        recordCount = walked;
    }
    if (ownership_.AppendWatermark(recordBuffer)) {
        ++recordCount;
    }
    return true;
}

void HostCaptureSession::BookEmittedRecords(uint64_t generation) {
    const PlaneOwnershipLedger::Booking booking =
        ownership_.BookEmittedRecords(recordBuffer, generation, frameSequence);
    if (booking.newestVideoGeneration != 0) {
        std::lock_guard lock(handoffLoanMutex);
        if (loanedGeneration >= 1 && booking.newestVideoGeneration >= loanedGeneration) {
            loanAnnouncedAt = platform::SteadyNowNs();
        }
    }
    planeDesyncCount += booking.disagreements;
}

}  // namespace velmor
