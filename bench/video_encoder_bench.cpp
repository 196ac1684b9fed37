// Encode cost per 1920x1080 picture of VideoEncoder beside libavcodec called directly
// with the same settings and the same colour conversion, for a static screen, scrolling
// text and full motion, H.264 and HEVC, the process on one core. Then the H.264 settings
// the encoder's were chosen from: libx264 presets and slice threads on the process's
// cores, each with its CPU (every thread's), bytes and luma PSNR per picture at the
// encoder's bitrate.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "capture/encoder_picture_converter.h"
#include "capture/video_encoder.h"
#include "capture/video_encoder_settings.h"

namespace velmor {
namespace {

// kFrameTicks is the pts step between pictures at 60 fps, and kMotionFrames is the number of
// prepared pictures the full-motion scene cycles through.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kFps = 60;
constexpr uint32_t kBitrate = 3'000'000;
constexpr int64_t kFrameTicks = kVideoPtsPerSecond / kFps;
constexpr uint32_t kScrollPixelsPerFrame = 4;
constexpr uint32_t kMotionFrames = 8;

enum class Scene { kStatic, kScrollingText, kFullMotion };

// Pins the calling thread to the lowest-numbered CPU it may run on, and threads created afterwards
// inherit that mask. If the current mask cannot be read, the affinity is left unchanged.
void RunOnOneCore() {
    cpu_set_t current;
    if (sched_getaffinity(0, sizeof(current), &current) != 0) {
        return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &current)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            return;
        }
    }
}

// A desktop: window frames, a title bar, lines of "text" made of glyph-sized strokes.
// Tall enough to scroll through for a whole benchmark.
std::vector<uint8_t> MakeDocument(uint32_t height) {
    const uint32_t stride = kWidth * 4;
    std::vector<uint8_t> bgra(size_t{stride} * height);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        // Rows form 18-pixel lines of text, and strokes appear only in rows 4 to 14 of each line,
        // leaving a gap between lines.
        const uint32_t line = y / 18;
        const uint32_t inLine = y % 18;
        for (uint32_t x = 0; x < kWidth; ++x) {
            // On a little-endian machine the memcpy below stores this as the bytes F4 F4 F4 FF,
            // that is B, G, R and then alpha 0xFF.
            uint32_t colour = 0xFFF4F4F4;
            if (x < 240) {
                colour = 0xFF2B2B30;  // side bar
            } else if (inLine >= 4 && inLine < 15 && x > 280 && x < 1800) {
                // Glyph cells are 9 pixels wide, counted from x = 280.
                const uint32_t glyph = (x - 280) / 9;
                // The seed depends only on the line and the glyph, so a glyph keeps one pattern on
                // every row and the document is the same on every run. The starting value 12345 is
                // always overwritten before use.
                seed = (line * 7919u + glyph * 104729u) * 2654435761u;
                // When the top 4 bits are zero, about one glyph in 16, the glyph is left blank and
                // acts as a space between words.
                const bool blankWord = (seed >> 28) == 0;
                const uint32_t column = (x - 280) % 9;
                // Columns 7 and 8 are never drawn, which leaves 2 pixels between glyphs. The bit
                // index uses column plus inLine, so the glyph's shape changes from row to row.
                const bool stroke = column < 7 && ((seed >> (column + inLine)) & 1) != 0;
                colour = !blankWord && stroke ? 0xFF1A1A1A : 0xFFF4F4F4;
            }
            std::memcpy(bgra.data() + size_t{y} * stride + size_t{x} * 4, &colour, 4);
        }
    }
    return bgra;
}

// Every pixel changes every picture: moving colour waves.
std::vector<std::vector<uint8_t>> MakeMotion() {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t f = 0; f < kMotionFrames; ++f) {
        std::vector<uint8_t> bgra(size_t{kWidth} * kHeight * 4);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = bgra.data() + (size_t{y} * kWidth + x) * 4;
                // Each channel mixes x, y and f and wraps with & 0xFF, so every pixel changes
                // between pictures. For example, pixel (0,0) of picture 1 gets the bytes 11, 7, 13
                // and 255.
                p[0] = static_cast<uint8_t>((x * 3 + f * 11 + (y * y) / 97) & 0xFF);
                p[1] = static_cast<uint8_t>((y * 2 + f * 7 + (x * y) / 211) & 0xFF);
                p[2] = static_cast<uint8_t>(((x + y) / 3 + f * 13 + ((x * 7) ^ (y * 5))) & 0xFF);
                p[3] = 255;
            }
        }
        frames.push_back(std::move(bgra));
    }
    return frames;
}

