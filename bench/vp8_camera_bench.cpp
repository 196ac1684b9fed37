// The camera path's VP8 encoder and decoder (with their colour conversions) beside
// direct libvpx calls with the same settings on pictures already in I420, at the
// camera's 640x480 and at 1280x720. Counters: KB per frame and, on the encoder, the
// PSNR of the decoded pictures against the source. The converter is timed beside
// libyuv's (whose rounding differs; only time is compared).

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <deque>
#include <vector>

#include "media/j420_converter.h"
#include "media/vp8_decoder.h"
#include "media/vp8_encoder.h"
#include "tests/media/synthetic_pictures.h"

namespace {

// The number of distinct pictures per clip; the timed loops cycle through them, and the decoders
// restart every 16 frames.
constexpr int kPictures = 16;

// The camera broadcaster's settings.
velmor::codec::Vp8EncoderConfig CameraConfig(int width, int height) {
    // BM_DirectLibvpxEncode uses the same values: 1000 kbps, cpu-used 4 and 2 threads.
    velmor::codec::Vp8EncoderConfig config;
    config.width = width;
    config.height = height;
    config.bitrateKbps = 1000;
    config.cpuUsed = 4;
    config.threads = 2;
    return config;
}

// One picture size's source pictures, its encoded frames, and the quality figures measured while
// building it.
struct Clip {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<uint8_t>> frames;  // encoded once, for the decoders
    // psnr and bytesPerFrame are means over the kPictures frames, accumulated by dividing each
    // sample as it is added.
    double psnr = 0;
    double bytesPerFrame = 0;
};

// Returns the clip for a size, building it on the first request; the lookup is a linear search
// over the sizes built so far.
const Clip& ClipOf(int width, int height) {
    static std::deque<Clip> clips;  // references stay valid as clips are added
    for (const auto& clip : clips) {
        if (clip.width == width && clip.height == height) {
            return clip;
        }
    }
    Clip clip{width, height, {}, {}, 0, 0};
    // A fresh encoder and a fresh decoder handle the pictures in order, so the frames form one
    // stream that starts at frame 0.
    velmor::codec::Vp8VideoEncoder encoder;
    velmor::codec::Vp8VideoDecoder decoder;
    (void)encoder.Initialize(CameraConfig(width, height));
    (void)decoder.Initialize(width, height, 2);
    // The decoded RGBA picture uses 4 bytes per pixel and a stride of width * 4.
    std::vector<uint8_t> decoded(size_t(width) * height * 4);
    for (int i = 0; i < kPictures; ++i) {
        clip.pictures.push_back(velmor::test::GradientPicture(width, height, i));
        auto frame = encoder.EncodeRgba(clip.pictures.back().data(), width * 4, false);
        clip.frames.emplace_back(frame->bytes.begin(), frame->bytes.end());
        // Adding size / 16 for each of the 16 frames yields their mean size, for example 4096 when
        // every frame is 4096 bytes.
        clip.bytesPerFrame += double(frame->bytes.size()) / kPictures;
        (void)decoder.DecodeToRgba(clip.frames.back().data(), clip.frames.back().size(),
                                   decoded.data(), width * 4, width, height);
        // The PSNR of each decoded picture against its source is averaged the same way.
        clip.psnr += velmor::test::PsnrBgr(clip.pictures.back(), decoded) / kPictures;
    }
    clips.push_back(std::move(clip));
    // The returned reference points into the deque, not at the local clip, which has been moved
    // from.
    return clips.back();
}

// The encoder keeps its state across iterations while i++ % kPictures cycles through pictures 0 to
// 15.
void BM_Vp8EncodeRgba(benchmark::State& state) {
    const Clip& clip = ClipOf(int(state.range(0)), int(state.range(1)));
    velmor::codec::Vp8VideoEncoder encoder;
    (void)encoder.Initialize(CameraConfig(clip.width, clip.height));
    double bytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        auto frame =
            encoder.EncodeRgba(clip.pictures[i++ % kPictures].data(), clip.width * 4, false);
        bytes += double(frame->bytes.size());
    }
    // KB/frame is the mean over this run's timed iterations; PSNR comes from the clip's build
    // pass, not from this encoder's output.
    state.counters["KB/frame"] = bytes / 1024 / double(state.iterations());
    state.counters["PSNR"] = clip.psnr;
}

