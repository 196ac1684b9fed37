#include "codec/pixel_converters.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "codec/cpu_features.h"

namespace velmor {

// Pixels are written as little-endian 16-bit halves (blue and green, red and alpha).
static_assert(std::endian::native == std::endian::little);

namespace {

// Loops below keep one pixel's work free of branches and of cross-iteration state so the
// compiler can vectorise them; their results must stay identical to the plain formulas.
// The row loops are also built for AVX2 and picked at load time where the CPU has it.
#define VELMOR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

struct Colours {
    uint16_t blue, green, red;
};

// A pixel read as two 16-bit halves (blue and green, red and alpha), which the compiler
// splits more cheaply than four separate bytes.
inline Colours LoadColours(const uint8_t* pixel) {
    uint16_t blueGreen, redAlpha;
    std::memcpy(&blueGreen, pixel, 2);
    std::memcpy(&redAlpha, pixel + 2, 2);
    return {static_cast<uint16_t>(blueGreen & 0xFF), static_cast<uint16_t>(blueGreen >> 8),
            static_cast<uint16_t>(redAlpha & 0xFF)};
}

// The sums below are taken modulo 2^16: their true values fit 16 bits (luma at most
// 56,228 unsigned, chroma within +-28,688 signed), so the wrap-around is exact and lets
// the compiler use 16-bit lanes.
VELMOR_VECTOR_CLONES void LumaRow(const uint8_t* __restrict row, int width,
                                  uint8_t* __restrict luma) {
    for (int x = 0; x < width; ++x) {
        const auto [b, g, r] = LoadColours(row + 4 * x);
        const auto sum = static_cast<uint16_t>(66 * r + 129 * g + 25 * b + 128);
        luma[x] = static_cast<uint8_t>((sum >> 8) + 16);
    }
}

// One sample per 2x2 block, taken from its top-left pixel. The U and V planes may share
// bytes for some odd sizes; the loop keeps the order U then V for each sample so the
// later write wins exactly as in a plain pixel-by-pixel pass.
VELMOR_VECTOR_CLONES void ChromaRow(const uint8_t* row, int samples, uint8_t* u, uint8_t* v) {
    for (int i = 0; i < samples; ++i) {
        const auto [ub, ug, ur] = LoadColours(row + 8 * i);
        const auto b = static_cast<int16_t>(ub);
        const auto g = static_cast<int16_t>(ug);
        const auto r = static_cast<int16_t>(ur);
        const auto uSum = static_cast<int16_t>(-38 * r - 74 * g + 112 * b + 128);
        const auto vSum = static_cast<int16_t>(112 * r - 94 * g - 18 * b + 128);
        u[i] = static_cast<uint8_t>((uSum >> 8) + 128);
        v[i] = static_cast<uint8_t>((vSum >> 8) + 128);
    }
}

// Pixels of a row go in chunks: first each pixel's chroma terms, then the per-pixel work,
// both plain element-wise loops. Everything fits 16-bit lanes exactly: with Y' = max(Y, 16)
// and a chroma term T (offset included) split as T = 256 * hi + lo, lo in 0..255,
//   (298 * Y' + T) >> 8  ==  Y' + hi + ((42 * Y' + lo) >> 8)
// because 298 * Y' = 256 * Y' + 42 * Y' and whole multiples of 256 leave the shift intact.
constexpr int kRowChunk = 256;

// One colour's chroma terms for each pixel of a chunk, summed modulo 2^16 as above.
struct ChromaTerms {
    uint16_t hi[kRowChunk + 1];
    uint16_t lo[kRowChunk + 1];

    // term = 256 * whole + part; both halves fit 16 bits where the term itself does not.
    void SetPair(int j, int whole, int part) {
        const auto p = static_cast<int16_t>(part);
        hi[2 * j] = hi[2 * j + 1] = static_cast<uint16_t>(whole + (p >> 8));
        lo[2 * j] = lo[2 * j + 1] = static_cast<uint16_t>(p & 0xFF);
    }
    uint8_t Colour(int k, uint16_t luma, uint16_t luma42) const {
        const uint16_t carry = static_cast<uint16_t>(luma42 + lo[k]) >> 8;
        const auto value = static_cast<int16_t>(luma + hi[k] + carry);
        return static_cast<uint8_t>(std::clamp<int16_t>(value, 0, 255));
    }
};

// The chroma terms of one chunk of a chroma row, shared by its two picture rows. Chunks
// start at even pixels, so each chroma sample serves entries 2j and 2j + 1; the spare
// entry takes the second half of the last pair of an odd-width row.
struct ChunkTerms {
    ChromaTerms blue, green, red;

