// The host's tile pipeline per captured 1920x1080 picture (change detection, tile codecs,
// frame assembly and compression): with 5 percent of the tiles changed beside a plain
// memcmp of the whole frame, and with every tile changed beside LZ4 of the whole frame;
// then the bytes each scripted workload costs per frame.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/capture_bench_session.h"
#include "tests/capture/scripted_workloads.h"

namespace {

using velmor::FrameHeader;
using velmor::bench::kFrameBytes;
using velmor::bench::kHeight;
using velmor::bench::kWidth;
using velmor::test::ScriptedDesktop;

constexpr int64_t kFrameIntervalMs = 33;

class PipelineBench : public velmor::bench::CaptureBenchSession {
  public:
    // Encodes what is ready; the bytes a viewer receives, 0 when nothing was sent.
    size_t Encode() {
        header_ = FrameHeader{};
        if (!Session().EncodeLatestReadyFrame(header_, payload_)) {
            return 0;
        }
        return velmor::kFrameHeaderSize + payload_.size();
    }
    size_t ShowAndEncode(const ScriptedDesktop& desktop) {
        Show(desktop.Frame(), false);
        return Encode();
    }
    // The keyframe, then frames 50 ms apart until every tile is exact; the bytes sent.
    size_t Settle(const ScriptedDesktop& desktop) {
        size_t bytes = 0;
        for (int frame = 0; frame < 400; ++frame) {
            Clock().AdvanceMs(50);
            const size_t sent = ShowAndEncode(desktop);
            bytes += sent;
            if (sent == 0 && Session().Refine().Pending() == 0) {
                break;
            }
        }
        return bytes;
    }

