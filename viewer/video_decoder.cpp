#include "viewer/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "foundation/libav_log.h"
#include "platform/clock.h"
#include "protocol/annexb_units.h"
#include "viewer/ordered_job_thread.h"

namespace velmor {

namespace {

auto Log() {
    return common::Logger::GetCoreLogger();
}

NalSyntax SyntaxOf(uint8_t codec) {
    return codec == VideoDecoder::kCodecHevc ? NalSyntax::kHevc : NalSyntax::kH264;
}

const char* CodecName(uint8_t codec) {
    return codec == VideoDecoder::kCodecHevc ? "HEVC" : "H.264";
}

bool IsKeyframeUnit(uint8_t type, NalSyntax syntax) {
    return syntax == NalSyntax::kHevc ? (type >= 19 && type <= 21) : type == 5;
}

struct Nal {
    const uint8_t* data = nullptr;
    size_t length = 0;
    uint8_t type = 0;
};

std::vector<Nal> SplitAnnexB(const uint8_t* bytes, size_t length, NalSyntax syntax) {
    std::vector<Nal> units;
    if (bytes == nullptr || length < 4) {
        return units;
    }
    for (const AnnexBUnit& unit : FindAnnexBUnits(bytes, length, syntax)) {
        if (unit.end > unit.payloadStart) {
            units.push_back({bytes + unit.payloadStart, unit.end - unit.payloadStart,
                             NalUnitType(bytes, length, unit, syntax)});
        }
    }
    return units;
}

void AppendWithStartCode(std::vector<uint8_t>& out, const Nal& unit) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), unit.data, unit.data + unit.length);
}

// Access units waiting for the decode thread: about a tenth of a second at 60 fps. A
// submission waits this long for room, as long as a stalled decode may take.
constexpr size_t kWaitingUnits = 8;
constexpr auto kRoomWait = std::chrono::seconds(2);
// A decoder that never drains its waiting units still shows a picture this often.
constexpr int64_t kLongestWithoutPictureMs = 500;

}  // namespace

struct VideoDecoder::Impl {
    explicit Impl(ViewerLogRates& rates) : logRates(rates) {}

    ViewerLogRates& logRates;
    // The receive thread's: the stream's parameter sets and whether a decoder session
    // was asked of the decode thread for them.
    std::mutex stateMutex;
    std::vector<uint8_t> sps, pps, vps;
    bool sessionAsked = false;
    // The decode thread's: the libavcodec session, the colour conversion and the
    // picture handed to the sink.
    AVCodecContext* session = nullptr;
    std::mutex sinkMutex;
    uint8_t codec = kCodecH264;
    uint32_t epoch = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    FrameSink frameSink;
    std::vector<uint8_t> packed;
    SwsContext* scaler = nullptr;
    std::atomic<uint64_t> framesDecoded{0};
    std::atomic<uint64_t> decodeErrors{0};
    // An access unit failed on the decode thread since the last submission said so.
    std::atomic<bool> failedSinceSubmit{false};
    // When the decode thread last delivered a picture (steady ms).
    int64_t lastPictureMs = 0;
    // Decodes in submission order; stopped and joined first at destruction.
    std::optional<OrderedJobThread> decodeThread{std::in_place, kWaitingUnits};

    ~Impl() {
        decodeThread.reset();
        TearDown();
        sws_freeContext(scaler);
    }

    void TearDown() { avcodec_free_context(&session); }

    bool HasParameterSets() const {
        return !sps.empty() && !pps.empty() && (codec != kCodecHevc || !vps.empty());
    }

    std::vector<uint8_t>* SlotFor(uint8_t type) {
        if (codec == kCodecHevc) {
            return type == 32 ? &vps : type == 33 ? &sps : type == 34 ? &pps : nullptr;
        }
        return type == 7 ? &sps : type == 8 ? &pps : nullptr;
    }

    // The parameter sets go to the decoder as Annex-B extradata; the access units then
    // carry only the picture's own units.
    std::vector<uint8_t> Extradata() const {
        std::vector<uint8_t> extradata;
        for (const auto* set : {&vps, &sps, &pps}) {
            if (!set->empty()) {
                AppendWithStartCode(extradata, {set->data(), set->size(), 0});
            }
        }
        return extradata;
    }

    // Asks the decode thread for a session of the present parameter sets; `ready` is
    // logged once it is open.
    bool AskForSession(const std::string& ready) {
        sessionAsked = true;
        return decodeThread->Submit(
            [this, codec = codec, extradata = Extradata(), ready] {
                if (BuildSession(codec, extradata)) {
                    Log()->info("{}", ready);
                } else {
                    failedSinceSubmit = true;
                }
            },
            kRoomWait);
    }