    void Fill(const uint8_t* __restrict u, const uint8_t* __restrict v, int count) {
        // 516 * cb - 4640, -100 * cb - 208 * cr - 4640 and 409 * cr - 4640, each split
        // into a multiple of 256 and a part within +-24,224.
        for (int j = 0; j < (count + 1) / 2; ++j) {
            const auto cb = static_cast<int16_t>(u[j] - 128);
            const auto cr = static_cast<int16_t>(v[j] - 128);
            blue.SetPair(j, 2 * cb, 4 * cb - 4640);
            green.SetPair(j, -cr, -100 * cb + 48 * cr - 4640);
            red.SetPair(j, cr, 153 * cr - 4640);
        }
    }

    void Paint(const uint8_t* __restrict luma, int count, uint8_t* __restrict out) const {
        for (int k = 0; k < count; ++k) {
            const uint16_t y = std::max<uint16_t>(luma[k], 16);
            const auto y42 = static_cast<uint16_t>(42 * y);
            const auto blueGreen =
                static_cast<uint16_t>(blue.Colour(k, y, y42) | (green.Colour(k, y, y42) << 8));
            const auto redAlpha = static_cast<uint16_t>(red.Colour(k, y, y42) | 0xFF00);
            std::memcpy(out + 4 * k, &blueGreen, 2);
            std::memcpy(out + 4 * k + 2, &redAlpha, 2);
        }
    }
};

// `rows` (1 or 2) picture rows that share one chroma row; luma rows `lumaStride` apart.
VELMOR_VECTOR_CLONES void BgraRows(const uint8_t* luma, int lumaStride, const uint8_t* u,
                                   const uint8_t* v, int width, int rows, uint8_t* out,
                                   int stride) {
    ChunkTerms terms;
    for (int start = 0; start < width; start += kRowChunk) {
        const int count = std::min(kRowChunk, width - start);
        terms.Fill(u + start / 2, v + start / 2, count);
        for (int row = 0; row < rows; ++row) {
            terms.Paint(luma + ptrdiff_t(row) * lumaStride + start, count,
                        out + ptrdiff_t(row) * stride + 4 * start);
        }
    }
}

// AVX2 paths, chosen at run time. Each handles the whole 32-pixel blocks of a row and
// returns how many pixels it did; the scalar loops above finish the row.
#define VELMOR_AVX2 __attribute__((target("avx2")))

// Restores pixel order after packing four registers of eight 32-bit values: the packs
// work within 128-bit lanes, leaving groups of four in the order 0, 2, 4, 6, 1, 3, 5, 7.
VELMOR_AVX2 inline __m256i PackedInOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Luma of 32 pixels and, when `chroma`, U and V of their 16 even pixels. Sums are taken
// in 32-bit lanes, where the plain formulas' values fit exactly. pmaddubsw multiplies
// unsigned bytes by signed 7-bit ones, so luma's 129 * g is split as 1 * g + 128 * g,
// the second part taken from g's bits shifted. Chroma's pairs (112b - 74g, -38r and
// -18b - 94g, 112r) stay within +-28,560, below pmaddubsw's saturation.
VELMOR_AVX2 int YuvRowAvx2(const uint8_t* row, int width, uint8_t* luma, bool chroma, uint8_t* u,
                           uint8_t* v) {
    const __m256i lumaWeights = _mm256_set1_epi32(0x00420119);  // 25, 1, 66, 0
    // U weights for the first copy of each even pixel, V weights for the second.
    const __m256i chromaWeights = _mm256_set1_epi64x(0x0070A2EE00DAB670);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i greenBits = _mm256_set1_epi32(0xFF00);
    const __m256i rounding = _mm256_set1_epi32(128);
    // Bytes of each lane's eight U, V pairs split into eight U then eight V.
    const __m256i splitPairs =
        _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                         12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i lumas[4], chromas[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i pixels =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * (x + 8 * k)));
            __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, lumaWeights), ones);
            sum = _mm256_add_epi32(sum, _mm256_srli_epi32(_mm256_and_si256(pixels, greenBits), 1));
            lumas[k] = _mm256_srli_epi32(_mm256_add_epi32(sum, rounding), 8);
            if (chroma) {
                const __m256i evens = _mm256_shuffle_epi32(pixels, _MM_SHUFFLE(2, 2, 0, 0));
                const __m256i uv =
                    _mm256_madd_epi16(_mm256_maddubs_epi16(evens, chromaWeights), ones);
                chromas[k] = _mm256_srai_epi32(_mm256_add_epi32(uv, rounding), 8);
            }
        }
        // Luma is at most 219 before its offset of 16, so the saturating packs are exact.
        const __m256i lumaBytes = _mm256_packus_epi16(_mm256_packs_epi32(lumas[0], lumas[1]),
                                                      _mm256_packs_epi32(lumas[2], lumas[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + x),
                            _mm256_add_epi8(PackedInOrder(lumaBytes), _mm256_set1_epi8(16)));
        if (chroma) {
            // Chroma lies within -112..112 before its offset of 128: it packs exactly into
            // signed bytes, and adding 128 is then flipping the top bit.
            const __m256i signedPairs =
                _mm256_packs_epi16(_mm256_packs_epi32(chromas[0], chromas[1]),
                                   _mm256_packs_epi32(chromas[2], chromas[3]));
            const __m256i pairs =
                _mm256_xor_si256(PackedInOrder(signedPairs), _mm256_set1_epi8(char(0x80)));
            const __m256i planes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pairs, splitPairs),
                                                            _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(planes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2),
                             _mm256_extracti128_si256(planes, 1));
        }
    }
    return x;
}

