/*
 * Paints tile records into a packed BGRA picture, with four bytes per pixel, rows back to back and
 * no padding. PaintTileRecord checks each record's data size against its mode and hands it to a
 * per-mode painter. Most painters go through PaintEach, which stores one colour per pixel of the
 * record's rectangle. DeliverRecords builds a frame header from the picture, writes the records
 * through the host's writer and reads them back. It then paints every pixel record and returns
 * each record's mode in order.
 */
#pragma once

// A viewer's reading of the tile records the host's codecs write, painted into a packed
// BGRA picture straight from the format's description: the tests' independent check that
// every payload decodes to what the host believes the viewer shows.

#include <lz4.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "codec/dpcm_codec.h"
#include "codec/pixel_converters.h"
#include "codec/tile_codec.h"
#include "protocol/tile_frame_reader.h"
#include "protocol/tile_frame_writer.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor::test {

struct ViewerPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    // The byte offset is (y * width + x) * 4. In a 160-wide picture, (2, 1) starts at byte 648.
    uint8_t* At(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * 4; }
    int Stride() const { return static_cast<int>(width * 4); }
};

// Paints every pixel of the record's rectangle with colour(column, row).
template <typename ColourOf>
void PaintEach(ViewerPicture& picture, const TileRecordHeader& head, ColourOf colourOf) {
    for (int row = 0; row < head.h; ++row) {
        for (int column = 0; column < head.w; ++column) {
            codec::StorePixel(picture.At(head.x + column, head.y + row), colourOf(column, row));
        }
    }
}

// A packed record is a 32 x 32 tile: `colours` palette entries of 4 bytes each, then 1024 indices
// of `bits` bits. FourColour therefore needs 16 + 256 = 272 bytes.
inline bool PaintPacked(ViewerPicture& picture, const TileRecordView& r, uint32_t colours,
                        int bits) {
    if (r.head.w != 32 || r.head.h != 32 || r.data.size() != colours * 4 + 1024 * bits / 8) {
        return false;
    }
    const uint8_t* indices = r.data.data() + colours * 4;
    const int perByte = 8 / bits;
    PaintEach(picture, r.head, [&](int column, int row) {
        const int i = row * 32 + column;
        // Pixel i's index sits in byte i / perByte, starting at the lowest bits. With 2 bits per
        // index, pixel 5 is byte 1 shifted right by 2.
        const int index = (indices[i / perByte] >> ((i % perByte) * bits)) & ((1 << bits) - 1);
        return codec::LoadPixel(r.data.data() + 4 * index);
    });
    return true;
}

inline bool PaintYuvResidual(ViewerPicture& picture, const TileRecordView& r) {
    const int w = r.head.w;
    const int h = r.head.h;
    // The residual holds YUV 4:2:0 planes: w * h luma bytes and two chroma planes of rounded-up
    // half size. For 32 x 32 that is 1024 + 2 * 256 = 1536, which is the buffer's bound.
    const int t = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    std::array<uint8_t, 1536> residual{};
    // The LZ4 data must expand to exactly t bytes; a shorter or failed expansion refuses the
    // record.
    if (t > 1536 || LZ4_decompress_safe(reinterpret_cast<const char*>(r.data.data()),
                                        reinterpret_cast<char*>(residual.data()),
                                        static_cast<int>(r.data.size()), t) != t) {
        return false;
    }
    std::array<uint8_t, 32 * 32 * 4> tile{};
    for (int row = 0; row < h; ++row) {
        // The tile's current pixels are copied into a contiguous w * 4 stride, so the conversion
        // to YUV sees only this rectangle.
        std::memcpy(tile.data() + row * w * 4, picture.At(r.head.x, r.head.y + row), w * 4);
    }
    std::array<uint8_t, 1536> yuv{};
    RgbToYuv420(tile.data(), w, h, w * 4, yuv.data());
    for (int i = 0; i < t; ++i) {
        // The residual is added to what the picture already shows, wrapping modulo 256 in uint8_t.
        yuv[i] = static_cast<uint8_t>(yuv[i] + residual[i]);
    }
    Yuv420ToRgb(yuv.data(), w, h, picture.At(r.head.x, r.head.y), picture.Stride());
    return true;
}