  private:
    FrameHeader header_;
    std::vector<uint8_t> payload_;
};

// The tiles PicturesDiffering changes, as a screen source reports them.
velmor::platform::PixelRegion TilesChanged(uint32_t changedTiles) {
    velmor::platform::PixelRegion region;
    const uint32_t tiles = 60 * 34;
    for (uint32_t n = 0; n < changedTiles; ++n) {
        const uint32_t tile = n * tiles / changedTiles;
        const int x = int(tile % 60) * 32;
        const int y = int(tile / 60) * 32;
        region.Add({x, y, std::min(x + 32, kWidth), std::min(y + 32, kHeight)});
    }
    return region;
}

// Two desktops that differ in `changedTiles` tiles spread evenly over the screen.
std::pair<ScriptedDesktop, ScriptedDesktop> PicturesDiffering(uint32_t changedTiles) {
    ScriptedDesktop base(kWidth, kHeight, 0xFF2D5F8Bu);
    velmor::test::PaintDesktop(base);
    ScriptedDesktop other = base;
    const uint32_t tiles = 60 * 34;
    for (uint32_t n = 0; n < changedTiles; ++n) {
        const uint32_t tile = n * tiles / changedTiles;
        const int x = int(tile % 60) * 32;
        const int y = int(tile / 60) * 32;
        other.Paint(x, y, 32, 32,
                    [n](int px, int py) { return velmor::test::TextPixel(px, py, n); });
    }
    return {base, other};
}

// Without `changed` the pictures come as re-deposits do, with no report of what changed.
// `lanes` 0 leaves the tile coding lanes to the machine.
void RunPipeline(benchmark::State& state, const ScriptedDesktop& a, const ScriptedDesktop& b,
                 const velmor::platform::PixelRegion* changed = nullptr, unsigned lanes = 0) {
    PipelineBench bench;
    if (lanes != 0) {
        bench.Session().SetTileCodingLanes(lanes);
    }
    bench.ShowAndEncode(a);
    bench.Settle(a);
    const std::vector<velmor::platform::ScreenFrame> frames{
        changed != nullptr ? a.Frame(*changed) : a.Frame(),
        changed != nullptr ? b.Frame(*changed) : b.Frame()};
    size_t next = 1;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Clock().AdvanceMs(kFrameIntervalMs);
        bench.Show(frames[next], changed != nullptr);
        next ^= 1;
        state.ResumeTiming();
        bytes += bench.Encode();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
    state.counters["wire_bytes_per_frame"] =
        benchmark::Counter(double(bytes) / double(state.iterations()));
}

// A frame of 64 or more changed tiles is read on the coding lanes too: the CPU column is
// the whole process's, every lane's.
void BM_TilePipelineFivePercentChanged(benchmark::State& state) {
    const auto [a, b] = PicturesDiffering(102);
    RunPipeline(state, a, b);
}
BENCHMARK(BM_TilePipelineFivePercentChanged)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The same pictures as the X server hands them over, with its report of what changed;
// `lanes` as RunPipeline's.
void RunFivePercentReported(benchmark::State& state, unsigned lanes) {
    const auto [a, b] = PicturesDiffering(102);
    const velmor::platform::PixelRegion changed = TilesChanged(102);
    RunPipeline(state, a, b, &changed, lanes);
}

void BM_TilePipelineFivePercentChangedReported(benchmark::State& state) {
    RunFivePercentReported(state, 0);
}
BENCHMARK(BM_TilePipelineFivePercentChangedReported)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The same frames with every tile coded on the encode thread alone.
void BM_TilePipelineFivePercentChangedReportedOneLane(benchmark::State& state) {
    RunFivePercentReported(state, 1);
}
BENCHMARK(BM_TilePipelineFivePercentChangedReportedOneLane)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The peer: one plain comparison of each captured frame with an equal reference, so
// that every byte is compared; the frame is copied in untimed first, as the intake
// copies it into a slot before the pipeline reads it.
void BM_MemcmpWholeFrame(benchmark::State& state) {
    const auto pictures = PicturesDiffering(102);
    const std::vector<uint8_t>& picture = pictures.first.Pixels();
    std::vector<uint8_t> slot(kFrameBytes);
    const std::vector<uint8_t> reference = picture;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(slot.data(), picture.data(), kFrameBytes);
        state.ResumeTiming();
        benchmark::DoNotOptimize(std::memcmp(slot.data(), reference.data(), kFrameBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcmpWholeFrame)->Unit(benchmark::kMicrosecond);

ScriptedDesktop Photo(uint32_t seed) {
    ScriptedDesktop desktop(kWidth, kHeight, 0);
    desktop.Paint(0, 0, kWidth, kHeight,
                  [seed](int x, int y) { return velmor::test::PhotoPixel(x, y, seed); });
    return desktop;
}

// Wall time is the frame's latency; the CPU column is the whole process's, every lane's.
void BM_TilePipelineEveryTileChanged(benchmark::State& state) {
    RunPipeline(state, Photo(1), Photo(2));
}
BENCHMARK(BM_TilePipelineEveryTileChanged)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The same frames with every tile coded on the encode thread alone.
void BM_TilePipelineEveryTileChangedOneLane(benchmark::State& state) {
    RunPipeline(state, Photo(1), Photo(2), nullptr, 1);
}
BENCHMARK(BM_TilePipelineEveryTileChangedOneLane)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The peer: LZ4 of the whole frame, as a plain sender would ship it.
void BM_Lz4WholeFrame(benchmark::State& state) {
    const ScriptedDesktop photo = Photo(2);
    std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(kFrameBytes))));
    int compressed = 0;
    for (auto _ : state) {
        compressed = LZ4_compress_fast(reinterpret_cast<const char*>(photo.Pixels().data()),
                                       out.data(), int(kFrameBytes), int(out.size()), 1);
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
    state.counters["wire_bytes_per_frame"] = benchmark::Counter(compressed);
}
BENCHMARK(BM_Lz4WholeFrame)->Unit(benchmark::kMicrosecond);

// One run of a scripted workload, 33 ms a step, then the frames until the refine wave
// settled. Reports bytes on the wire (headers included) per frame of the activity.
void BM_ScriptedWorkloadBytes(benchmark::State& state) {
    const velmor::test::ScriptedWorkload workload =
        velmor::test::ScriptedWorkloads()[size_t(state.range(0))];
    state.SetLabel(workload.name);
    size_t activityBytes = 0;
    size_t framesSent = 0;
    size_t settleBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PipelineBench bench;
        ScriptedDesktop desktop(kWidth, kHeight, 0);
        workload.start(desktop);
        bench.ShowAndEncode(desktop);
        bench.Settle(desktop);
        state.ResumeTiming();
        for (int step = 0; step < workload.steps; ++step) {
            workload.step(desktop, step);
            bench.Clock().AdvanceMs(kFrameIntervalMs);
            const size_t sent = bench.ShowAndEncode(desktop);
            activityBytes += sent;
            framesSent += sent != 0 ? 1 : 0;
        }
        settleBytes += bench.Settle(desktop);
    }
    const auto runs = double(state.iterations());
    const auto steps = double(workload.steps);
    state.counters["frames_sent"] = benchmark::Counter(double(framesSent) / runs);
    state.counters["bytes_per_step"] = benchmark::Counter(double(activityBytes) / runs / steps);
    state.counters["settle_bytes"] = benchmark::Counter(double(settleBytes) / runs);
}
BENCHMARK(BM_ScriptedWorkloadBytes)
    ->DenseRange(0, int(velmor::test::ScriptedWorkloads().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
