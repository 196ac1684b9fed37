/*
 * Packs a full tile to 16-bit 5:6:5 colour, compresses it with LZ4 and writes an Rgb565 record;
 * the decoder decompresses and widens each value back to opaque BGRA. Packing drops low bits, so
 * the encoder stores the widened pixels, not the source ones, in the reference rows, matching what
 * the decoder paints. WidenRgb565 serves both sides.
 */
#include "codec/rgb565_tile_codec.h"

#include <lz4.h>

#include <array>

#include "protocol/tile_frame_writer.h"

namespace velmor::codec {

namespace {

// 1024 pixels of 2 bytes: 2048 bytes before compression.
constexpr size_t kPackedBytes = kTilePixels * 2;
constexpr size_t kRgb565OutputBytes = 4096;

uint16_t PackRgb565(uint32_t p) {
    // Keeps the top 5, 6 and 5 bits of red, green and blue from a pixel laid out as WidenRgb565
    // returns it; alpha is dropped.
    return static_cast<uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
}

}  // namespace

uint32_t WidenRgb565(uint16_t packed) {
    const uint32_t r5 = packed >> 11;
    const uint32_t g6 = (packed >> 5) & 0x3F;
    const uint32_t b5 = packed & 0x1F;
    // Copies the top bits into the low ones so 0 stays 0 and the maximum becomes 255: r5 = 31
    // gives 248 + 7, g6 = 63 gives 252 + 3.
    const uint32_t r = r5 * 8 + r5 / 4;
    const uint32_t g = g6 * 4 + g6 / 16;
    const uint32_t b = b5 * 8 + b5 / 4;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TileCodecResult EncodeRgb565Tile(const TileCodecJob& job, TileCodecScratch& scratch,
                                 std::vector<uint8_t>& records) {
    if (!job.IsFull()) {
        return TileCodecResult::Refused();
    }
    std::array<uint16_t, kTilePixels> packed;
    for (int row = 0; row < kTileSize; ++row) {
        const uint8_t* line = job.source + ptrdiff_t(row) * job.stride;
        for (int column = 0; column < kTileSize; ++column) {
            packed[row * kTileSize + column] = PackRgb565(LoadPixel(line + 4 * column));
        }
    }
    // 4096 bytes is more than LZ4 can produce from a 2048-byte input, so the output buffer never
    // runs short.
    const std::span<uint8_t> out = scratch.CodecOutput(kRgb565OutputBytes);
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(packed.data()),
                                       reinterpret_cast<char*>(out.data()), int{kPackedBytes},
                                       static_cast<int>(out.size()));
    if (!CompressedSizeAccepted(n, job)) {
        return TileCodecResult::Refused();
    }
    AppendTileRecord(records, job.Head(TileMode::Rgb565), out.first(static_cast<size_t>(n)));
    // The reference gets the same widened values the decoder paints, not the original colours.
    for (int row = 0; row < kTileSize; ++row) {
        uint8_t* line = job.ReferenceRow(row);
        for (int column = 0; column < kTileSize; ++column) {
            StorePixel(line + 4 * column, WidenRgb565(packed[row * kTileSize + column]));
        }
    }
    return TileCodecResult::Written(TileMode::Rgb565, true);
}

bool DecodeRgb565Tile(HostImageView image, const TileRecordHeader& head,
                      std::span<const uint8_t> data) {
    constexpr int kPackedBytes = kTilePixels * 2;
    std::array<uint8_t, kPackedBytes> pixels;
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(data.data()),
                                             reinterpret_cast<char*>(pixels.data()),
                                             static_cast<int>(data.size()), kPackedBytes);
    // Anything but exactly 2048 bytes, such as a short or corrupt stream, returns false before any
    // pixel is painted.
    if (produced != kPackedBytes) {
        return false;
    }
    // Paints the full 32x32 area, as only full tiles are encoded in this mode.
    for (uint32_t py = 0; py < kTileSize; ++py) {
        uint8_t* row = image.PixelAt(head.x, head.y + py);
        for (uint32_t px = 0; px < kTileSize; ++px) {
            StorePixel(row + px * 4,
                       WidenRgb565(LoadTileU16(pixels.data() + (py * kTileSize + px) * 2)));
        }
    }
    return true;
}

}  // namespace velmor::codec