void BM_Vp8DecodeToRgba(benchmark::State& state) {
    const Clip& clip = ClipOf(int(state.range(0)), int(state.range(1)));
    // The RGBA output is reused by every decode.
    std::vector<uint8_t> out(size_t(clip.width) * clip.height * 4);
    velmor::codec::Vp8VideoDecoder decoder;
    size_t i = 0;
    for (auto _ : state) {
        // Each pass over the clip starts from its keyframe.
        if (i % kPictures == 0) {
            (void)decoder.Initialize(clip.width, clip.height, 2);
        }
        // The i % kPictures == 0 restart above keeps each frame decoded right after its
        // predecessor in the stream.
        const auto& frame = clip.frames[i++ % kPictures];
        (void)decoder.DecodeToRgba(frame.data(), frame.size(), out.data(), clip.width * 4,
                                   clip.width, clip.height);
    }
    // This decoder reads the clip's own frames, so KB/frame is the clip's mean frame size.
    state.counters["KB/frame"] = clip.bytesPerFrame / 1024;
}

// Plain libvpx with the same configuration and controls, fed I420 planes.
void BM_DirectLibvpxEncode(benchmark::State& state) {
    const Clip& clip = ClipOf(int(state.range(0)), int(state.range(1)));
    vpx_codec_enc_cfg_t cfg;
    // libvpx's defaults are loaded first, and the fields below override them.
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = clip.width;
    cfg.g_h = clip.height;
    // With a timebase of 1/60 s, each encode call's duration of 1 stands for one 60 fps frame.
    cfg.g_timebase = {1, 60};
    cfg.rc_target_bitrate = 1000;
    cfg.g_pass = VPX_RC_ONE_PASS;
    // With no lag frames, each encode call can return its frame right away, so the packet loop
    // counts each frame in the iteration that encoded it.
    cfg.g_lag_in_frames = 0;
    // Constant bitrate at 1000 kbps, the same rate as CameraConfig.
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 36;
    cfg.rc_undershoot_pct = 95;
    cfg.rc_overshoot_pct = 15;
    cfg.kf_max_dist = 300;
    cfg.g_threads = 2;
    vpx_codec_ctx_t codec;
    vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0);
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, 4);
    vpx_codec_control(&codec, VP8E_SET_TOKEN_PARTITIONS, 3);
    vpx_codec_control(&codec, VP8E_SET_STATIC_THRESHOLD, 0);
    vpx_codec_control(&codec, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&codec, VP8E_SET_SHARPNESS, 7);
    vpx_codec_control(&codec, VP8E_SET_ARNR_MAXFRAMES, 0);
    // The pictures are converted to I420 before the timed loop, so only the encoding is timed.
    std::vector<vpx_image_t*> images;
    for (const auto& picture : clip.pictures) {
        // An alignment of 1 gives planes with tightly packed strides.
        vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, clip.width, clip.height, 1);
        // The picture is written through the strides vpx_img_alloc chose.
        velmor::codec::BgraToJ420(picture.data(), clip.width * 4, image->planes[0],
                                  image->stride[0], image->planes[1], image->stride[1],
                                  image->planes[2], image->stride[2], clip.width, clip.height);
        images.push_back(image);
    }
    double bytes = 0;
    int64_t pts = 0;
    for (auto _ : state) {
        // pts % kPictures cycles through the 16 images with the realtime deadline.
        vpx_codec_encode(&codec, images[pts % kPictures], pts, 1, 0, VPX_DL_REALTIME);
        ++pts;
        vpx_codec_iter_t iterator = nullptr;
        // Every packet is drained, and only frame packets add to the byte count.
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iterator)) {
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                bytes += double(packet->data.frame.sz);
            }
        }
    }
    state.counters["KB/frame"] = bytes / 1024 / double(state.iterations());
    // The images are freed and the codec destroyed only after the timed loop.
    for (auto* image : images) {
        vpx_img_free(image);
    }
    vpx_codec_destroy(&codec);
}

