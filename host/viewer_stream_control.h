#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "protocol/plane_digest_messages.h"
#include "protocol/video_messages.h"

namespace velmor {

// What a connection's upstream reader asks of the shared capture pipeline on behalf of
// its viewer. The broadcast engine serves it; `viewer` names the connection (its socket).
class ViewerStreamControl {
  public:
    virtual ~ViewerStreamControl() = default;

    // The next tile frame is a key frame (while the pipeline runs), and the viewer is sent
    // again what the tile frames after `intactThrough` drew, the last frame through which
    // it holds every one (0: it cannot say, and is sent every tile).
    virtual void RequestKeyframe(uint64_t intactThrough) = 0;
    // A viewer acknowledged a tile frame. `telemetryOwner` is its connection's flag of
    // owning the acknowledgement telemetry: the owner's acknowledgements feed it, and
    // another viewer's may take it over (setting the flag) from an owner that lags.
    virtual void OnViewerAck(std::atomic<bool>& telemetryOwner, uint64_t frameSequence) = 0;
    virtual void SetCursorChannelActive(bool active) = 0;
    // The video codec the viewer decodes: 1 H.264, 4 HEVC.
    virtual void SetVideoCodec(uint64_t viewer, uint8_t codec) = 0;
    virtual void OnViewerVideoFeedback(uint64_t viewer, const VideoFeedbackHeader& feedback) = 0;
    virtual void OnViewerPlaneDigest(uint64_t viewer, const PlaneDigestWatermarkedHeader& digest,
                                     std::span<const uint8_t> rows) = 0;
    // The viewer's upstream has ended: whatever the pipeline keeps for it goes.
    virtual void RemoveViewer(uint64_t viewer) = 0;
};

}  // namespace velmor
