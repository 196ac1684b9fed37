// A viewer's plane digest: its presented-generation timing feeds the video plane's
// cadence, and its ownership mask is checked by the ledger.

#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr uint16_t kTraceMarker = 0xD1A6;
constexpr int64_t kTraceHoldOffNs = 3'999'999'999;

// Keeps the viewer's presented-generation timing; true when this digest is granted a trace.
bool NoteViewerDigestTiming(HostCaptureSession& session, uint64_t viewerKey,
                            const PlaneDigestWatermarkedHeader& header) {
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(session.viewerVideoMutex);
    HostCaptureSession::ViewerVideoState& viewer = session.viewerVideo[viewerKey];
    if (header.presentedGeneration > viewer.presentedGeneration) {
        viewer.presentedGeneration = header.presentedGeneration;
        if (viewer.lastGenerationAdvanceTime != 0) {
            const int64_t gapMs = (now - viewer.lastGenerationAdvanceTime) / kNsPerMs;
            viewer.generationIntervalMs =
                viewer.generationIntervalMs == 0
                    ? static_cast<uint32_t>(gapMs)
                    : static_cast<uint32_t>((gapMs + 3 * int64_t{viewer.generationIntervalMs}) / 4);
        }
        viewer.lastGenerationAdvanceTime = now;
    }
    viewer.lastDigestTime = now;
    if (header.marker == kTraceMarker &&
        (viewer.lastTraceTime == 0 || now - viewer.lastTraceTime > kTraceHoldOffNs)) {
        viewer.lastTraceTime = now;
        return true;
    }
    return false;
}

}  // namespace

void HostCaptureSession::OnViewerPlaneDigest(uint64_t viewerKey,
                                             const PlaneDigestWatermarkedHeader& header,
                                             std::span<const uint8_t> rowBytes) {
    const bool traceGranted = NoteViewerDigestTiming(*this, viewerKey, header);
    if (!VideoPlaneConfirmed() || tileVideoBypass == 0) {
        return;
    }
    PlaneOwnershipLedger::DigestTrace trace;
    {
        std::lock_guard slotLock(slotMutex);
        ownership_.VerifyDigest(header, rowBytes, traceGranted ? &trace : nullptr);
    }
    if (traceGranted) {
        LogPlaneDigestTrace("host", viewerKey, header.columns, header.rows, DigestMaskHash(header),
                            header.presentedGeneration, header.presentedGeneration, 0, trace.states,
                            trace.results);
    }
}

}  // namespace velmor
