/*
 * Takes the video plane's configs and frames from the receive loop, decides which frames may be
 * decoded, and feeds them to a VideoDecoder whose pictures leave through the hooks. A config opens
 * an epoch and must come before its frames. Frames join a chain that starts at a key frame and
 * breaks at a gap, a failed decode or a skip, after which only a key frame is decoded. Key frame
 * requests and the last decoded sequence go back to the host as video feedback, spaced by the
 * constants below, and read and decode time add up into receive statistics.
 */
#include "viewer/viewer_video_receiver.h"

#include "base/logger.h"
#include "platform/clock.h"
#include "protocol/session_magics.h"

namespace velmor {

namespace {

// RequestKeyframe drops a request within 600 ms of the last: one at 1000 ms goes, one at 1400 ms
// is dropped, one at 1600 ms goes.
constexpr int64_t kKeyframeRequestGapMs = 600;
// Plain feedback goes at most every 50 ms, but always on a key frame.
constexpr int64_t kFeedbackGapMs = 50;
// Without a key frame 2000 ms after a config, deltas keep being dropped and a request goes every
// 1000 ms.
constexpr int64_t kInitialKeyframeGraceMs = 2000;
constexpr int64_t kInitialKeyframeRetryMs = 1000;
constexpr uint64_t kProgressEvery = 30;
constexpr int64_t kReceiveStatisticsEveryMs = 1000;

}  // namespace

// A cheap fingerprint: a 64 by 64 grid of points, byte 1 of each BGRA pixel (green), mixed into
// one value; at width 1920 the last column is 63 * 1920 / 64 = 1890. Equal pictures give equal
// values, different ones may too.
uint64_t PictureSignature(const uint8_t* bgra, uint32_t width, uint32_t height) {
    uint64_t hash = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < 64; ++i) {
        const uint64_t y = i * height / 64;
        for (uint64_t j = 0; j < 64; ++j) {
            const uint64_t x = j * width / 64;
            hash = (hash ^ bgra[y * width * 4 + x * 4 + 1]) * 0x100000001B3ull;
        }
    }
    return hash;
}

// With signatures A, B, A in turn, the second A counts as distinct and as gone backwards; A, A
// counts as a repeat.
void PictureSignatureState::Note(const uint8_t* bgra, uint32_t width, uint32_t height) {
    const uint64_t signature = PictureSignature(bgra, width, height);
    if (signature == last) {
        ++repeats;
    } else {
        ++distinct;
        if (signature == previous)
            ++wentBackwards;
    }
    previous = last;
    last = signature;
}

ViewerVideoReceiver::ViewerVideoReceiver(std::shared_ptr<ViewerSession> session, Hooks hooks,
                                         ViewerLogRates& logRates, ReceiveTiming* timing)
    : session_(std::move(session)),
      hooks_(std::move(hooks)),
      logRates_(logRates),
      timing_(timing) {}

// The decoder goes first: its sink refers to this object.
ViewerVideoReceiver::~ViewerVideoReceiver() {
    decoder_.reset();
}

bool ViewerVideoReceiver::WaitUntilDecoded(std::chrono::milliseconds maxWait) {
    return decoder_ == nullptr || decoder_->WaitUntilDecoded(maxWait);
}

void ViewerVideoReceiver::SendFeedback(uint32_t epoch, bool requestKeyframe) {
    VideoFeedbackHeader feedback;
    feedback.epoch = epoch;
    feedback.lastDecodedSequence = lastDecodedSeq_;
    feedback.keyFrameRequested = requestKeyframe;
    const auto bytes = EncodeVideoFeedback(feedback);
    session_->SendBytes(bytes.data(), bytes.size());
    lastFeedbackMs_ = platform::SteadyNowMs();
}

void ViewerVideoReceiver::RequestKeyframe(uint32_t epoch) {
    const int64_t now = platform::SteadyNowMs();
    if (lastKeyframeRequestMs_ != 0 && now - lastKeyframeRequestMs_ < kKeyframeRequestGapMs)
        return;
    lastKeyframeRequestMs_ = now;
    SendFeedback(epoch, true);
}

