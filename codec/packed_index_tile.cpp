/*
 * The encoder appends a header and a zero-filled payload holding the scanned colours and the
 * packed indices. The decoder reads each pixel's index back from the same bit positions and copies
 * that table entry.
 */
#include "codec/packed_index_tile.h"

#include <emmintrin.h>

#include <cstring>

namespace velmor::codec {

namespace {

// Packs the tile's indices `bits` to a byte, least-significant bits first, sixteen
// indices at a time: pairs of neighbours are merged within their 16-bit lanes, then,
// for two bits, pairs of those within 32-bit lanes.
void PackIndices(const uint8_t* indices, int bits, uint8_t* packed) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (int i = 0; i < kTilePixels; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i));
        uint8_t* out = packed + i * bits / 8;
        if (bits == 1) {
            // Shifting each 16-bit lane left by 7 moves bit 0 of both bytes into their top bits,
            // which movemask gathers as one bit per index.
            const auto mask = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(v, 7)));
            std::memcpy(out, &mask, 2);
        } else if (bits == 2) {
            // This folds the high byte's index down beside the low one, giving four bits per
            // 16-bit lane. The next step folds lane pairs into one byte, and the two packs narrow
            // those four bytes to the front. Indices must fit in their bits, or they spill into
            // their neighbours.
            const __m128i pairs = _mm_and_si128(_mm_or_si128(v, _mm_srli_epi16(v, 6)), lowBytes);
            const __m128i quads =
                _mm_and_si128(_mm_or_si128(pairs, _mm_srli_epi32(pairs, 12)), _mm_set1_epi32(0xFF));
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(quads, quads), quads);
            const auto four = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
            std::memcpy(out, &four, 4);
        } else {
            const __m128i pairs = _mm_and_si128(_mm_or_si128(v, _mm_srli_epi16(v, 4)), lowBytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
        }
    }
}

}  // namespace

TileCodecResult EncodePackedIndexTile(const PackedIndexLayout& layout, const TileCodecJob& job,
                                      std::vector<uint8_t>& records) {
    const TileColourScan* scan = job.colours;
    if (!job.IsFull() || scan == nullptr || scan->count == 0 || scan->count > layout.colourSlots) {
        return TileCodecResult::Refused();
    }
    TileRecordHeader head = job.Head(layout.mode);
    head.length = static_cast<uint32_t>(layout.PayloadBytes());
    const auto headBytes = SerializeTileRecordHeader(head);
    records.insert(records.end(), headBytes.begin(), headBytes.end());

    const size_t start = records.size();
    // resize zero-fills, which leaves the colour slots beyond scan->count at 0.
    records.resize(start + head.length, 0);
    uint8_t* payload = records.data() + start;
    for (uint32_t i = 0; i < scan->count; ++i) {
        StorePixel(payload + 4 * i, scan->colours[i]);
    }
    PackIndices(scan->indices.data(), layout.bitsPerIndex, payload + 4 * layout.colourSlots);
    CopyTileToReference(job);
    return TileCodecResult::Written(layout.mode, false);
}

void DecodePackedIndexTile(HostImageView image, const TileRecordHeader& head, const uint8_t* data,
                           const PackedIndexLayout& layout) {
    const uint32_t bits = static_cast<uint32_t>(layout.bitsPerIndex);
    const uint8_t* entries = data;
    const uint8_t* indices = data + layout.colourSlots * 4;
    const uint32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t py = 0; py < kTileSize; ++py) {
        uint8_t* row = image.PixelAt(head.x, head.y + py);
        for (uint32_t px = 0; px < kTileSize; ++px) {
            const uint32_t n = py * kTileSize + px;
            // Example, two bits: pixel 5 lies in byte 1 at shift 2.
            const uint32_t index = (indices[n / perByte] >> (bits * (n % perByte))) & mask;
            std::memcpy(row + px * 4, entries + index * 4, 4);
        }
    }
}

}  // namespace velmor::codec
