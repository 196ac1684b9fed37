/*
 * Runs one encoding session from a BGRA picture to queued access units. Initialize opens either
 * libx264 (H.264) or libavcodec's libx265 (HEVC), along with one reusable input frame and one
 * reusable packet. EncodeFrame converts the picture into the frame's planes and records its
 * generation under its pts. It then submits the planes and pops the oldest finished unit, which
 * may belong to an earlier picture. Every finished picture passes through PublishUnit, which
 * resolves the generation by pts, wraps the picture as a wire access unit and queues it. The first
 * keyframe handed out fills the cached sequence header.
 */
#include "capture/video_encoder.h"

#include <algorithm>
#include <optional>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "base/logger.h"
#include "capture/access_unit_queue.h"
#include "capture/encoder_picture_converter.h"
#include "capture/video_encoder_settings.h"
#include "capture/x264_stream.h"
#include "foundation/libav_log.h"
#include "protocol/annexb_units.h"

namespace velmor {
namespace {

// The byte reported as the nominal range must equal the enumerator behind the full range that the
// libavcodec context is configured with.
static_assert(VideoEncoder::kNominalRange == AVCOL_RANGE_JPEG);

constexpr uint32_t kDefaultFps = 60;
constexpr uint32_t kDefaultBitrate = 2'500'000;
// Only the libavcodec path checks this distance (in Submit). libx264 is handed no such rule here.
constexpr int64_t kMaxKeyframeDistance = 4 * kVideoPtsPerSecond;

NalSyntax SyntaxOf(uint8_t codec) {
    return codec == kVideoCodecHevc ? NalSyntax::kHevc : NalSyntax::kH264;
}

}  // namespace

struct VideoEncoder::Impl {
    // Members rather than file-local types: a member of Impl may not have a type of the
    // anonymous namespace when the file is compiled in a unity batch.
    struct AvFrameDeleter {
        // av_frame_free takes the pointer's address and nulls only this local copy.
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    struct AvPacketDeleter {
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };

    // H.264 runs on libx264 directly, HEVC through libavcodec's libx265.
    std::unique_ptr<X264Stream> x264;
    AvCodecContextPtr context;
    // The input planes, kept from picture to picture: only what changed is converted.
    std::unique_ptr<AVFrame, AvFrameDeleter> frame;
    // One byte per macroblock: whether the planes' macroblock is the one coded last.
    std::vector<uint8_t> unchangedMacroblocks;
    // True only when the mask was built against planes holding the last coded picture. Otherwise
    // Submit passes libx264 no mask, and every macroblock is treated as changed.
    bool unchangedKnown = false;
    std::unique_ptr<AVPacket, AvPacketDeleter> packet;
    uint8_t codec = kVideoCodecH264;
    AccessUnitQueue ready;
    // HEVC: a keyframe at least every four seconds of presentation time, however few
    // pictures a quiet screen produces.
    std::optional<int64_t> lastKeyframePts;
    // A running HEVC session warns once about the refused change. Initialize clears this flag.
    bool bitrateChangeRefusalLogged = false;