// One colour of 16 pixels in 16-bit lanes. With the chroma term T = 256 * hi + lo split
// as in ChromaTerms, (298 * Y' + T) >> 8 == hi + ((149 * Y' + (lo >> 1)) >> 7): halving
// an even sum cannot cross a multiple of 256, so lo's low bit never matters, and the
// inner sum stays within 38,122, inside an unsigned 16-bit lane.
VELMOR_AVX2 inline __m256i ColourAvx2(__m256i luma149, __m256i hi, __m256i halfLo) {
    return _mm256_add_epi16(hi, _mm256_srli_epi16(_mm256_add_epi16(luma149, halfLo), 7));
}

// A chroma term 256 * whole + part of 16 samples, split into hi and lo >> 1.
struct SplitTerm {
    __m256i hi, halfLo;
};

VELMOR_AVX2 inline SplitTerm SplitTermAvx2(__m256i whole, __m256i part) {
    return {_mm256_add_epi16(whole, _mm256_srai_epi16(part, 8)),
            _mm256_srli_epi16(_mm256_and_si256(part, _mm256_set1_epi16(0xFF)), 1)};
}

// One colour of 32 pixels: the even pixels' and the odd pixels' values (each chroma
// sample's pair shares its 16-bit lane) clamped by the pack, then put back in the
// order their lanes hold them.
VELMOR_AVX2 inline __m256i ColourBytesAvx2(__m256i even149, __m256i odd149, SplitTerm term) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                         11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(_mm256_packus_epi16(ColourAvx2(even149, term.hi, term.halfLo),
                                                   ColourAvx2(odd149, term.hi, term.halfLo)),
                               interleave);
}

