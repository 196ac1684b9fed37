#include "viewer/viewer_session_picture.h"

#include <chrono>
#include <utility>

#include "foundation/process_state.h"
#include "viewer/viewer_service.h"

namespace velmor {

namespace {

constexpr uint32_t kInitialViewWidth = 1280;
constexpr uint32_t kInitialViewHeight = 720;
constexpr auto kPresentEvery = std::chrono::milliseconds(8);

}  // namespace

ViewerSessionPicture::ViewerSessionPicture(ViewerService& viewer,
                                           std::shared_ptr<ViewerSession> session,
                                           ViewerCompositor::PresentSink present,
                                           ReceiveTiming& timing)
    : session_(std::move(session)) {
    renderer_.Initialize(kInitialViewWidth, kInitialViewHeight);
    ViewerSession* owner = session_.get();
    renderer_.SetPresentSink([owner, present = std::move(present)](
                                 const uint8_t* pixels, uint32_t width, uint32_t height) {
        return !owner->pictureReady.load() || !present || present(pixels, width, height);
    });
    decoder_ = std::make_unique<ViewerDecodeSession>(this);
    ViewerVideoReceiver::Hooks hooks;
    hooks.configured = [this](const VideoConfigHeader& header, std::span<const uint8_t> sets) {
        decoder_->DecodeVideoConfig(header, sets.data());
    };
    hooks.decoded = [this](uint32_t) { ++videoFramesSinceCatchUp_; };
    // A tile lent to the video plane keeps its exact pixels until the video shows the
    // generation it was lent at: a frame handed to the decoder is shown only once its
    // picture reached the compositor, and not at all when the decoder drops it.
    hooks.picture = [this](const uint8_t* bgra, uint32_t width, uint32_t height,
                           uint64_t generation) {
        renderer_.UploadVideoFrameBgra(width, height, bgra, width * 4, generation);
        decoder_->NotePresentedVideoGeneration(static_cast<uint32_t>(generation));
    };
    hooks.activity = [&viewer](const std::string& line) { viewer.Activity().Append(line); };
    video_ = std::make_unique<ViewerVideoReceiver>(session_, std::move(hooks), viewer.LogRates(),
                                                   &timing);
}

// The presenter and the video decoder call into the renderer, and the tile decoder into
// both: tear down in the reverse order of use.
ViewerSessionPicture::~ViewerSessionPicture() {
    presenting_ = false;
    renderer_.WakePresenter();
    if (presenter_.joinable())
        presenter_.join();
    video_.reset();
    decoder_.reset();
}

void ViewerSessionPicture::Attach(ViewerMessageSinks& sinks) {
    sinks.tileFrame = [this](const FrameHeader& header, std::span<const uint8_t> payload) {
        decoder_->DecodeAndRenderFrame(header, payload.empty() ? nullptr : payload.data(),
                                       !catchingUp_);
    };
    sinks.videoConfig = [this](const VideoConfigHeader& header, std::span<const uint8_t> sets) {
        video_->OnConfig(header, sets);
    };
    sinks.videoFrame = [this](const VideoFrameHeader& header, std::span<const uint8_t> unit) {
        // Behind the host even key frames are skipped: the one asked for once caught up
        // starts the picture afresh.
        if (catchingUp_)
            video_->SkipFrame();
        else
            video_->OnFrame(header, unit);
    };
    // A still screen's repair is read through at last rather than skipped for ever, a
    // moving one is skipped whenever the reader falls behind: only a picture whose video
    // went on after the key picture is a moving one.
    sinks.pictureMovedOn = [this] {
        return !decoder_->GateClosed() && videoFramesSinceCatchUp_ >= 2;
    };
    sinks.catchingUp = [this, told = std::move(sinks.catchingUp)](bool catchingUp) {
        catchingUp_ = catchingUp;
        videoFramesSinceCatchUp_ = 0;
        decoder_->SetCatchingUp(catchingUp);
        video_->CatchUp(catchingUp);
        if (told)
            told(catchingUp);
    };
}

void ViewerSessionPicture::StartPresenter() {
    presenting_ = true;
    presenter_ = std::thread([this] { PresentLoop(); });
}

// A video picture is shown as soon as it was composed; any other change of the picture
// at the latest kPresentEvery later.
void ViewerSessionPicture::PresentLoop() {
    while (presenting_.load() && g_appRunning.load() && session_->running.load()) {
        renderer_.PresentLatestFrame();
        renderer_.WaitForVideoPicture(kPresentEvery, [this] { return !presenting_.load(); });
    }
}

void ViewerSessionPicture::SendKeyframeRequest(uint64_t intactThrough) {
    InputPacket request;
    request.msg = static_cast<uint32_t>(InputControlCode::NoReferenceFrame);
    request.pointerOrValue = intactThrough;
    session_->SendPacket(request);
}

}  // namespace velmor
