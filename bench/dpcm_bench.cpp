// DPCM tile codec throughput on a mix of 32x32 tiles like a desktop's: flat fills, a
// gradient, text-like two-colour glyph patterns and noisy photo content.

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <array>
#include <random>
#include <vector>

#include "codec/dpcm_codec.h"

namespace {

// Four bytes per pixel, so a row is 128 bytes and a tile is 32 × 128 = 4096 bytes.
constexpr int kSide = 32;
constexpr int kStride = kSide * 4;
constexpr size_t kTileBytes = size_t(kSide) * kStride;
// Output buffer size for EncodeTile: 4 bytes plus LZ4's worst-case bound for 3 × 1023 = 3069 input
// bytes.
constexpr size_t kCapacity = 4 + LZ4_COMPRESSBOUND(3 * (kSide * kSide - 1));

using Tile = std::array<uint8_t, kTileBytes>;

// Builds the four tiles in one pass over the pixels. The fixed seed 7 makes every run code the
// same bytes, and the last byte of each pixel is always 255.
std::vector<Tile> TileMix() {
    std::mt19937 generator(7);
    std::vector<Tile> tiles(4);
    for (size_t i = 0; i < kTileBytes; i += 4) {
        // Pixel index is i / 4, e.g. i = 520 gives index 130, so x 2 and y 4.
        const int x = int(i / 4) % kSide, y = int(i / 4) / kSide;
        // Glyph mask: x 0, y 0 gives 0 < 3, so ink. Rows 6 and 7 of every eight are never ink.
        const bool ink = ((x * 7 + y * 3) % 11) < 3 && (y % 8) < 6;
        // Drawn for every pixel, so the noise sequence does not depend on which tiles use it.
        const uint8_t noise = uint8_t(generator());
        const uint8_t flat[] = {0xF0, 0xF0, 0xF0, 255};
        // Largest channel is x * 8 = 248 at x 31, so nothing wraps.
        const uint8_t gradient[] = {uint8_t(x * 8), uint8_t(y * 8), uint8_t(x + y), 255};
        const uint8_t text[] = {uint8_t(ink ? 20 : 250), uint8_t(ink ? 20 : 250),
                                uint8_t(ink ? 30 : 250), 255};
        // Largest values are 100 + 31 + 15 = 146, 80 + 31 + 7 = 118 and 60 + 31 + 31 = 122, so
        // nothing wraps.
        const uint8_t photo[] = {uint8_t(100 + x + noise % 16), uint8_t(80 + y + noise % 8),
                                 uint8_t(60 + (x ^ y) + noise % 32), 255};
        std::copy_n(flat, 4, tiles[0].begin() + i);
        std::copy_n(gradient, 4, tiles[1].begin() + i);
        std::copy_n(text, 4, tiles[2].begin() + i);
        std::copy_n(photo, 4, tiles[3].begin() + i);
    }
    return tiles;
}

// Items are iterations × tiles, and bytes are that × 4096 raw tile bytes.
void SetTilesProcessed(benchmark::State& state, size_t tilesPerIteration) {
    state.SetItemsProcessed(int64_t(state.iterations() * tilesPerIteration));
    state.SetBytesProcessed(int64_t(state.iterations() * tilesPerIteration * kTileBytes));
}

void BM_DpcmEncodeTileMix(benchmark::State& state) {
    // Shift comes from the benchmark argument, 0 or 3.
    const auto shift = uint8_t(state.range(0));
    const std::vector<Tile> tiles = TileMix();
    std::vector<uint8_t> out(kCapacity);
    for (auto _ : state) {
        for (const Tile& tile : tiles) {
            benchmark::DoNotOptimize(velmor::codec::DpcmCodec::EncodeTile(
                tile.data(), kSide, kSide, kStride, shift, out.data(), out.size()));
        }
    }
    SetTilesProcessed(state, tiles.size());
}

// Tiles are encoded once before timing with the same shift. Each payload is trimmed to the length
// EncodeTile returned, so DecodeTile gets exactly the encoded bytes. Every decode writes into the
// same picture.
void BM_DpcmDecodeTileMix(benchmark::State& state) {
    const auto shift = uint8_t(state.range(0));
    std::vector<std::vector<uint8_t>> encoded;
    for (const Tile& tile : TileMix()) {
        std::vector<uint8_t> out(kCapacity);
        out.resize(velmor::codec::DpcmCodec::EncodeTile(tile.data(), kSide, kSide, kStride, shift,
                                                        out.data(), out.size()));
        encoded.push_back(std::move(out));
    }
    Tile picture{};
    for (auto _ : state) {
        for (const auto& payload : encoded) {
            benchmark::DoNotOptimize(velmor::codec::DpcmCodec::DecodeTile(
                payload.data(), payload.size(), kSide, kSide, shift, picture.data(), kStride));
        }
    }
    SetTilesProcessed(state, encoded.size());
}

BENCHMARK(BM_DpcmEncodeTileMix)->Arg(0)->Arg(3);
BENCHMARK(BM_DpcmDecodeTileMix)->Arg(0)->Arg(3);

}  // namespace
