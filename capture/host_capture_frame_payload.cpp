/*
 * Checks a built tile-record payload before it is sent. A payload that does not walk whole is
 * rejected and a keyframe is owed. An accepted one is booked into plane ownership, its record
 * count is corrected to what was walked, and a watermark record may be appended.
 */
#include "base/logger.h"
#include "capture/host_capture_session.h"

namespace velmor {

bool HostCaptureSession::CheckFramePayload(uint64_t generation, int32_t& recordCount) {
    auto logger = common::Logger::GetCoreLogger();
    const TileFrameRecords::Walk walk = records_.WalkRecords();
    if (walk.overrun) {
        logger->error(
            "[PAYLOAD] frame #{:05d}: tile {} (mode {}) claims {} bytes but only {} remain -- "
            "payload is malformed.",
            frameSequence_, walk.records, int(walk.overrunMode), walk.claimed, walk.remaining);
    }
    // An incomplete walk rejects the frame and owes a keyframe, whether or not it overran.
    if (!walk.whole) {
        keyframes_.Owe();
        return false;
    }
    const int32_t walked = walk.records;
    BookEmittedRecords(generation);
    if (walked != recordCount) {
        logger->error(
            "[PAYLOAD] frame #{:05d}: walked {} tile(s) and {} trailing byte(s), but advertised "
            "{}. The viewer will desync here.",
            frameSequence_, walked, 0, recordCount);
        // The caller's count is replaced so the header advertises what the payload holds.
        recordCount = walked;
    }
    if (ownership_.AppendWatermark(records_.Buffer())) {
        // The watermark counts as one more record.
        ++recordCount;
    }
    return true;
}

void HostCaptureSession::BookEmittedRecords(uint64_t generation) {
    statistics_.NotePlaneDisagreements(
        ownership_.BookEmittedRecords(records_.Buffer(), generation, NextFrameSequence()));
}

}  // namespace velmor
