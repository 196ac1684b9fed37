// The frame intake's cost for pictures as the X11 reader delivers them, each with the
// screen's report of what changed: a keystroke-sized change in 5 percent of the tiles,
// and the capture loop's re-deposit of the last picture while tiles await refinement.
// Video is off: the video plane's cost is capture_pipeline_bench's and
// video_encoder_bench's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/capture_bench_session.h"

namespace {

using velmor::bench::kFrameBytes;
using velmor::bench::kHeight;
using velmor::bench::kWidth;
using velmor::platform::PixelRect;
using velmor::platform::ScreenFrame;
using BenchSession = velmor::bench::CaptureBenchSession;

// Two pictures that differ in a 9x18 glyph of 102 of the 2040 tiles, spread over the
// screen, each reporting those glyphs as what changed since the other.
std::vector<ScreenFrame> GlyphPictures() {
    ScreenFrame base = velmor::platform::MakeSolidFrame(kWidth, kHeight, 0xFF808080);
    auto changed = std::make_shared<velmor::platform::PixelBuffer>(kFrameBytes);
    std::memcpy(changed->Data(), base.Data(), kFrameBytes);
    velmor::platform::PixelRegion glyphs;
    const uint32_t tiles = 60 * 34;
    for (uint32_t n = 0; n < 102; ++n) {
        const uint32_t tile = n * tiles / 102;
        const int32_t x = int32_t(tile % 60) * 32 + 12;
        const int32_t y = int32_t(tile / 60) * 32 + 8;
        glyphs.Add(PixelRect{x, y, x + 9, y + 18});
        const uint32_t ink = 0xFF202428;
        for (int32_t row = y; row < y + 18; row += 2) {
            std::memcpy(changed->Data() + size_t(row) * kWidth * 4 + size_t(x) * 4, &ink, 4);
        }
    }
    ScreenFrame other = base;
    other.pixels = changed;
    base.changed = glyphs;
    other.changed = glyphs;
    return {base, other};
}

void BM_IntakeReportedFivePercent(benchmark::State& state) {
    BenchSession bench;
    bench.Session().VideoPlane().Close();
    const auto pictures = GlyphPictures();
    size_t next = 0;
    for (auto _ : state) {
        bench.Show(pictures[next], true);
        next ^= 1;
        // The encode thread would drain the damage once a frame.
        bench.Session().DrainDirtyRects();
    }
}
BENCHMARK(BM_IntakeReportedFivePercent)->Unit(benchmark::kMicrosecond);

void BM_RedepositForRefinement(benchmark::State& state) {
    BenchSession bench;
    velmor::HostCaptureSession& session = bench.Session();
    session.VideoPlane().Close();
    bench.Show(GlyphPictures()[0], true);
    session.TileKeyframes().NoteTileKeyframeSent();
    {
        const auto frame = session.LockFrame();
        session.Refine().Mark(0, true, bench.Clock().NowNs());
    }
    const int64_t start = bench.Clock().NowNs();
    for (auto _ : state) {
        bench.Clock().AdvanceMs(80);
        session.CaptureLoopTurn(start);
        session.DrainDirtyRects();
    }
}
BENCHMARK(BM_RedepositForRefinement)->Unit(benchmark::kMicrosecond);

}  // namespace