// Groups of four pixels (and their two chroma samples) taken in the order 0, 2, 4, 6 |
// 1, 3, 5, 7: the in-lane unpacks that build BGRA then leave every 32 bytes in pixel order.
VELMOR_AVX2 inline __m256i InBlockOrder(__m256i groups) {
    return _mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// The three colours' terms of 16 chroma samples, which serve 32 pixels of a row pair.
struct BlockTerms {
    SplitTerm blue, green, red;
};

VELMOR_AVX2 inline BlockTerms BlockTermsAvx2(const uint8_t* u, const uint8_t* v) {
    const __m256i offset = _mm256_set1_epi16(4640);
    const __m256i cb = _mm256_sub_epi16(
        InBlockOrder(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)))),
        _mm256_set1_epi16(128));
    const __m256i cr = _mm256_sub_epi16(
        InBlockOrder(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)))),
        _mm256_set1_epi16(128));
    // The same splits as ChunkTerms::Fill; every part stays within +-24,224.
    return {
        SplitTermAvx2(_mm256_slli_epi16(cb, 1), _mm256_sub_epi16(_mm256_slli_epi16(cb, 2), offset)),
        SplitTermAvx2(
            _mm256_sub_epi16(_mm256_setzero_si256(), cr),
            _mm256_sub_epi16(_mm256_add_epi16(_mm256_mullo_epi16(cb, _mm256_set1_epi16(-100)),
                                              _mm256_mullo_epi16(cr, _mm256_set1_epi16(48))),
                             offset)),
        SplitTermAvx2(cr,
                      _mm256_sub_epi16(_mm256_mullo_epi16(cr, _mm256_set1_epi16(153)), offset))};
}

// 32 pixels of a row. A 16-bit lane of luma holds the two pixels of one chroma sample, so
// the terms need no spreading: the even pixels are the lanes' low bytes, the odd their
// high bytes.
VELMOR_AVX2 inline void BgraBlockAvx2(const uint8_t* luma, const BlockTerms& terms, uint8_t* out) {
    const __m256i lowBytes = _mm256_set1_epi16(0xFF);
    const __m256i studioBlack = _mm256_set1_epi16(16);
    const __m256i weight = _mm256_set1_epi16(149);
    const __m256i opaque = _mm256_set1_epi8(char(0xFF));
    const __m256i pairs = InBlockOrder(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma)));
    const __m256i even = _mm256_mullo_epi16(
        _mm256_max_epi16(_mm256_and_si256(pairs, lowBytes), studioBlack), weight);
    const __m256i odd =
        _mm256_mullo_epi16(_mm256_max_epi16(_mm256_srli_epi16(pairs, 8), studioBlack), weight);
    const __m256i b = ColourBytesAvx2(even, odd, terms.blue);
    const __m256i g = ColourBytesAvx2(even, odd, terms.green);
    const __m256i r = ColourBytesAvx2(even, odd, terms.red);
    const __m256i blueGreen[2] = {_mm256_unpacklo_epi8(b, g), _mm256_unpackhi_epi8(b, g)};
    const __m256i redAlpha[2] = {_mm256_unpacklo_epi8(r, opaque), _mm256_unpackhi_epi8(r, opaque)};
    auto* target = reinterpret_cast<__m256i*>(out);
    for (int k = 0; k < 2; ++k) {
        _mm256_storeu_si256(target + 2 * k, _mm256_unpacklo_epi16(blueGreen[k], redAlpha[k]));
        _mm256_storeu_si256(target + 2 * k + 1, _mm256_unpackhi_epi16(blueGreen[k], redAlpha[k]));
    }
}

// The whole 32-pixel blocks of `rows` (1 or 2) picture rows sharing one chroma row,
// `kBlocks` at a time: their terms are worked out once for both rows, and each row is
// then written in one stream.
VELMOR_AVX2 int BgraRowsAvx2(const uint8_t* luma, int lumaStride, const uint8_t* u,
                             const uint8_t* v, int width, int rows, uint8_t* out, int stride) {
    constexpr int kBlocks = 8;
    BlockTerms terms[kBlocks];
    int x = 0;
    while (x + 32 <= width) {
        const int blocks = std::min(kBlocks, (width - x) / 32);
        for (int k = 0; k < blocks; ++k) {
            terms[k] = BlockTermsAvx2(u + x / 2 + 16 * k, v + x / 2 + 16 * k);
        }
        for (int row = 0; row < rows; ++row) {
            for (int k = 0; k < blocks; ++k) {
                BgraBlockAvx2(luma + ptrdiff_t(row) * lumaStride + x + 32 * k, terms[k],
                              out + ptrdiff_t(row) * stride + 4 * (x + 32 * k));
            }
        }
        x += 32 * blocks;
    }
    return x;
}

// The average of two and of four bytes, rounded half up, for every byte of a pixel.
inline void Average2(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<uint8_t>((a[k] + b[k] + 1) >> 1);
    }
}

inline void Average4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                     uint8_t* out) {
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
    }
}

}  // namespace

