#pragma once

#include "host/viewer_stream_control.h"

namespace velmor::test {

// Takes the pipeline's calls and forgets them: call tests have no picture.
class NoStreamControl : public ViewerStreamControl {
  public:
    void RequestKeyframe(uint64_t) override {}
    void OnViewerAck(std::atomic<bool>&, uint64_t) override {}
    void SetCursorChannelActive(bool) override {}
    void SetVideoCodec(uint64_t, uint8_t) override {}
    void OnViewerVideoFeedback(uint64_t, const VideoFeedbackHeader&) override {}
    void OnViewerPlaneDigest(uint64_t, const PlaneDigestWatermarkedHeader&,
                             std::span<const uint8_t>) override {}
    void RemoveViewer(uint64_t) override {}
};

}  // namespace velmor::test