    // Releases the codec objects, frame and packet. It leaves the ready queue alone. Clearing
    // lastKeyframePts means a new session's first picture is never forced to be a keyframe by
    // distance.
    void Close() {
        x264.reset();
        context.reset();
        frame.reset();
        packet.reset();
        lastKeyframePts.reset();
    }
};

VideoEncoder::VideoEncoder() : impl_(std::make_unique<Impl>()) {
    RouteLibavLogToLogger();
}

VideoEncoder::~VideoEncoder() {
    Reset();
}

void VideoEncoder::Reset() {
    // Not ready is published first, so callers checking IsReady on other threads see the session
    // end before its objects go.
    ready_.store(false, std::memory_order_release);
    impl_->Close();
    convertedPixels_.reset();
    convertedData_ = nullptr;
    picturesConverted_ = 0;
    {
        MutexLock lock(sequenceHeaderMutex_);
        sequenceHeader_.clear();
    }
    generationMap_.Clear();
    impl_->ready.Clear();
}

bool VideoEncoder::Initialize(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitsPerSecond,
                              uint8_t codec) {
    // Reset comes first, so any failure below leaves the encoder not ready and empty.
    Reset();
    if (width == 0 || height == 0) {
        return false;
    }
    width_ = width;
    height_ = height;
    frameRate_ = fps != 0 ? fps : kDefaultFps;
    bitrate_.store(bitsPerSecond != 0 ? bitsPerSecond : kDefaultBitrate);
    codec_.store(NormalizeVideoCodec(codec));
    impl_->codec = Codec();
    impl_->bitrateChangeRefusalLogged = false;

    auto logger = common::Logger::GetCoreLogger();
    // The codec works on even sizes. width_ and height_ keep the requested size, and EncodeFrame
    // checks pictures against that size.
    const RealTimeEncoderConfig config{EvenCodedSize(width), EvenCodedSize(height), frameRate_,
                                       Bitrate(), Codec()};
    int64_t effectiveBitrate = 0;
    if (Codec() == kVideoCodecH264) {
        auto stream = X264Stream::Open(config);
        if (!stream) {
            logger->error("[GPU-ENC] {} encoder unavailable: {}", VideoCodecLabel(Codec()),
                          stream.error().message);
            return false;
        }
        impl_->x264 = std::move(*stream);
        // The effective bitrate is only logged. Bitrate() keeps the requested value.
        effectiveBitrate = impl_->x264->EffectiveBitrate();
    } else {
        auto context = OpenRealTimeEncoder(config);
        if (!context) {
            logger->error("[GPU-ENC] {} encoder unavailable: {}", VideoCodecLabel(Codec()),
                          context.error().message);
            return false;
        }
        impl_->context = std::move(*context);
        effectiveBitrate = impl_->context->bit_rate;
    }
    impl_->frame.reset(av_frame_alloc());
    impl_->packet.reset(av_packet_alloc());
    // av_frame_get_buffer allocates from format, width and height, so these must be set first.
    // Alignment 0 lets libavutil choose.
    if (impl_->frame) {
        impl_->frame->format = AV_PIX_FMT_YUV420P;
        impl_->frame->width = static_cast<int>(config.codedWidth);
        impl_->frame->height = static_cast<int>(config.codedHeight);
    }
    if (!impl_->frame || !impl_->packet || av_frame_get_buffer(impl_->frame.get(), 0) < 0) {
        logger->error("[GPU-ENC] No memory for {}x{} encoder pictures", width, height);
        impl_->Close();
        return false;
    }
    // ready_ is set only after every object exists. The release store pairs with IsReady's acquire
    // load.
    ready_.store(true, std::memory_order_release);
    logger->info(
        "[GPU-ENC] {} software {} encoder ready (hardware=false, {}x{} @ {} fps, requested={} "
        "kbps effective={} kbps)",
        VideoEncoderName(Codec()), VideoCodecLabel(Codec()), width, height, frameRate_,
        Bitrate() / 1000, std::max<int64_t>(effectiveBitrate, 0) / 1000);
    return true;
}

bool VideoEncoder::PreparePlanes(const BgraPictureView& picture,
                                 std::shared_ptr<const void> pixelsOwner) {
    AVFrame& frame = *impl_->frame;
    // The encoder may still hold the previous picture's planes; a copy keeps their
    // contents.
    if (av_frame_make_writable(&frame) < 0) {
        // Without writable planes nothing is held as converted, so the next picture is converted
        // whole.
        convertedPixels_.reset();
        return false;
    }
    std::vector<uint8_t>& unchanged = impl_->unchangedMacroblocks;
    // The same owner and the same pixel pointer mean the planes already hold this picture. The
    // all-ones mask marks every macroblock unchanged. A null owner never takes this path.
    if (pixelsOwner != nullptr && pixelsOwner == convertedPixels_ &&
        picture.pixels == convertedData_) {
        unchanged.assign(size_t(MacroblockCount(width_)) * MacroblockCount(height_), 1);
        impl_->unchangedKnown = true;
        return true;
    }
    // The planes hold the held pixels' conversion, which is what was coded last: only
    // the macroblocks that differ from them are converted.
    const uint8_t* previous = convertedPixels_ != nullptr && convertedStride_ == picture.strideBytes
                                  ? convertedData_
                                  : nullptr;
    // With no previous pixels, or with a different stride, the conversion has nothing to compare
    // against.
    const bool converted = ConvertChangedMacroblocks(picture, previous, frame, unchanged);
    // The held pixels are dropped before the result is checked, so a failed conversion leaves
    // nothing to reuse.
    convertedPixels_.reset();
    convertedData_ = nullptr;
    impl_->unchangedKnown = converted && previous != nullptr;
    if (!converted) {
        return false;
    }
    // Reused pictures do not count, since they are not converted.
    ++picturesConverted_;
    convertedPixels_ = std::move(pixelsOwner);
    convertedData_ = picture.pixels;
    convertedStride_ = picture.strideBytes;
    return true;
}

bool VideoEncoder::Submit(int64_t pts, bool forceKeyframe) {
    AVFrame& frame = *impl_->frame;
    if (impl_->x264) {
        X264Input input;
        for (int plane = 0; plane < 3; ++plane) {
            input.planes[plane] = frame.data[plane];
            input.strides[plane] = frame.linesize[plane];
        }
        if (impl_->unchangedKnown) {
            input.unchangedMacroblocks = impl_->unchangedMacroblocks.data();
        }
        std::optional<X264Output> coded;
        // A picture that goes in can yield no unit yet, which still counts as success.
        if (!impl_->x264->Encode(input, pts, forceKeyframe, coded)) {
            common::Logger::GetCoreLogger()->warn("[GPU-ENC] libx264 rejected a picture.");
            return false;
        }
        if (coded) {
            PublishUnit(coded->bytes.data(), coded->bytes.size(), coded->keyframe, coded->pts);
        }
        return true;
    }
    // With no keyframe seen yet, nothing is due.
    const bool keyframeDue =
        impl_->lastKeyframePts && pts - *impl_->lastKeyframePts >= kMaxKeyframeDistance;
    frame.pts = pts;
    frame.pict_type = forceKeyframe || keyframeDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int status = avcodec_send_frame(impl_->context.get(), &frame);
    if (status < 0) {
        common::Logger::GetCoreLogger()->warn("[GPU-ENC] {} rejected a picture: {}",
                                              VideoEncoderName(Codec()), AvErrorText(status));
        return false;
    }
    CollectEncoderOutput();
    return true;
}

bool VideoEncoder::EncodeFrame(const BgraPictureView& picture, int64_t pts, bool forceKeyframe,
                               std::vector<uint8_t>& out, bool& keyframe, int64_t* ptsOut,
                               uint64_t generation, uint64_t* generationOut,
                               std::shared_ptr<const void> pixelsOwner) {
    if (!IsReady() || picture.pixels == nullptr) {
        return false;
    }
    auto logger = common::Logger::GetCoreLogger();
    if (picture.width != width_ || picture.height != height_) {
        logger->warn("[GPU-ENC] Picture of {}x{} does not fit the {}x{} session; not encoded.",
                     picture.width, picture.height, width_, height_);
        return false;
    }
    if (!PreparePlanes(picture, std::move(pixelsOwner))) {
        logger->warn("[GPU-ENC] Could not convert a {}x{} picture for the encoder.", width_,
                     height_);
        return false;
    }
    // The generation is recorded before submitting, because a unit finished during Submit is
    // resolved by its pts at once.
    generationMap_.Append(pts, generation);
    if (!Submit(pts, forceKeyframe)) {
        // This removes the rejected picture's entry, so it is not counted as still queued.
        generationMap_.Resolve(pts, true);
        // The planes now hold a picture the encoder never coded: the next one is
        // converted and coded whole.
        convertedPixels_.reset();
        convertedData_ = nullptr;
        return false;
    }

    int64_t unitPts = 0;
    if (!PopReady(out, keyframe, ptsOut != nullptr ? ptsOut : &unitPts, generationOut)) {
        return false;
    }
    if (keyframe) {
        // Only the session's first keyframe fills the header; later calls return at once.
        CacheSequenceHeader(out);
    }
    return true;
}

// Collects what libavcodec's encoder finished.
void VideoEncoder::CollectEncoderOutput() {
    AVPacket& packet = *impl_->packet;
    for (;;) {
        const int status = avcodec_receive_packet(impl_->context.get(), &packet);
        // EAGAIN means the encoder wants more input. EOF means it has nothing more. Neither is a
        // loss.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return;
        }
        if (status < 0) {
            // A real error marks output as lost, so the caller can request a keyframe. Collection
            // stops there.
            impl_->ready.SetDropFlag();
            common::Logger::GetCoreLogger()->warn(
                "[GPU-ENC] {} output failed: {}; requesting keyframe recovery.",
                VideoEncoderName(Codec()), AvErrorText(status));
            return;
        }
        PublishUnit(packet.data, static_cast<size_t>(packet.size),
                    (packet.flags & AV_PKT_FLAG_KEY) != 0, packet.pts);
        // The packet is reused for the next receive, so its data must be released first.
        av_packet_unref(&packet);
    }
}

// Each coded picture becomes a wire access unit and joins the ready queue with the
// generation of its picture.
void VideoEncoder::PublishUnit(const uint8_t* data, size_t size, bool keyframe, int64_t pts) {
    ReadyAu unit;
    unit.keyframe = keyframe;
    unit.pts = pts;
    // The true argument is also passed where EncodeFrame drops a rejected picture's entry.
    unit.generation = generationMap_.Resolve(pts, true);
    AppendWireAccessUnit(data, size, SyntaxOf(impl_->codec), unit.keyframe, unit.bytes);
    if (unit.keyframe) {
        // Both encoder paths update this, though only the libavcodec path reads it.
        impl_->lastKeyframePts = unit.pts;
    }
    impl_->ready.Publish(std::move(unit));
}

bool VideoEncoder::PopReady(std::vector<uint8_t>& out, bool& keyframe, int64_t* pts,
                            uint64_t* generation) {
    std::optional<ReadyAu> unit = impl_->ready.PopOldest();
    if (!unit) {
        return false;
    }
    out = std::move(unit->bytes);
    keyframe = unit->keyframe;
    if (pts != nullptr) {
        *pts = unit->pts;
    }
    if (generation != nullptr) {
        *generation = unit->generation;
    }
    return true;
}

void VideoEncoder::CacheSequenceHeader(const std::vector<uint8_t>& keyframeUnit) {
    MutexLock lock(sequenceHeaderMutex_);
    if (!sequenceHeader_.empty()) {
        return;
    }
    ExtractParameterSets(keyframeUnit.data(), keyframeUnit.size(), SyntaxOf(impl_->codec),
                         sequenceHeader_);
}

bool VideoEncoder::PopNextAu(std::vector<uint8_t>& out, bool& keyframe, int64_t* pts,
                             uint64_t* generation) {
    // PopNextAu pops nothing once the session is not ready.
    return IsReady() && PopReady(out, keyframe, pts, generation);
}

bool VideoEncoder::DrainOutput(std::vector<uint8_t>& out, bool& keyframe) {
    return PopNextAu(out, keyframe, nullptr, nullptr);
}

bool VideoEncoder::ConsumeDropFlag() {
    return impl_->ready.ConsumeDropFlag();
}

bool VideoEncoder::GetSequenceHeader(std::vector<uint8_t>& out) const {
    MutexLock lock(sequenceHeaderMutex_);
    out = sequenceHeader_;
    return !out.empty();
}

bool VideoEncoder::SetBitrate(uint32_t bitsPerSecond) {
    if (!IsReady() || bitsPerSecond == 0) {
        return false;
    }
    if (impl_->codec == kVideoCodecHevc) {
        // std::exchange returns the previous value, so only the first refusal logs.
        if (!std::exchange(impl_->bitrateChangeRefusalLogged, true)) {
            common::Logger::GetCoreLogger()->warn(
                "[GPU-ENC] libx265 cannot change the bitrate of a running session; staying at "
                "{} kbps.",
                Bitrate() / 1000);
        }
        return false;
    }
    if (impl_->x264) {
        impl_->x264->SetBitrate(bitsPerSecond);
    } else {
        // Besides the average, this sets a cap of 1.2 times the rate. For example, 3,000,000 bit/s
        // gives 450,000 bytes, which is 3,600,000 bits as both rc_max_rate and rc_buffer_size.
        ApplyRateControl(*impl_->context, bitsPerSecond);
    }
    // The stored rate changes only after the encoder took it.
    bitrate_.store(bitsPerSecond);
    return true;
}

bool VideoEncoder::QueryRateControl(uint32_t& rate, uint32_t& mode) const {
    rate = Bitrate();
    mode = 0;
    return true;
}

void VideoEncoder::Flush() {
    // Only the libavcodec path can still hold finished pictures, because libx264's output is
    // published inside Submit.
    if (IsReady() && impl_->context) {
        CollectEncoderOutput();
    }
}

bool VideoEncoder::ExtractSpsPps(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    return ExtractParameterSets(data, length, NalSyntax::kH264, out);
}

bool VideoEncoder::ExtractVpsSpsPps(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    return ExtractParameterSets(data, length, NalSyntax::kHevc, out);
}

}  // namespace velmor
