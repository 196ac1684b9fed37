// Idle cost of a still 1920x1080 screen with one viewer, with the repeat-video cadence
// running beside the same screen with video off; and the frame intake's cost per
// captured picture with 5 percent of the tiles changed, beside the three plain copies
// of a frame that the intake makes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/capture_bench_session.h"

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
    session.TileKeyframes().NoteTileKeyframeSent(bench.Clock().NowNs());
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

}  // namespace