void ViewerVideoReceiver::OnConfig(const VideoConfigHeader& header,
                                   std::span<const uint8_t> parameterSets) {
    NoteBodyRead();
    // After one failed codec every later config is ignored.
    if (codecUnsupported_)
        return;
    if (!planeAnnounced_) {
        common::Logger::GetCoreLogger()->info(
            "[VIDEO] Host is driving the picture over the video plane (codec={}, {}x{}, "
            "epoch {}).",
            header.codec, header.width, header.height, header.epoch);
        planeAnnounced_ = true;
    }
    if (!decoder_) {
        decoder_ = std::make_unique<VideoDecoder>(logRates_);
        decoder_->SetFrameSink([this](const uint8_t* bgra, uint32_t w, uint32_t h, uint64_t gen) {
            OnPicture(bgra, w, h, gen);
        });
    }
    if (!decoder_->Configure(header.codec, parameterSets.data(), parameterSets.size(), header.width,
                             header.height, header.epoch)) {
        if (hooks_.activity)
            hooks_.activity("[!] This host streams a video codec this build cannot decode.");
        codecUnsupported_ = true;
        return;
    }
    if (hooks_.configured)
        hooks_.configured(header, parameterSets);
    // A new epoch starts from nothing: no decoded sequence, no chain, and a key frame asked for,
    // so deltas are refused until one arrives.
    currentEpoch_ = header.epoch;
    lastDecodedSeq_ = 0;
    RequestKeyframe(header.epoch);
    configuredAtMs_ = platform::SteadyNowMs();
    chainSeq_ = 0;
    chainBroken_ = true;
}

bool ViewerVideoReceiver::JoinsChain(const VideoFrameHeader& header, int64_t now) {
    if (header.keyFrame) {
        // A key frame is always decoded and restarts the chain, broken or not.
        chainSeq_ = header.sequence;
        return true;
    }
    // No key frame since the config: deltas are dropped, quietly during the grace period, then
    // with a spaced request.
    if (chainSeq_ == 0) {
        chainBroken_ = true;
        if (configuredAtMs_ == 0 || now - configuredAtMs_ < kInitialKeyframeGraceMs)
            return false;
        if (lastKeyframeRequestMs_ == 0 ||
            now - lastKeyframeRequestMs_ >= kInitialKeyframeRetryMs) {
            common::Logger::GetCoreLogger()->warn(
                "[VIDEO] Initial IDR not received after {} ms - requesting IDR recovery.",
                now - configuredAtMs_);
            lastKeyframeRequestMs_ = now;
            SendFeedback(header.epoch, true);
        }
        return false;
    }
    // After sequence 10, frame 12 leaves a gap and is refused with a key frame request; so is
    // every delta while the chain is broken.
    if (header.sequence > chainSeq_ + 1 || chainBroken_) {
        RequestKeyframe(currentEpoch_);
        chainBroken_ = true;
        return false;
    }
    return true;
}

void ViewerVideoReceiver::OnFrame(const VideoFrameHeader& header,
                                  std::span<const uint8_t> accessUnit) {
    const int64_t workStartUs = platform::SteadyNowUs();
    NoteBodyRead();
    if (codecUnsupported_ || accessUnit.empty())
        return;
    ++framesSeen_;
    if (framesSeen_ == 1) {
        common::Logger::GetCoreLogger()->info("[VIDEO] First VFRM: {} bytes, keyframe={}, seq={}.",
                                              accessUnit.size(), header.keyFrame, header.sequence);
    }
    if (!decoder_) {
        // A frame before any config cannot be decoded; the request has the host start with a key
        // frame.
        RequestKeyframe(header.epoch);
        return;
    }
    // Frames of any epoch but the last config's are dropped without a request.
    if (header.epoch != currentEpoch_)
        return;
    const int64_t now = platform::SteadyNowMs();
    if (!JoinsChain(header, now))
        return;

    const bool decoded =
        decoder_->Decode(accessUnit.data(), accessUnit.size(), header.keyFrame, header.generation);
    if (decoded) {
        // The chain advances only on success; a failure asks for a key frame, and chainBroken_
        // below refuses the next delta.
        chainSeq_ = lastDecodedSeq_ = header.sequence;
        if (hooks_.decoded)
            hooks_.decoded(header.generation);
    } else {
        RequestKeyframe(header.epoch);
    }
    if (header.keyFrame || lastFeedbackMs_ == 0 ||
        platform::SteadyNowMs() - lastFeedbackMs_ >= kFeedbackGapMs)
        SendFeedback(header.epoch, false);
    NoteReceiveWork(workStartUs);
    chainBroken_ = !decoded;
    LogProgress(header, platform::SteadyNowMs());
}

void ViewerVideoReceiver::SkipFrame() {
    // The skipped frame's read time still counts, and the broken chain keeps the next delta from
    // decoding against a missing one.
    NoteBodyRead();
    chainBroken_ = true;
}

