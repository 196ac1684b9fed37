// Cost of capturing one 1920x1080 frame of the X server (shared-memory read plus our
// own copy that forces alpha to 0xFF) beside a plain memcpy of the same bytes: the whole
// screen read, and a frame after a 200x200 change and after a keystroke's glyph, where
// only the damage is read and copied.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/x11/x11_screen_grabber.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

// One private X server for the whole run, started on first use.
velmor::platform::X11ScreenGrabber* Grabber() {
    static velmor::test::XvfbServer xvfb(kWidth, kHeight);
    static std::unique_ptr<velmor::platform::X11ScreenGrabber> grabber = [] {
        std::unique_ptr<velmor::platform::X11ScreenGrabber> created;
        if (xvfb.Started()) {
            if (auto made = velmor::platform::X11ScreenGrabber::Create()) {
                created = std::move(*made);
            }
        }
        return created;
    }();
    return grabber.get();
}

void BM_CaptureFrameXShm(benchmark::State& state) {
    auto* grabber = Grabber();
    if (grabber == nullptr) {
        state.SkipWithError("Xvfb is not installed or did not start; nothing to capture");
        return;
    }
    velmor::platform::ScreenFrame frame;
    for (auto _ : state) {
        if (grabber->GrabAll(frame) != velmor::platform::CaptureResult::kSuccess) {
            state.SkipWithError(grabber->LastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(frame.Data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_CaptureFrameXShm)->Unit(benchmark::kMicrosecond);

// A frame after `rect` of the screen was painted, the painting untimed.
void CaptureAfterChange(benchmark::State& state, const velmor::platform::PixelRect& rect) {
    auto* grabber = Grabber();
    if (grabber == nullptr) {
        state.SkipWithError("Xvfb is not installed or did not start; nothing to capture");
        return;
    }
    velmor::test::X11TestClient client;
    velmor::platform::ScreenFrame frame;
    uint32_t colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        client.FillRoot(rect, colour += 0x010203);
        state.ResumeTiming();
        if (grabber->Grab(frame) != velmor::platform::CaptureResult::kSuccess) {
            state.SkipWithError(grabber->LastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(frame.Data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void BM_CaptureAfterSmallChange(benchmark::State& state) {
    CaptureAfterChange(state, {860, 440, 1060, 640});
}
BENCHMARK(BM_CaptureAfterSmallChange)->Unit(benchmark::kMicrosecond);

void BM_CaptureAfterKeystroke(benchmark::State& state) {
    CaptureAfterChange(state, {700, 300, 709, 318});
}
BENCHMARK(BM_CaptureAfterKeystroke)->Unit(benchmark::kMicrosecond);

void BM_OpaqueCopyOnly(benchmark::State& state) {
    std::vector<uint8_t> source(kFrameBytes, 0x5A), target(kFrameBytes);
    for (auto _ : state) {
        velmor::platform::CopyPixelsOpaque(source.data(), kWidth * 4, target.data(), kWidth * 4,
                                           kWidth, kHeight);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_OpaqueCopyOnly)->Unit(benchmark::kMicrosecond);

void BM_PlainMemcpy(benchmark::State& state) {
    std::vector<uint8_t> source(kFrameBytes, 0x5A), target(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_PlainMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
