// Our integer converters beside libyuv's SIMD ones on the same 1920x1080 buffers. The
// results differ (libyuv averages chroma and rounds differently); only time is compared.

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include <random>
#include <vector>

#include "codec/pixel_converters.h"

namespace {

// SharedBuffers builds one random BGRA frame and its YUV 4:2:0 conversion once. All four
// benchmarks then reuse and overwrite those same buffers in place, and each reports pixels
// processed.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 4;

struct Buffers {
    std::vector<uint8_t> bgra;
    std::vector<uint8_t> yuv;
    // Planar layout: the Y plane of 2,073,600 bytes comes first, then U of 518,400 at that offset,
    // then V at 2,592,000.
    uint8_t* u() { return yuv.data() + kWidth * kHeight; }
    uint8_t* v() { return u() + kWidth * kHeight / 4; }
};

Buffers& SharedBuffers() {
    // A function-local static, so it is built once on first use.
    static Buffers buffers = [] {
        Buffers b{std::vector<uint8_t>(size_t(kStride) * kHeight),
                  std::vector<uint8_t>(velmor::Yuv420BufferSize(kWidth, kHeight))};
        // A fixed seed gives the same input bytes on every run.
        std::mt19937 generator(1);
        for (auto& byte : b.bgra) {
            byte = uint8_t(generator());
        }
        // Fills yuv with valid planes, so the YUV-to-RGB benchmarks start from real converter
        // output.
        velmor::RgbToYuv420(b.bgra.data(), kWidth, kHeight, kStride, b.yuv.data());
        return b;
    }();
    return buffers;
}

void SetPixelsProcessed(benchmark::State& state) {
    // 2,073,600 pixels per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void BM_VelmorRgbToYuv420(benchmark::State& state) {
    Buffers& b = SharedBuffers();
    for (auto _ : state) {
        velmor::RgbToYuv420(b.bgra.data(), kWidth, kHeight, kStride, b.yuv.data());
        benchmark::DoNotOptimize(b.yuv.data());
    }
    SetPixelsProcessed(state);
}

void BM_LibyuvARGBToI420(benchmark::State& state) {
    Buffers& b = SharedBuffers();
    for (auto _ : state) {
        // The chroma strides of kWidth / 2 match the plane layout that u() and v() assume.
        libyuv::ARGBToI420(b.bgra.data(), kStride, b.yuv.data(), kWidth, b.u(), kWidth / 2, b.v(),
                           kWidth / 2, kWidth, kHeight);
        benchmark::DoNotOptimize(b.yuv.data());
    }
    SetPixelsProcessed(state);
}

void BM_VelmorYuv420ToRgb(benchmark::State& state) {
    Buffers& b = SharedBuffers();
    for (auto _ : state) {
        // Writes into bgra, replacing the random input that later RGB-to-YUV runs convert.
        velmor::Yuv420ToRgb(b.yuv.data(), kWidth, kHeight, b.bgra.data(), kStride);
        benchmark::DoNotOptimize(b.bgra.data());
    }
    SetPixelsProcessed(state);
}

void BM_LibyuvI420ToARGB(benchmark::State& state) {
    Buffers& b = SharedBuffers();
    for (auto _ : state) {
        libyuv::I420ToARGB(b.yuv.data(), kWidth, b.u(), kWidth / 2, b.v(), kWidth / 2,
                           b.bgra.data(), kStride, kWidth, kHeight);
        benchmark::DoNotOptimize(b.bgra.data());
    }
    SetPixelsProcessed(state);
}

BENCHMARK(BM_VelmorRgbToYuv420)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvARGBToI420)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VelmorYuv420ToRgb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvI420ToARGB)->Unit(benchmark::kMicrosecond);

}  // namespace
