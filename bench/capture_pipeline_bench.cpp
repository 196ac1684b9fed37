// Idle cost of a still 1920x1080 screen with one viewer, with the repeat-video cadence
// running beside the same screen with video off; the frame intake's cost per captured
// picture with 5 percent of the tiles changed, beside the three plain copies of a frame
// that the intake makes; and a keystroke that changes 5 percent of the tiles of a
// textured screen: the whole capture pipeline's CPU for it, and the video plane's share
// when the video plane is needed, beside its cost for an unchanged picture and for a
// change of the whole screen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/capture_bench_session.h"
#include "protocol/tile_frame_format.h"

namespace {

using velmor::HostCaptureSession;
using velmor::bench::kFrameBytes;
using velmor::bench::kHeight;
using velmor::bench::kWidth;
using velmor::platform::ScreenFrame;
using BenchSession = velmor::bench::CaptureBenchSession;

constexpr int64_t kTurnMs = 25;
constexpr int kTurnsPerSecond = 40;

// One iteration is one second of a still screen: 40 capture loop turns 25 ms apart,
// long after the last change, with the tile keyframe delivered.
void RunStillSecond(benchmark::State& state, bool videoOn) {
    BenchSession bench;
    HostCaptureSession& session = bench.Session();
    const ScreenFrame still = velmor::platform::MakeSolidFrame(kWidth, kHeight, 0xFF3A6EA5);
    bench.Show(still, true);
    session.NoteViewerVideoSent(1, 1);
    velmor::VideoFeedbackHeader decoded;
    decoded.lastDecodedSequence = 1;
    session.OnViewerVideoFeedback(1, decoded);
    if (!videoOn) {
        session.VideoPlane().Close();
    }
    session.TileKeyframes().NoteTileKeyframeSent();
    bench.Clock().AdvanceMs(10'000);
    const int64_t start = bench.Clock().NowNs();
    uint64_t before = session.VideoPlane().FramesEncodedInPeriod();
    for (auto _ : state) {
        for (int turn = 0; turn < kTurnsPerSecond; ++turn) {
            bench.Clock().AdvanceMs(kTurnMs);
            session.CaptureLoopTurn(start);
        }
    }
    state.counters["video_frames_per_second"] = benchmark::Counter(
        static_cast<double>(session.VideoPlane().FramesEncodedInPeriod() - before) /
        state.iterations());
}

void BM_StillScreenSecondVideoRepeat(benchmark::State& state) {
    RunStillSecond(state, true);
}
BENCHMARK(BM_StillScreenSecondVideoRepeat)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StillScreenSecondVideoOff(benchmark::State& state) {
    RunStillSecond(state, false);
}
BENCHMARK(BM_StillScreenSecondVideoOff)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Two pictures that differ in 102 of the 2040 tiles (5 percent), spread over the screen.
std::vector<ScreenFrame> AlternatingPictures() {
    ScreenFrame base = velmor::platform::MakeSolidFrame(kWidth, kHeight, 0xFF808080);
    auto changed = std::make_shared<velmor::platform::PixelBuffer>(kFrameBytes);
    std::memcpy(changed->Data(), base.Data(), kFrameBytes);
    const uint32_t tiles = 60 * 34;
    for (uint32_t n = 0; n < 102; ++n) {
        const uint32_t tile = n * tiles / 102;
        const size_t x = (tile % 60) * 32 + 16;
        const size_t y = (tile / 60) * 32 + 8;
        const uint32_t colour = 0xFF0000FF;
        std::memcpy(changed->Data() + y * kWidth * 4 + x * 4, &colour, 4);
    }
    ScreenFrame other = base;
    other.pixels = changed;
    return {base, other};
}

void BM_IntakeFivePercentChangedTiles(benchmark::State& state) {
    BenchSession bench;
    const auto pictures = AlternatingPictures();
    size_t next = 0;
    for (auto _ : state) {
        bench.Show(pictures[next], false);
        next ^= 1;
        // The encode thread would drain the damage once a frame.
        bench.Session().DrainDirtyRects();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_IntakeFivePercentChangedTiles)->Unit(benchmark::kMicrosecond);

// The peer: the reference, slot and last-picture copies alone.
void BM_ThreeFrameCopies(benchmark::State& state) {
    const auto pictures = AlternatingPictures();
    std::vector<uint8_t> reference(kFrameBytes), slot(kFrameBytes), last(kFrameBytes);
    size_t next = 0;
    for (auto _ : state) {
        const uint8_t* source = pictures[next].Data();
        std::memcpy(reference.data(), source, kFrameBytes);
        std::memcpy(slot.data(), source, kFrameBytes);
        std::memcpy(last.data(), slot.data(), kFrameBytes);
        benchmark::ClobberMemory();
        next ^= 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ThreeFrameCopies)->Unit(benchmark::kMicrosecond);

// A desktop-like picture: every tile carries strokes of a few colours, as text does.
std::shared_ptr<velmor::platform::PixelBuffer> TexturedScreen() {
    auto pixels = std::make_shared<velmor::platform::PixelBuffer>(kFrameBytes);
    uint32_t* out = reinterpret_cast<uint32_t*>(pixels->Data());
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool stroke = ((x / 3 + y / 5) % 7 == 0) || ((x * 7 + y * 3) % 29 == 0);
            out[size_t(y) * kWidth + size_t(x)] = stroke ? 0xFF202020u : 0xFFF0F0F0u;
        }
    }
    return pixels;
}

// Two textured pictures that differ in a glyph-sized patch (12 x 16 pixels) of 102 of
// the 2040 tiles (5 percent), spread over the screen; each reports its patches as what
// changed since the other.
std::vector<ScreenFrame> KeystrokePictures() {
    ScreenFrame base;
    base.width = kWidth;
    base.height = kHeight;
    base.stride = kWidth * 4;
    auto basePixels = TexturedScreen();
    auto typed = std::make_shared<velmor::platform::PixelBuffer>(kFrameBytes);
    std::memcpy(typed->Data(), basePixels->Data(), kFrameBytes);
    const uint32_t tiles = 60 * 34;
    for (uint32_t n = 0; n < 102; ++n) {
        const uint32_t tile = n * tiles / 102;
        const int32_t x0 = static_cast<int32_t>((tile % 60) * 32 + 10);
        const int32_t y0 = static_cast<int32_t>((tile / 60) * 32 + 8);
        for (int32_t y = y0; y < y0 + 16; ++y) {
            for (int32_t x = x0; x < x0 + 12; ++x) {
                const uint32_t ink = ((x + y) % 3 == 0) ? 0xFF101080u : 0xFFF0F0F0u;
                std::memcpy(typed->Data() + size_t(y) * kWidth * 4 + size_t(x) * 4, &ink, 4);
            }
        }
        base.changed.Add({x0, y0, x0 + 12, y0 + 16});
    }
    base.pixels = basePixels;
    ScreenFrame other = base;
    other.pixels = typed;
    return {base, other};
}

// One iteration is one keystroke: the picture is deposited (the intake, and the video
// plane's feed where the session feeds it) and the tile encoder codes it, 100 ms after
// the previous one.
void BM_KeystrokeFivePercentPipeline(benchmark::State& state) {
    BenchSession bench;
    const auto pictures = KeystrokePictures();
    velmor::FrameHeader header;
    std::vector<uint8_t> payload;
    size_t next = 0;
    auto keystroke = [&] {
        bench.Clock().AdvanceMs(100);
        bench.Show(pictures[next], true);
        next ^= 1;
        bench.Session().EncodeLatestReadyFrame(header, payload);
    };
    for (int warm = 0; warm < 4; ++warm) {
        keystroke();
    }
    for (auto _ : state) {
        keystroke();
    }
}
BENCHMARK(BM_KeystrokeFivePercentPipeline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The video plane's share of a keystroke when it is needed: the keystroke's picture fed
// to the encoder after the previous one; beside it, pictures that differ everywhere.
void RunVideoFeed(benchmark::State& state, const std::vector<ScreenFrame>& pictures) {
    BenchSession bench;
    size_t next = 0;
    uint64_t generation = 0;
    auto keystroke = [&] {
        bench.Clock().AdvanceMs(100);
        bench.Session().VideoPlane().EncodeCaptured(pictures[next], 0, ++generation);
        next ^= 1;
    };
    for (int warm = 0; warm < 4; ++warm) {
        keystroke();
    }
    for (auto _ : state) {
        keystroke();
    }
}

void BM_KeystrokeFivePercentVideo(benchmark::State& state) {
    RunVideoFeed(state, KeystrokePictures());
}
BENCHMARK(BM_KeystrokeFivePercentVideo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The floor: the same captured picture again (a repeat), nothing to convert and every
// macroblock unchanged.
void BM_UnchangedPictureVideo(benchmark::State& state) {
    auto pictures = KeystrokePictures();
    pictures[1] = pictures[0];
    RunVideoFeed(state, pictures);
}
BENCHMARK(BM_UnchangedPictureVideo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_WholeScreenChangeVideo(benchmark::State& state) {
    std::vector<ScreenFrame> pictures = KeystrokePictures();
    // The second picture is the first one moved a pixel right: the macroblocks differ.
    auto shifted = std::make_shared<velmor::platform::PixelBuffer>(kFrameBytes);
    std::memcpy(shifted->Data() + 4, pictures[0].Data(), kFrameBytes - 4);
    std::memcpy(shifted->Data(), pictures[0].Data(), 4);
    pictures[1].pixels = shifted;
    pictures[1].changed =
        velmor::platform::PixelRegion(velmor::platform::PixelRect::FromSize(kWidth, kHeight));
    RunVideoFeed(state, pictures);
}
BENCHMARK(BM_WholeScreenChangeVideo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