void ViewerVideoReceiver::CatchUp(bool behind) {
    // Behind, every frame is skipped: the chain is broken now, and mended by a key frame
    // asked for once caught up.
    if (behind) {
        chainBroken_ = true;
        return;
    }
    // Caught up, a key frame is asked for only when the chain is broken and a working decoder
    // exists.
    if (!decoder_ || codecUnsupported_ || !chainBroken_)
        return;
    // The limit on requests must not hold the key frame back.
    lastKeyframeRequestMs_ = 0;
    RequestKeyframe(currentEpoch_);
}

void ViewerVideoReceiver::NoteBodyRead() {
    if (timing_ != nullptr)
        videoReadMicros_ += timing_->BodyMicros();
}

void ViewerVideoReceiver::NoteReceiveWork(int64_t workStartUs) {
    const int64_t now = platform::SteadyNowMs();
    if (lastRxLogMs_ == 0) {
        // The first period starts here: what came before it (the opening, the wait for
        // the first frame) would otherwise make its "other" time negative.
        StartReceivePeriod(now);
        return;
    }
    videoWorkMicros_ += platform::SteadyNowUs() - workStartUs;
    ++rxFrames_;
    const int64_t period = now - lastRxLogMs_;
    if (period < kReceiveStatisticsEveryMs)
        return;
    // A one-second period with 700 ms idle and 200 ms work over 50 frames logs other=100ms and
    // per_frame_work=4.0ms.
    const int64_t idle = timing_ != nullptr ? timing_->IdleMicros() / 1000 : 0;
    const int64_t work = (videoReadMicros_ + videoWorkMicros_) / 1000;
    const double perFrame =
        rxFrames_ != 0 ? static_cast<double>(work) / static_cast<double>(rxFrames_) : 0.0;
    common::Logger::GetCoreLogger()->info(
        "[RX] video={} idle_waiting_for_host={}ms video_work={}ms other={}ms over {}ms -> "
        "per_frame_work={:.1f}ms",
        rxFrames_, idle, work, period - work - idle, period, perFrame);
    StartReceivePeriod(now);
}

void ViewerVideoReceiver::StartReceivePeriod(int64_t nowMs) {
    rxFrames_ = 0;
    if (timing_ != nullptr)
        timing_->ResetIdle();
    videoReadMicros_ = 0;
    videoWorkMicros_ = 0;
    lastRxLogMs_ = nowMs;
}

void ViewerVideoReceiver::LogProgress(const VideoFrameHeader& header, int64_t now) {
    // Logs on the first frame and each 30th; fps spreads the frames seen after the first over the
    // time since the first log: frame 31 one second after frame 1 gives 30.0.
    if (framesSeen_ != 1 && framesSeen_ % kProgressEvery != 0)
        return;
    if (firstStatMs_ == 0)
        firstStatMs_ = now;
    const double fps = firstStatMs_ != 0 && now > firstStatMs_
                           ? static_cast<double>(framesSeen_ - 1) * 1000.0 /
                                 static_cast<double>(now - firstStatMs_)
                           : 0.0;
    common::Logger::GetCoreLogger()->info(
        "[VIDEO] seen={} decoded={} errors={} presented={} avg_fps={:.1f} bytes={}", framesSeen_,
        decoder_->FramesDecoded(), decoder_->DecodeErrors(), presented_->load(), fps,
        header.accessUnitLength);
}

void ViewerVideoReceiver::OnPicture(const uint8_t* bgra, uint32_t width, uint32_t height,
                                    uint64_t generation) {
    // Until this is set, the session's present sink shows nothing.
    session_->pictureReady = true;
    // n counts the pictures before this one, so the signature log falls on pictures 30, 60 and so
    // on.
    const uint64_t n = presented_->fetch_add(1);
    auto log = common::Logger::GetCoreLogger();
    if (n == 0) {
        log->info("[VIDEO] First decoded picture reached the shared compositor ({}x{}).", width,
                  height);
    }
    signature_.Note(bgra, width, height);
    if ((n + 1) % kProgressEvery == 0) {
        log->info("[PICTURE] distinct={} repeats={} went_backwards={} (of {} frames)",
                  signature_.distinct, signature_.repeats, signature_.wentBackwards, n + 1);
    }
    if (hooks_.picture)
        hooks_.picture(bgra, width, height, generation);
}

}  // namespace velmor
