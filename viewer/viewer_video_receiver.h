#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "protocol/video_messages.h"
#include "viewer/receive_timing.h"
#include "viewer/video_decoder.h"
#include "viewer/viewer_session.h"

namespace velmor {

// A running check that decoded pictures change and never step back to the one before:
// a 64-bit FNV-1a over a 64 x 64 grid of green bytes per picture.
struct PictureSignatureState {
    uint64_t last = 0;
    uint64_t previous = 0;
    uint64_t wentBackwards = 0;
    uint64_t repeats = 0;
    uint64_t distinct = 0;

    void Note(const uint8_t* bgra, uint32_t width, uint32_t height);
};

uint64_t PictureSignature(const uint8_t* bgra, uint32_t width, uint32_t height);

// The receive thread's side of the host's video plane: follows its
// configurations, keeps each epoch's chain of decodable frames, acknowledges decoded
// frames and asks for key frames, within the feedback rate limits.
class ViewerVideoReceiver {
  public:
    struct Hooks {
        // A configuration the decoder accepted, for the tile decoder's plane state.
        std::function<void(const VideoConfigHeader&, std::span<const uint8_t>)> configured;
        // A frame the decoder accepted, and its generation: its picture comes later
        // through `picture`, or not at all when the decoder drops or fails it.
        std::function<void(uint32_t generation)> decoded;
        // Every decoded picture, on the decoder's thread, after the session's picture
        // was marked ready.
        VideoDecoder::FrameSink picture;
        // A line for the activity journal: the stream cannot be decoded.
        std::function<void(const std::string& line)> activity;
    };

    // The decoder counts into `logRates`, which outlives this; `timing`, when given, is
    // the receive loop's, for the receive statistics line.
    ViewerVideoReceiver(std::shared_ptr<ViewerSession> session, Hooks hooks,
                        ViewerLogRates& logRates, ReceiveTiming* timing = nullptr);
    ~ViewerVideoReceiver();

    void OnConfig(const VideoConfigHeader& header, std::span<const uint8_t> parameterSets);
    void OnFrame(const VideoFrameHeader& header, std::span<const uint8_t> accessUnit);
    // The receive loop fell behind the host (true) and skips every frame but key frames,
    // or caught up (false): a key frame is asked for at once, and once caught up again
    // unless one came meanwhile and the chain is whole.
    void CatchUp(bool behind);
    // A frame skipped while catching up: never decoded, so the chain waits for a key frame.
    void SkipFrame();

    uint64_t PresentedCount() const { return presented_->load(); }
    // Waits up to `maxWait` until every frame handed to the decoder so far is decoded and
    // its picture delivered; true when it is (or there is no decoder).
    bool WaitUntilDecoded(std::chrono::milliseconds maxWait);

  private:
    void RequestKeyframe(uint32_t epoch);
    void SendFeedback(uint32_t epoch, bool requestKeyframe);
    // False when the frame cannot join the current chain and must be dropped.
    bool JoinsChain(const VideoFrameHeader& header, int64_t now);
    void LogProgress(const VideoFrameHeader& header, int64_t now);
    // Adds the reading of the message in hand to the video read time.
    void NoteBodyRead();
    // Counts one frame that went through a decode attempt and logs the receive
    // statistics once a second.
    void NoteReceiveWork(int64_t workStartUs);
    void StartReceivePeriod(int64_t nowMs);
    void OnPicture(const uint8_t* bgra, uint32_t width, uint32_t height, uint64_t generation);

    std::shared_ptr<ViewerSession> session_;
    Hooks hooks_;
    ViewerLogRates& logRates_;
    std::unique_ptr<VideoDecoder> decoder_;
    uint32_t currentEpoch_ = 0;
    uint32_t lastDecodedSeq_ = 0;
    uint32_t chainSeq_ = 0;
    bool chainBroken_ = false;
    int64_t lastKeyframeRequestMs_ = 0;
    int64_t lastFeedbackMs_ = 0;
    int64_t configuredAtMs_ = 0;
    bool codecUnsupported_ = false;
    bool planeAnnounced_ = false;
    uint64_t framesSeen_ = 0;
    int64_t firstStatMs_ = 0;
    ReceiveTiming* timing_ = nullptr;
    uint64_t rxFrames_ = 0;
    int64_t videoReadMicros_ = 0;
    int64_t videoWorkMicros_ = 0;
    int64_t lastRxLogMs_ = 0;
    // Shared with the decoder's thread, which may outlive a call into it.
    std::shared_ptr<std::atomic<uint64_t>> presented_ = std::make_shared<std::atomic<uint64_t>>(0);
    PictureSignatureState signature_;
};

}  // namespace velmor