void RgbToYuv420(const uint8_t* bgra, int width, int height, int stride, uint8_t* yuv) {
    if (width <= 0 || height <= 0 || bgra == nullptr || yuv == nullptr) {
        return;
    }
    const size_t area = size_t(width) * size_t(height);
    uint8_t* u = yuv + area;
    uint8_t* v = u + area / 4;
    const size_t chromaRow = size_t(width / 2);
    const int samplesPerRow = (width + 1) / 2;
    // The vector path writes only samples below width / 2 of each chroma row; with two
    // or more picture rows those never share bytes across the U and V planes, so writing
    // them before the scalar rest keeps the plain pass's byte order where writes collide.
    const bool vectors = HasAvx2Support();
    const bool vectorChroma = vectors && height >= 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bgra + ptrdiff_t(y) * stride;
        uint8_t* luma = yuv + size_t(y) * size_t(width);
        const bool chroma = y % 2 == 0;
        const size_t base = size_t(y / 2) * chromaRow;
        const int done =
            vectors ? YuvRowAvx2(row, width, luma, chroma && vectorChroma, u + base, v + base) : 0;
        LumaRow(row + 4 * done, width - done, luma + done);
        if (chroma) {
            const int samplesDone = vectorChroma ? done / 2 : 0;
            ChromaRow(row + 8 * samplesDone, samplesPerRow - samplesDone, u + base + samplesDone,
                      v + base + samplesDone);
        }
    }
}

void Yuv420ToRgb(const uint8_t* yuv, int width, int height, uint8_t* bgra, int stride) {
    if (width <= 0 || height <= 0 || yuv == nullptr || bgra == nullptr) {
        return;
    }
    const size_t area = size_t(width) * size_t(height);
    const uint8_t* u = yuv + area;
    const uint8_t* v = u + area / 4;
    const size_t chromaRow = size_t(width / 2);
    const bool vectors = HasAvx2Support();
    for (int y = 0; y < height; y += 2) {
        const size_t base = size_t(y / 2) * chromaRow;
        const uint8_t* luma = yuv + size_t(y) * size_t(width);
        const int rows = std::min(2, height - y);
        uint8_t* out = bgra + ptrdiff_t(y) * stride;
        const int done =
            vectors ? BgraRowsAvx2(luma, width, u + base, v + base, width, rows, out, stride) : 0;
        BgraRows(luma + done, width, u + base + done / 2, v + base + done / 2, width - done, rows,
                 out + 4 * done, stride);
    }
}

void Upsample2xRgba(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                    int dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 ||
        dstWidth / 2 < srcWidth || dstHeight / 2 < srcHeight) {
        return;
    }
    const size_t srcRowBytes = size_t(srcWidth) * 4;
    const size_t dstRowBytes = size_t(dstWidth) * 4;
    auto pixel = [&](int column, int row) { return src + size_t(row) * srcRowBytes + 4 * column; };
    for (int y = 0; y < 2 * srcHeight; ++y) {
        const int sy = y / 2;
        const int sy1 = std::min(sy + 1, srcHeight - 1);
        uint8_t* out = dst + size_t(y) * dstRowBytes;
        for (int sx = 0; sx < srcWidth; ++sx) {
            const int sx1 = std::min(sx + 1, srcWidth - 1);
            uint8_t* even = out + 8 * sx;
            if (y % 2 == 0) {
                std::memcpy(even, pixel(sx, sy), 4);
                Average2(pixel(sx, sy), pixel(sx1, sy), even + 4);
            } else {
                Average2(pixel(sx, sy), pixel(sx, sy1), even);
                Average4(pixel(sx, sy), pixel(sx1, sy), pixel(sx, sy1), pixel(sx1, sy1), even + 4);
            }
        }
        const uint8_t* lastDoubled = out + 4 * (2 * srcWidth - 1);
        for (int x = 2 * srcWidth; x < dstWidth; ++x) {
            std::memcpy(out + 4 * x, lastDoubled, 4);
        }
    }
    const uint8_t* lastRow = dst + size_t(2 * srcHeight - 1) * dstRowBytes;
    for (int y = 2 * srcHeight; y < dstHeight; ++y) {
        std::memcpy(dst + size_t(y) * dstRowBytes, lastRow, dstRowBytes);
    }
}

}  // namespace velmor