    // On the decode thread.
    bool BuildSession(uint8_t codec, const std::vector<uint8_t>& extradata) {
        TearDown();
        const AVCodec* decoder =
            avcodec_find_decoder(codec == kCodecHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        session = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
        if (session == nullptr) {
            Log()->error("[VIDEO] Could not create the {} decoder.", CodecName(codec));
            return false;
        }
        session->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (session->extradata == nullptr) {
            TearDown();
            return false;
        }
        std::memcpy(session->extradata, extradata.data(), extradata.size());
        session->extradata_size = static_cast<int>(extradata.size());
        session->flags |= AV_CODEC_FLAG_LOW_DELAY;
        session->thread_count = 1;  // frame threads would hold pictures back
        const int status = avcodec_open2(session, decoder, nullptr);
        if (status < 0) {
            Log()->error("[VIDEO] Could not open the {} decoder (error {}).", CodecName(codec),
                         status);
            TearDown();
            return false;
        }
        return true;
    }

    // On the decode thread: one access unit's picture units, decoded and delivered.
    void DecodeSample(uint8_t codec, const std::vector<uint8_t>& sample, uint64_t generation,
                      bool containsKeyframe) {
        if (session == nullptr) {
            failedSinceSubmit = true;
            return;
        }
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        if (packet != nullptr && frame != nullptr &&
            av_new_packet(packet, int(sample.size())) == 0) {
            std::memcpy(packet->data, sample.data(), sample.size());
            packet->pts = static_cast<int64_t>(generation);
            const int status = avcodec_send_packet(session, packet);
            if (status >= 0) {
                ReceivePictures(frame);
            } else {
                ++decodeErrors;
                failedSinceSubmit = true;
                const uint64_t failures = ++logRates.decodeFailures;
                if (failures == 1 || failures % 100 == 0) {
                    Log()->warn(
                        "[VIDEO] {} decode failed (error {}, keyframe={}) - {} failure(s) so "
                        "far.",
                        CodecName(codec), status, containsKeyframe, failures);
                }
            }
        } else {
            failedSinceSubmit = true;
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
    }

    void ReceivePictures(AVFrame* frame) {
        while (true) {
            const int status = avcodec_receive_frame(session, frame);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                return;
            }
            if (status < 0) {
                ++decodeErrors;
                return;
            }
            ++framesDecoded;
            // A unit already waits behind this one: its picture replaces this one before
            // anyone could see it, and a viewer short of CPU cannot afford the colour
            // conversion and the copies of a picture nobody sees. The newest is always
            // delivered, and one at least every kLongestWithoutPictureMs: a viewer that
            // short of CPU never finds its units drained, and would show the video plane
            // as it was seconds ago beside the exact tiles of now.
            const int64_t now = platform::SteadyNowMs();
            if (!decodeThread->HasWaiting() || now - lastPictureMs >= kLongestWithoutPictureMs) {
                lastPictureMs = now;
                Emit(frame, static_cast<uint64_t>(frame->pts));
            }
            av_frame_unref(frame);
        }
    }

    void Emit(const AVFrame* frame, uint64_t generation) {
        std::lock_guard lock(sinkMutex);
        if (!frameSink) {
            return;
        }
        std::call_once(logRates.decodedBufferLogged, [&] {
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
            Log()->info(
                "[VIDEO] Decoded buffer: {}x{} stride={} planar={} format=0x{:08X} '{}' "
                "base={}",
                frame->width, frame->height, frame->linesize[0],
                av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format)) > 1,
                frame->format, name != nullptr ? name : "?",
                frame->data[0] != nullptr ? "ok" : "NULL");
        });
        if (frame->width <= 0 || frame->height <= 0 || frame->data[0] == nullptr) {
            return;
        }
        // swscale wants the full-range ("J") formats named as their plain layout with the
        // range set explicitly.
        AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
        bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
        if (format == AV_PIX_FMT_YUVJ420P) {
            format = AV_PIX_FMT_YUV420P;
            fullRange = true;
        }
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, format, frame->width,
                                      frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                      nullptr);
        if (scaler == nullptr) {
            ++decodeErrors;
            return;
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(scaler, coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                                 1 << 16, 1 << 16);
        const int rowBytes = frame->width * 4;
        packed.resize(size_t(rowBytes) * size_t(frame->height));
        uint8_t* planes[4] = {packed.data(), nullptr, nullptr, nullptr};
        int steps[4] = {rowBytes, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, steps);
        frameSink(packed.data(), static_cast<uint32_t>(frame->width),
                  static_cast<uint32_t>(frame->height), generation);
    }
};

