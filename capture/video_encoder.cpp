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
#include "foundation/libav_log.h"
#include "protocol/annexb_units.h"

namespace velmor {
namespace {

static_assert(VideoEncoder::kNominalRange == AVCOL_RANGE_JPEG);

constexpr uint32_t kDefaultFps = 60;
constexpr uint32_t kDefaultBitrate = 2'500'000;
constexpr int64_t kMaxKeyframeDistance = 4 * kVideoPtsPerSecond;

NalSyntax SyntaxOf(uint8_t codec) {
    return codec == kVideoCodecHevc ? NalSyntax::kHevc : NalSyntax::kH264;
}

}  // namespace

struct VideoEncoder::Impl {
    // Members rather than file-local types: a member of Impl may not have a type of the
    // anonymous namespace when the file is compiled in a unity batch.
    struct AvFrameDeleter {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    struct AvPacketDeleter {
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };

    AvCodecContextPtr context;
    std::unique_ptr<AVFrame, AvFrameDeleter> frame;
    std::unique_ptr<AVPacket, AvPacketDeleter> packet;
    uint8_t codec = kVideoCodecH264;
    AccessUnitQueue ready;
    // A keyframe at least every four seconds of presentation time, however few pictures
    // a quiet screen produces.
    std::optional<int64_t> lastKeyframePts;
    bool bitrateChangeRefusalLogged = false;

    void Close() {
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
    auto context = OpenRealTimeEncoder(
        {EvenCodedSize(width), EvenCodedSize(height), frameRate_, Bitrate(), Codec()});
    if (!context) {
        logger->error("[GPU-ENC] {} encoder unavailable: {}", VideoCodecLabel(Codec()),
                      context.error().message);
        return false;
    }
    impl_->context = std::move(*context);
    impl_->frame.reset(av_frame_alloc());
    impl_->packet.reset(av_packet_alloc());
    if (impl_->frame) {
        impl_->frame->format = AV_PIX_FMT_YUV420P;
        impl_->frame->width = impl_->context->width;
        impl_->frame->height = impl_->context->height;
    }
    if (!impl_->frame || !impl_->packet || av_frame_get_buffer(impl_->frame.get(), 0) < 0) {
        logger->error("[GPU-ENC] No memory for {}x{} encoder pictures", width, height);
        impl_->Close();
        return false;
    }
    ready_.store(true, std::memory_order_release);
    logger->info(
        "[GPU-ENC] {} software {} encoder ready (hardware=false, {}x{} @ {} fps, requested={} "
        "kbps effective={} kbps)",
        VideoEncoderName(Codec()), VideoCodecLabel(Codec()), width, height, frameRate_,
        Bitrate() / 1000, std::max<int64_t>(impl_->context->bit_rate, 0) / 1000);
    return true;
}

bool VideoEncoder::PreparePlanes(const BgraPictureView& picture,
                                 std::shared_ptr<const void> pixelsOwner) {
    AVFrame& frame = *impl_->frame;
    // The encoder may still hold the previous picture's planes; a copy keeps their
    // contents.
    if (av_frame_make_writable(&frame) < 0) {
        convertedPixels_.reset();
        return false;
    }
    if (pixelsOwner != nullptr && pixelsOwner == convertedPixels_ &&
        picture.pixels == convertedData_) {
        return true;
    }
    convertedPixels_.reset();
    if (!ConvertBgraToFullRangeI420(picture, frame)) {
        return false;
    }
    ++picturesConverted_;
    convertedPixels_ = std::move(pixelsOwner);
    convertedData_ = picture.pixels;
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
    AVFrame& frame = *impl_->frame;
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
    const bool keyframeDue =
        impl_->lastKeyframePts && pts - *impl_->lastKeyframePts >= kMaxKeyframeDistance;
    frame.pts = pts;
    frame.pict_type = forceKeyframe || keyframeDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    generationMap_.Append(pts, generation);
    const int status = avcodec_send_frame(impl_->context.get(), &frame);
    if (status < 0) {
        logger->warn("[GPU-ENC] {} rejected a picture: {}", VideoEncoderName(Codec()),
                     AvErrorText(status));
        generationMap_.Resolve(pts, true);
        return false;
    }
    CollectEncoderOutput();

    int64_t unitPts = 0;
    if (!PopReady(out, keyframe, ptsOut != nullptr ? ptsOut : &unitPts, generationOut)) {
        return false;
    }
    if (keyframe) {
        CacheSequenceHeader(out);
    }
    return true;
}

// Collects what the encoder finished: each packet becomes
// a wire access unit and joins the ready queue with the generation of its picture.
void VideoEncoder::CollectEncoderOutput() {
    AVPacket& packet = *impl_->packet;
    for (;;) {
        const int status = avcodec_receive_packet(impl_->context.get(), &packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return;
        }
        if (status < 0) {
            impl_->ready.SetDropFlag();
            common::Logger::GetCoreLogger()->warn(
                "[GPU-ENC] {} output failed: {}; requesting keyframe recovery.",
                VideoEncoderName(Codec()), AvErrorText(status));
            return;
        }
        ReadyAu unit;
        unit.keyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
        unit.pts = packet.pts;
        unit.generation = generationMap_.Resolve(packet.pts, true);
        AppendWireAccessUnit(packet.data, static_cast<size_t>(packet.size), SyntaxOf(impl_->codec),
                             unit.keyframe, unit.bytes);
        av_packet_unref(&packet);
        if (unit.keyframe) {
            impl_->lastKeyframePts = unit.pts;
        }
        impl_->ready.Publish(std::move(unit));
    }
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
        if (!std::exchange(impl_->bitrateChangeRefusalLogged, true)) {
            common::Logger::GetCoreLogger()->warn(
                "[GPU-ENC] libx265 cannot change the bitrate of a running session; staying at "
                "{} kbps.",
                Bitrate() / 1000);
        }
        return false;
    }
    ApplyRateControl(*impl_->context, bitsPerSecond);
    bitrate_.store(bitsPerSecond);
    return true;
}

bool VideoEncoder::QueryRateControl(uint32_t& rate, uint32_t& mode) const {
    rate = Bitrate();
    mode = 0;
    return true;
}

void VideoEncoder::Flush() {
    if (IsReady()) {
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