// Plain libvpx decoding, the picture left in I420.
void BM_DirectLibvpxDecode(benchmark::State& state) {
    const Clip& clip = ClipOf(int(state.range(0)), int(state.range(1)));
    vpx_codec_ctx_t codec;
    // The decoder configuration is 2 threads at the clip's width and height.
    vpx_codec_dec_cfg_t cfg{2, unsigned(clip.width), unsigned(clip.height)};
    size_t i = 0;
    for (auto _ : state) {
        // Every 16 frames the decoder is destroyed and created again so decoding restarts at frame
        // 0; on the first pass there is no decoder to destroy yet.
        if (i % kPictures == 0) {
            if (i > 0) {
                vpx_codec_destroy(&codec);
            }
            vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &cfg, 0);
        }
        const auto& frame = clip.frames[i++ % kPictures];
        vpx_codec_decode(&codec, frame.data(), unsigned(frame.size()), nullptr, 0);
        vpx_codec_iter_t iterator = nullptr;
        // The decoded picture stays in I420 and is only retrieved, with no colour conversion.
        benchmark::DoNotOptimize(vpx_codec_get_frame(&codec, &iterator));
    }
    // The codec exists only if the loop ran at least once.
    if (i > 0) {
        vpx_codec_destroy(&codec);
    }
}

// Every iteration converts the clip's first picture.
void BM_BgraToJ420(benchmark::State& state) {
    const Clip& clip = ClipOf(int(state.range(0)), int(state.range(1)));
    const int w = clip.width, h = clip.height, cw = (w + 1) / 2;
    // A w x h luma plane is followed by two chroma planes of cw by (h + 1) / 2. For 640x480 that
    // is 307200 + 2 x 76800 = 460800 bytes, exactly w * h * 3 / 2; the spare 2 * cw bytes cover
    // rounding on odd sizes.
    std::vector<uint8_t> planes(size_t(w) * h * 3 / 2 + 2 * cw);
    for (auto _ : state) {
        velmor::codec::BgraToJ420(clip.pictures[0].data(), w * 4, planes.data(), w,
                                  planes.data() + w * h, cw,
                                  planes.data() + w * h + cw * ((h + 1) / 2), cw, w, h);
        benchmark::DoNotOptimize(planes.data());
    }
}

// The same picture and plane layout go through libyuv; only the time is compared.
void BM_LibyuvArgbToI420(benchmark::State& state) {
    const Clip& clip = ClipOf(int(state.range(0)), int(state.range(1)));
    const int w = clip.width, h = clip.height, cw = (w + 1) / 2;
    std::vector<uint8_t> planes(size_t(w) * h * 3 / 2 + 2 * cw);
    for (auto _ : state) {
        libyuv::ARGBToI420(clip.pictures[0].data(), w * 4, planes.data(), w, planes.data() + w * h,
                           cw, planes.data() + w * h + cw * ((h + 1) / 2), cw, w, h);
        benchmark::DoNotOptimize(planes.data());
    }
}

// Registers a benchmark at 640x480 and at 1280x720. Wall-clock time is used because the codecs run
// 2 threads.
#define VELMOR_CAMERA_SIZES(bench)      \
    BENCHMARK(bench)                    \
        ->Args({640, 480})              \
        ->Args({1280, 720})             \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()

VELMOR_CAMERA_SIZES(BM_Vp8EncodeRgba);
VELMOR_CAMERA_SIZES(BM_DirectLibvpxEncode);
VELMOR_CAMERA_SIZES(BM_Vp8DecodeToRgba);
VELMOR_CAMERA_SIZES(BM_DirectLibvpxDecode);
VELMOR_CAMERA_SIZES(BM_BgraToJ420);
VELMOR_CAMERA_SIZES(BM_LibyuvArgbToI420);

}  // namespace