const std::vector<uint8_t>& Document() {
    // 4 × 1080 = 4320 rows, built on the first call.
    static const std::vector<uint8_t> document = MakeDocument(kHeight * 4);
    return document;
}

const std::vector<std::vector<uint8_t>>& Motion() {
    static const std::vector<std::vector<uint8_t>> motion = MakeMotion();
    return motion;
}

// Picture number index of the scene: a view into prepared memory, so making it costs nothing.
BgraPictureView PictureFor(Scene scene, uint64_t index) {
    const uint32_t stride = kWidth * 4;
    switch (scene) {
        case Scene::kStatic:
            return {Document().data(), kWidth, kHeight, stride};
        case Scene::kScrollingText: {
            // range = 1080 × 3 / 4 = 810 pictures. The largest offset is 809 × 4 = 3236 rows, and
            // 3236 + 1080 = 4316 is no more than 4320, so the view always stays inside the
            // document. After 810 pictures the view jumps back to the top.
            const uint64_t range = kHeight * 3 / kScrollPixelsPerFrame;
            const uint64_t offset = (index % range) * kScrollPixelsPerFrame;
            return {Document().data() + offset * stride, kWidth, kHeight, stride};
        }
        case Scene::kFullMotion:
            return {Motion()[index % kMotionFrames].data(), kWidth, kHeight, stride};
    }
    // This is reached only for a value outside the three scenes.
    return {};
}

void BM_Wrapper(benchmark::State& state, Scene scene, uint8_t codec) {
    RunOnOneCore();
    // This builds the scene's prepared memory before the encoder opens and before the timed loop,
    // so building it is never timed.
    PictureFor(scene, 0);
    VideoEncoder encoder;
    if (!encoder.Initialize(kWidth, kHeight, kFps, kBitrate, codec)) {
        state.SkipWithError("encoder did not open");
        return;
    }
    uint64_t index = 0;
    uint64_t bytes = 0;
    std::vector<uint8_t> unit;
    bool keyframe = false;
    int64_t pts = 0;
    uint64_t generation = 0;
    for (auto _ : state) {
        // When EncodeFrame returns true, unit holds output whose size is counted, and PopNextAu
        // then drains any further units, adding each one's size.
        if (encoder.EncodeFrame(PictureFor(scene, index), static_cast<int64_t>(index) * kFrameTicks,
                                false, unit, keyframe, &pts, index + 1, &generation)) {
            bytes += unit.size();
            while (encoder.PopNextAu(unit, keyframe, &pts, &generation)) {
                bytes += unit.size();
            }
        }
        ++index;
    }
    // The average runs over every picture sent, including pictures that produced no output.
    state.counters["bytes/frame"] = double(bytes) / double(index);
}

// The luma PSNR of each encoded picture, from decoding its packet and comparing the
// decoded luma with the luma that was encoded.
class LumaQuality {
  public:
    // If the decoder fails to open, opened_ stays false, Note does nothing and Mean returns 0.
    LumaQuality() {
        const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(h264);
        context_->thread_count = 1;
        opened_ = avcodec_open2(context_, h264, nullptr) == 0;
        decoded_ = av_frame_alloc();
    }
    ~LumaQuality() {
        av_frame_free(&decoded_);
        avcodec_free_context(&context_);
    }
    LumaQuality(const LumaQuality&) = delete;
    LumaQuality& operator=(const LumaQuality&) = delete;

    void Note(const AVPacket& packet, const AVFrame& source) {
        if (!opened_ || avcodec_send_packet(context_, &packet) < 0) {
            return;
        }
        // Every picture the decoder can return after this packet is compared against `source`.
        while (avcodec_receive_frame(context_, decoded_) == 0) {
            double squared = 0;
            for (uint32_t y = 0; y < kHeight; ++y) {
                const uint8_t* a = source.data[0] + ptrdiff_t(y) * source.linesize[0];
                const uint8_t* b = decoded_->data[0] + ptrdiff_t(y) * decoded_->linesize[0];
                for (uint32_t x = 0; x < kWidth; ++x) {
                    const int d = int(a[x]) - int(b[x]);
                    squared += d * d;
                }
            }
            const double pixels = double(kWidth) * kHeight;
            // MSE is squared / pixels, and PSNR is 10·log10(255² / MSE). For example, an MSE of 1
            // gives about 48.13 dB. A picture with no difference gets 99.
            psnrSum_ += squared > 0 ? 10.0 * std::log10(255.0 * 255.0 * pixels / squared) : 99.0;
            ++pictures_;
            av_frame_unref(decoded_);
        }
    }
    double Mean() const { return pictures_ != 0 ? psnrSum_ / double(pictures_) : 0; }

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* decoded_ = nullptr;
    bool opened_ = false;
    double psnrSum_ = 0;
    uint64_t pictures_ = 0;
};

