#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "viewer/decode_session_host.h"
#include "viewer/receive_timing.h"
#include "viewer/viewer_compositor.h"
#include "viewer/viewer_decode_session.h"
#include "viewer/viewer_message_handlers.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_video_receiver.h"

namespace velmor {

// The picture of one accepted session: the tile decoder and the compositor, fed by the
// receive loop with tile frames and the video plane. Pictures reach `present`
// only once the session has a picture worth showing: after each tile frame from the
// receive thread, and from a presenter thread, which shows each picture the video
// decoder composed as it comes and any other change at least every 8 ms. The
// presenter is joined before the compositor goes.
class ViewerSessionPicture final : public DecodeSessionHost {
  public:
    // A video stream this build cannot decode is told through `viewer`'s activity
    // journal, and its decoder counts into `viewer`'s log rates; `viewer` outlives the
    // picture.
    ViewerSessionPicture(ViewerService& viewer, std::shared_ptr<ViewerSession> session,
                         ViewerCompositor::PresentSink present, ReceiveTiming& timing);
    ~ViewerSessionPicture() override;
    ViewerSessionPicture(const ViewerSessionPicture&) = delete;
    ViewerSessionPicture& operator=(const ViewerSessionPicture&) = delete;

    // Points the receive loop's tile-frame and video sinks at this picture; while the
    // loop catches up, everything up to the next keyframe of either plane is skipped.
    void Attach(ViewerMessageSinks& sinks);
    // Starts presenting until the session stops running.
    void StartPresenter();

    ViewerCompositor* Compositor() override { return &renderer_; }
    bool HasMainWindow() override { return session_->running.load(); }
    void MarkPictureReady() override { session_->pictureReady = true; }
    void SendKeyframeRequest(uint64_t intactThrough) override;

  private:
    void PresentLoop();

    std::shared_ptr<ViewerSession> session_;
    ViewerCompositor renderer_;
    std::unique_ptr<ViewerDecodeSession> decoder_;
    std::unique_ptr<ViewerVideoReceiver> video_;
    // The receive loop is behind the host: what it reads is not shown (its thread only).
    bool catchingUp_ = false;
    // Video frames decoded since the loop last fell behind or caught up (its thread only).
    uint32_t videoFramesSinceCatchUp_ = 0;
    std::atomic<bool> presenting_{false};
    std::thread presenter_;
};

}  // namespace velmor