VideoDecoder::VideoDecoder(ViewerLogRates& logRates) : impl_(std::make_unique<Impl>(logRates)) {
    RouteLibavLogToLogger();
}

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::SupportsHardwareCodec(uint8_t /*codec*/) {
    return false;
}

void VideoDecoder::SetFrameSink(FrameSink sink) {
    std::lock_guard lock(impl_->sinkMutex);
    impl_->frameSink = std::move(sink);
}

bool VideoDecoder::Configure(uint8_t codec, const uint8_t* parameterSets, size_t length,
                             uint16_t width, uint16_t height, uint32_t epoch) {
    if (codec != kCodecH264 && codec != kCodecHevc) {
        Log()->warn("[VIDEO] Host offers unsupported codec {}.", codec);
        return false;
    }
    if (avcodec_find_decoder(codec == kCodecHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264) ==
        nullptr) {
        Log()->warn("[VIDEO] This device has no {} decoder.", CodecName(codec));
        return false;
    }
    Impl& d = *impl_;
    std::lock_guard lock(d.stateMutex);
    const bool reset =
        codec != d.codec || ((width != d.width || height != d.height) && d.width != 0);
    if (reset) {
        d.sessionAsked = false;
        d.decodeThread->Submit([&d] { d.TearDown(); }, kRoomWait);
        d.sps.clear();
        d.pps.clear();
        d.vps.clear();
    }
    d.epoch = epoch;
    d.codec = codec;
    d.width = width;
    d.height = height;
    for (const Nal& unit : SplitAnnexB(parameterSets, length, SyntaxOf(codec))) {
        if (std::vector<uint8_t>* slot = d.SlotFor(unit.type)) {
            slot->assign(unit.data, unit.data + unit.length);
        }
    }
    if (!d.HasParameterSets()) {
        Log()->info(
            "[VIDEO] {} config for {}x{} (epoch {}) is waiting for complete parameter "
            "sets in a keyframe.",
            reset ? "Reconfigured" : "Received", width, height, epoch);
    } else {
        d.AskForSession(fmt::format("[VIDEO] {} decoder ready ({}x{}, epoch {}).", CodecName(codec),
                                    width, height, epoch));
    }
    return true;
}

bool VideoDecoder::Decode(const uint8_t* accessUnit, size_t length, bool keyframe,
                          uint64_t generation) {
    if (accessUnit == nullptr || length < 4) {
        return false;
    }
    Impl& d = *impl_;
    std::unique_lock lock(d.stateMutex);
    const uint8_t codec = d.codec;
    const NalSyntax syntax = SyntaxOf(codec);
    const std::vector<Nal> units = SplitAnnexB(accessUnit, length, syntax);
    if (units.empty()) {
        return false;
    }
    bool changed = false;
    for (const Nal& unit : units) {
        std::vector<uint8_t>* slot = d.SlotFor(unit.type);
        if (slot != nullptr &&
            (slot->size() != unit.length || !std::equal(slot->begin(), slot->end(), unit.data))) {
            slot->assign(unit.data, unit.data + unit.length);
            changed = true;
        }
    }
    if ((changed || !d.sessionAsked) && d.HasParameterSets() &&
        !d.AskForSession(fmt::format("[VIDEO] {} decoder {} ({}x{}, parameter sets from stream).",
                                     CodecName(codec), d.sessionAsked ? "reconfigured" : "ready",
                                     d.width, d.height))) {
        return false;
    }
    if (!d.sessionAsked) {
        return false;
    }
    std::vector<uint8_t> sample;
    bool containsKeyframe = keyframe;
    for (const Nal& unit : units) {
        if (!IsParameterSetType(unit.type, syntax)) {
            AppendWithStartCode(sample, unit);
            containsKeyframe = containsKeyframe || IsKeyframeUnit(unit.type, syntax);
        }
    }
    if (sample.empty()) {
        return true;
    }
    lock.unlock();
    // The unit is decoded on the decode thread; a failure there is reported by the next
    // submission.
    const bool failedBefore = d.failedSinceSubmit.exchange(false);
    const bool submitted = d.decodeThread->Submit(
        [&d, codec, sample = std::move(sample), generation, containsKeyframe] {
            d.DecodeSample(codec, sample, generation, containsKeyframe);
        },
        kRoomWait);
    return submitted && !failedBefore;
}

bool VideoDecoder::WaitUntilDecoded(std::chrono::milliseconds maxWait) {
    return impl_->decodeThread->WaitUntilDone(maxWait);
}

uint64_t VideoDecoder::FramesDecoded() const {
    return impl_->framesDecoded.load();
}

uint64_t VideoDecoder::DecodeErrors() const {
    return impl_->decodeErrors.load();
}

}  // namespace velmor
