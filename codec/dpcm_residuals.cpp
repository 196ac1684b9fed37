#include "codec/dpcm_residuals.h"

#include <immintrin.h>

#include <algorithm>
#include <array>

#include "codec/cpu_features.h"

namespace velmor::codec {

namespace {

constexpr int kResidualPlanes = 3;  // blue, green, red
constexpr int kMaxSide = 64;
constexpr int kRowsPerVector = 8;
// Shifts the vector pass takes: those the tile ladder asks for (0 to 5) with room to
// spare; q << shift stays well within 32-bit lanes.
constexpr int kVectorShifts = 8;

// The residual byte for `value` against `prediction`, and the value the decoder will
// reconstruct from it.
struct Coded {
    uint8_t residual;
    uint8_t reconstructed;
};

Coded CodeSample(int value, int prediction, int shift) {
    if (shift == 0) {
        return {static_cast<uint8_t>(value - prediction), static_cast<uint8_t>(value)};
    }
    const int difference = value - prediction;
    const int half = 1 << (shift - 1);
    // The arithmetic shift rounds toward minus infinity, so an exact negative multiple
    // of the step moves one step further; the decoder only ever sees q, so this is kept.
    const int q = std::clamp((difference + (difference < 0 ? -half : half)) >> shift, -128, 127);
    const int64_t reconstructed = prediction + int64_t{q} * (int64_t{1} << shift);
    return {static_cast<uint8_t>(static_cast<int8_t>(q)),
            static_cast<uint8_t>(std::clamp<int64_t>(reconstructed, 0, 255))};
}

#define VELMOR_AVX2 __attribute__((target("avx2")))

// One channel of eight rows, one column further: the residuals (low bytes of the lanes)
// and the new predictions.
VELMOR_AVX2 __m256i CodeColumn(__m256i value, __m256i& prediction, int shift, __m128i count) {
    const __m256i difference = _mm256_sub_epi32(value, prediction);
    if (shift == 0) {
        prediction = value;
        return difference;
    }
    const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
    const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), difference);
    const __m256i rounding =
        _mm256_blendv_epi8(half, _mm256_sub_epi32(_mm256_setzero_si256(), half), negative);
    __m256i q = _mm256_sra_epi32(_mm256_add_epi32(difference, rounding), count);
    q = _mm256_min_epi32(_mm256_max_epi32(q, _mm256_set1_epi32(-128)), _mm256_set1_epi32(127));
    const __m256i reconstructed = _mm256_add_epi32(prediction, _mm256_sll_epi32(q, count));
    prediction = _mm256_min_epi32(_mm256_max_epi32(reconstructed, _mm256_setzero_si256()),
                                  _mm256_set1_epi32(255));
    return q;
}

}  // namespace

void DpcmResidualsScalar(const uint8_t* src, int width, int height, int stride, uint8_t shift,
                         uint8_t* residuals) {
    const int s = DpcmEffectiveShift(shift);
    const size_t plane = static_cast<size_t>(width * height - 1);
    std::array<uint8_t, kMaxSide * kMaxSide * 4> reconstruction;
    std::copy_n(src, 3, reconstruction.begin());
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * stride;
        for (int x = (y == 0 ? 1 : 0); x < width; ++x, ++i) {
            const int here = (y * width + x) * 4;
            const int predictor = x >= 1 ? here - 4 : here - width * 4;
            for (int c = 0; c < kResidualPlanes; ++c) {
                const Coded coded = CodeSample(row[4 * x + c], reconstruction[predictor + c], s);
                residuals[c * plane + i] = coded.residual;
                reconstruction[here + c] = coded.reconstructed;
            }
        }
    }
}

// Rows depend on each other only through the first column, so that column is coded
// first, a sample at a time, and then the rows go along together, eight to a vector,
// each pixel of a column fetched from its row.
VELMOR_AVX2 void DpcmResidualsAvx2(const uint8_t* src, int width, int height, int stride,
                                   uint8_t shift, uint8_t* residuals) {
    const int s = DpcmEffectiveShift(shift);
    const int plane = width * height - 1;
    const __m128i count = _mm_cvtsi32_si128(s);
    // The first column's reconstruction, row by row, per channel.
    alignas(32) std::array<std::array<int32_t, kMaxSide>, kResidualPlanes> firstColumn;
    for (int c = 0; c < kResidualPlanes; ++c) {
        firstColumn[c][0] = src[c];
        for (int y = 1; y < height; ++y) {
            const Coded coded =
                CodeSample(src[ptrdiff_t(y) * stride + c], firstColumn[c][y - 1], s);
            residuals[c * plane + y * width - 1] = coded.residual;
            firstColumn[c][y] = coded.reconstructed;
        }
    }
    const __m256i rows =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    alignas(32) std::array<int32_t, 8> lanes;
    for (int group = 0; group < height; group += kRowsPerVector) {
        __m256i prediction[kResidualPlanes];
        for (int c = 0; c < kResidualPlanes; ++c) {
            prediction[c] =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(firstColumn[c].data() + group));
        }
        const auto* base = reinterpret_cast<const int*>(src + ptrdiff_t(group) * stride);
        for (int x = 1; x < width; ++x) {
            const __m256i pixels = _mm256_i32gather_epi32(base + x, rows, 1);
            for (int c = 0; c < kResidualPlanes; ++c) {
                const __m256i value = _mm256_and_si256(_mm256_srli_epi32(pixels, 8 * c), lowByte);
                const __m256i q = CodeColumn(value, prediction[c], s, count);
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.data()), q);
                uint8_t* out = residuals + c * plane + group * width + x - 1;
                for (int k = 0; k < kRowsPerVector; ++k) {
                    out[k * width] = static_cast<uint8_t>(lanes[k]);
                }
            }
        }
    }
}

void DpcmResiduals(const uint8_t* src, int width, int height, int stride, uint8_t shift,
                   uint8_t* residuals) {
    if (width >= 2 && width <= kMaxSide && height % kRowsPerVector == 0 &&
        DpcmEffectiveShift(shift) < kVectorShifts && HasAvx2Support()) {
        DpcmResidualsAvx2(src, width, height, stride, shift, residuals);
    } else {
        DpcmResidualsScalar(src, width, height, stride, shift, residuals);
    }
}

}  // namespace velmor::codec
