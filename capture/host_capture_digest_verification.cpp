// A viewer's plane digest: its presented-generation timing feeds the video plane's
// cadence, and its ownership mask is checked by the ledger.

#include "capture/host_capture_session.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr uint16_t kTraceMarker = 0xD1A6;
constexpr int64_t kTraceHoldOffNs = 3'999'999'999;

}  // namespace

void HostCaptureSession::OnViewerPlaneDigest(uint64_t viewerKey,
                                             const PlaneDigestWatermarkedHeader& header,
                                             std::span<const uint8_t> rowBytes) {
    // The viewer's presented-generation timing; a trace is granted at most every 4 s.
    const bool traceGranted = viewerVideo_.NoteDigest(viewerKey, header.presentedGeneration,
                                                      header.marker == kTraceMarker,
                                                      kTraceHoldOffNs, platform::SteadyNowNs());
    if (!VideoPlaneConfirmed() || !tileVideoBypass_) {
        return;
    }
    PlaneOwnershipLedger::DigestTrace trace;
    {
        MutexLock slotLock(slotMutex_);
        ownership_.VerifyDigest(header, rowBytes, traceGranted ? &trace : nullptr);
    }
    if (traceGranted) {
        LogPlaneDigestTrace("host", viewerKey, header.columns, header.rows, DigestMaskHash(header),
                            header.presentedGeneration, header.presentedGeneration, 0, trace.states,
                            trace.results);
    }
}

}  // namespace velmor