// libavcodec called directly: the scene's pictures converted and encoded one by one.
// With `quality`, each picture's luma PSNR is measured outside the timing.
void EncodeDirectly(benchmark::State& state, Scene scene, const RealTimeEncoderConfig& config,
                    LumaQuality* quality = nullptr) {
    PictureFor(scene, 0);
    // A falsy result means no encoder could be opened with this config.
    auto context = OpenRealTimeEncoder(config);
    if (!context) {
        state.SkipWithError("encoder did not open");
        return;
    }
    AVCodecContext* c = context->get();
    AVFrame* frame = av_frame_alloc();
    // The frame takes the encoder's own pixel format and size, so the conversion fills planes the
    // encoder accepts. An alignment of 0 lets libavutil choose the alignment.
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    uint64_t index = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        // If the encoder still holds a reference to the frame's buffer, this gives the frame a
        // fresh buffer before it is overwritten.
        av_frame_make_writable(frame);
        ConvertBgraToFullRangeI420(PictureFor(scene, index), *frame);
        frame->pts = static_cast<int64_t>(index) * kFrameTicks;
        // Leaves the choice of each picture's type to the encoder.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(c, frame);
        // Every packet available after this send is counted before the next picture is sent.
        while (avcodec_receive_packet(c, packet) == 0) {
            bytes += static_cast<uint64_t>(packet->size);
            if (quality != nullptr) {
                // Decoding and comparing the picture stay outside the measured time.
                state.PauseTiming();
                quality->Note(*packet, *frame);
                state.ResumeTiming();
            }
            av_packet_unref(packet);
        }
        ++index;
    }
    state.counters["bytes/frame"] = double(bytes) / double(index);
    if (quality != nullptr) {
        state.counters["psnr_y"] = quality->Mean();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
}

RealTimeEncoderConfig BenchConfig(uint8_t codec) {
    return {EvenCodedSize(kWidth), EvenCodedSize(kHeight), kFps, kBitrate, codec};
}

void BM_DirectLibavcodec(benchmark::State& state, Scene scene, uint8_t codec) {
    RunOnOneCore();
    EncodeDirectly(state, scene, BenchConfig(codec));
}

// RunOnOneCore is not called here, and MeasureProcessCPUTime at registration makes the CPU time
// include every thread.
void BM_H264Settings(benchmark::State& state, Scene scene, const char* preset, int threads) {
    RealTimeEncoderConfig config = BenchConfig(kVideoCodecH264);
    config.h264Preset = preset;
    config.h264Threads = threads;
    LumaQuality quality;
    EncodeDirectly(state, scene, config, &quality);
}

struct NamedScene {
    Scene scene;
    const char* name;
};
constexpr NamedScene kScenes[] = {{Scene::kStatic, "Static"},
                                  {Scene::kScrollingText, "ScrollingText"},
                                  {Scene::kFullMotion, "FullMotion"}};

void Register() {
    const struct {
        uint8_t codec;
        const char* name;
    } codecs[] = {{kVideoCodecH264, "H264"}, {kVideoCodecHevc, "HEVC"}};
    for (const auto& codec : codecs) {
        for (const auto& scene : kScenes) {
            // Gives names such as "Wrapper/H264/Static/1080p", so each wrapper result sits beside
            // its direct-libavcodec twin: 2 codecs × 3 scenes × 2 = 12 benchmarks.
            const std::string suffix = std::string(codec.name) + "/" + scene.name + "/1080p";
            benchmark::RegisterBenchmark(("Wrapper/" + suffix).c_str(), BM_Wrapper, scene.scene,
                                         codec.codec)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
            benchmark::RegisterBenchmark(("DirectLibavcodec/" + suffix).c_str(),
                                         BM_DirectLibavcodec, scene.scene, codec.codec)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    }
}

void RegisterH264Settings() {
    for (const auto& scene : kScenes) {
        for (const char* preset : {"ultrafast", "superfast", "veryfast"}) {
            for (const int threads : {0, 1, 2, 4}) {
                // 3 scenes × 3 presets × 4 thread counts give 36 benchmarks.
                const std::string name = std::string("H264Settings/") + scene.name + "/" + preset +
                                         "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), BM_H264Settings, scene.scene, preset,
                                             threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MeasureProcessCPUTime()
                    ->MinTime(1.0);
            }
        }
    }
}

// The comma expression runs both registrations during static initialisation, before the benchmarks
// run, and then yields true.
const bool kRegistered = (Register(), RegisterH264Settings(), true);

}  // namespace
}  // namespace velmor