inline bool PaintRgb565(ViewerPicture& picture, const TileRecordView& r) {
    std::array<uint8_t, 2048> packed{};
    // The LZ4 data must expand to exactly 2048 bytes, one little-endian 16-bit pixel for each of
    // the 1024 pixels.
    if (r.head.w != 32 || r.head.h != 32 ||
        LZ4_decompress_safe(reinterpret_cast<const char*>(r.data.data()),
                            reinterpret_cast<char*>(packed.data()), static_cast<int>(r.data.size()),
                            2048) != 2048) {
        return false;
    }
    PaintEach(picture, r.head, [&](int column, int row) {
        const int i = row * 32 + column;
        const uint32_t p = packed[2 * i] | (packed[2 * i + 1] << 8);
        const uint32_t r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
        // Each field widens by repeating its top bits, so 31 becomes 248 + 7 = 255 and 63 becomes
        // 252 + 3 = 255. Alpha is always opaque.
        return 0xFF000000u | ((r5 * 8 + r5 / 4) << 16) | ((g6 * 4 + g6 / 16) << 8) |
               (b5 * 8 + b5 / 4);
    });
    return true;
}

// Paints one record of a mode the tile encoder writes; false when the record does not
// fit its mode.
inline bool PaintTileRecord(ViewerPicture& picture, const TileRecordView& r) {
    const TileRecordHeader& head = r.head;
    switch (head.mode) {
        case TileMode::Raw:
            if (r.data.size() != size_t(head.w) * head.h * 4) {
                return false;
            }
            PaintEach(picture, head, [&](int column, int row) {
                return codec::LoadPixel(r.data.data() + (size_t(row) * head.w + column) * 4);
            });
            return true;
        case TileMode::Solid:
            if (r.data.size() != 4) {
                return false;
            }
            PaintEach(picture, head, [&](int, int) { return codec::LoadPixel(r.data.data()); });
            return true;
        case TileMode::TwoColour:
            return PaintPacked(picture, r, 2, 1);
        case TileMode::FourColour:
            return PaintPacked(picture, r, 4, 2);
        case TileMode::SixteenColour:
            return PaintPacked(picture, r, 16, 4);
        case TileMode::Palette256: {
            if (r.data.empty()) {
                return false;
            }
            // The first byte is the colour count minus one, giving 1 to 256 colours. Three colours
            // need 1 + 12 + w * h bytes.
            const uint32_t n = r.data[0] + 1u;
            if (r.data.size() != 1 + 4 * n + size_t(head.w) * head.h) {
                return false;
            }
            const uint8_t* indices = r.data.data() + 1 + 4 * n;
            PaintEach(picture, head, [&](int column, int row) {
                const uint32_t index = indices[row * head.w + column];
                // An index past the palette falls back to colour 0.
                return codec::LoadPixel(r.data.data() + 1 + 4 * (index < n ? index : 0));
            });
            return true;
        }
        case TileMode::Dpcm:
            return codec::DpcmCodec::DecodeTile(r.data.data(), r.data.size(), head.w, head.h,
                                                head.param, picture.At(head.x, head.y),
                                                picture.Stride());
        case TileMode::YuvResidual:
            return PaintYuvResidual(picture, r);
        case TileMode::Rgb565:
            return PaintRgb565(picture, r);
        // Any mode not listed above, context modes included, is refused here.
        default:
            return false;
    }
}

// Sends `records` through the host's frame writer and the viewer's reader, then paints
// every pixel record. Returns the modes in order, context records included.
inline std::vector<TileMode> DeliverRecords(ViewerPicture& picture,
                                            std::span<const uint8_t> records,
                                            uint64_t generation = 1) {
    FrameHeader header;
    header.width = picture.width;
    header.height = picture.height;
    header.generation = generation;
    // If the records cannot be counted, the header claims zero records and the expectation fails.
    const auto counted = CountTileRecords(records);
    EXPECT_TRUE(counted);
    header.recordCount = counted ? *counted : 0;
    const std::vector<uint8_t> message = WrittenMessage(header, records);
    FramePayloadExpander expander;
    const auto frame = ReadTileFrame(message, expander);
    EXPECT_TRUE(frame) << frame.error().message;
    std::vector<TileMode> modes;
    if (!frame) {
        return modes;
    }
    TileRecordWalker walker(frame->header, frame->payload);
    while (auto record = walker.Next()) {
        modes.push_back(record->head.mode);
        // Context and video handoff records carry no pixels, so they are only listed.
        if (ClassOfTileMode(record->head.mode) == TileModeClass::Context ||
            record->head.mode == TileMode::VideoHandoff) {
            continue;
        }
        EXPECT_TRUE(record->insidePicture);
        EXPECT_TRUE(PaintTileRecord(picture, *record))
            << "record " << record->index << " of mode " << int(record->head.mode);
    }
    // The walker must reach the end of the payload and take exactly the number of records the
    // header claims.
    EXPECT_FALSE(walker.truncated()) << walker.truncationText();
    EXPECT_EQ(walker.taken(), frame->header.recordCount);
    return modes;
}

}  // namespace velmor::test
