/*
 * Picks a tile record's decoder by its mode and reports where the painted area goes: an exact
 * hand-off for lossless modes, a video hand-off with a generation for Yuv16, YuvResidual and video
 * hand-off records, and none when a decoder rejects the data. Records too short or the wrong shape
 * for their mode are painted as raw.
 */
#include "viewer/tile_record_decoding.h"

#include "base/logger.h"
#include "codec/copy_rect_tile.h"
#include "codec/dpcm_tile_codec.h"
#include "codec/packed_index_tile.h"
#include "codec/palette256_tile_codec.h"
#include "codec/raw_tile_codec.h"
#include "codec/rgb565_tile_codec.h"
#include "codec/solid_tile_codec.h"
#include "codec/video_handoff_tile.h"
#include "codec/yuv16_tile.h"
#include "codec/yuv_residual_tile_codec.h"

namespace velmor {

namespace {

TileHandOff Exact(const TileRecordHeader& head) {
    return {HandOffKind::Exact, head.x, head.y, head.w, head.h, 0};
}

TileHandOff Video(const TileRecordHeader& head, uint64_t generation) {
    return {HandOffKind::Video, head.x, head.y, head.w, head.h, generation};
}

// A decoder that rejected its data yields the None hand-off, so neither plane is handed that
// rectangle.
TileHandOff ExactIf(bool painted, const TileRecordHeader& head) {
    return painted ? Exact(head) : TileHandOff{};
}

TileHandOff DecodeVideoHandoff(HostImageView image, const TileRecordView& record,
                               const FrameHeader& header, TileDecodeScratch& scratch) {
    const TileRecordHeader& head = record.head;
    // An empty record hands the rectangle to video at the frame's own generation without painting
    // anything.
    if (record.data.empty()) {
        return Video(head, header.generation);
    }
    // A record that reads as a single value names the generation to hand off in place of the
    // frame's; only otherwise is its data decoded as pixels.
    if (const auto generation = ReadRecordValue(record.data)) {
        return Video(head, *generation);
    }
    if (!codec::DecodeVideoHandoffPixels(image, head, record.data, scratch)) {
        return {};
    }
    return Video(head, header.generation);
}

TileHandOff DecodeDpcm(HostImageView image, const TileRecordView& record) {
    const TileRecordHeader& head = record.head;
    // A rejected DPCM tile is logged with its quantShift (head.param) and gives no hand-off; it is
    // not retried as raw.
    if (!codec::DecodeDpcmTile(image, head, record.data)) {
        common::Logger::GetCoreLogger()->error(
            "ClientDecodeSession: rejected DPCM tile at ({}, {}) {}x{} ({} bytes, quantShift={})",
            head.x, head.y, head.w, head.h, record.data.size(), head.param);
        return {};
    }
    return Exact(head);
}

// Only tiles of full kTileSize in both directions may use the packed-index, Yuv16 and Rgb565
// modes; smaller edge tiles of those modes fall back to raw.
bool IsFullTile(const TileRecordHeader& head) {
    return head.w == kTileSize && head.h == kTileSize;
}

// Whether a record of a coded mode meets the condition its mode needs; one that does not
// is painted by the raw rule instead.
bool MeetsModeNeeds(const TileRecordView& record) {
    const size_t length = record.data.size();
    switch (record.head.mode) {
        case TileMode::Solid:
        case TileMode::Dpcm:
            // Solid and DPCM need at least 4 bytes; a 3-byte Solid record, for example, fails here
            // and is decoded as raw.
            return length >= 4;
        case TileMode::TwoColour:
            return length >= codec::kTwoColourLayout.PayloadBytes() && IsFullTile(record.head);
        case TileMode::FourColour:
            return length >= codec::kFourColourLayout.PayloadBytes() && IsFullTile(record.head);
        case TileMode::SixteenColour:
            return length >= codec::kSixteenColourLayout.PayloadBytes() && IsFullTile(record.head);
        case TileMode::Yuv16:
            return length >= codec::kYuv16Bytes && IsFullTile(record.head);
        case TileMode::Rgb565:
            return length >= 4 && IsFullTile(record.head);
        case TileMode::CopyRect:
            return length >= codec::kCopyRectBytes;
        case TileMode::Palette256:
            return length >= 2;
        case TileMode::YuvResidual:
            return length >= 1;
        // Modes with no listed need, raw and unknown modes included, pass here and reach the raw
        // decode in the switch's default.
        default:
            return true;
    }
}

}  // namespace

TileHandOff DecodeTileRecord(HostImageView image, const TileRecordView& record,
                             const FrameHeader& header, TileDecodeScratch& scratch) {
    const TileRecordHeader& head = record.head;
    // Video hand-off is checked first because its record may be empty, and it must not be routed
    // to the raw fallback.
    if (head.mode == TileMode::VideoHandoff) {
        return DecodeVideoHandoff(image, record, header, scratch);
    }
    if (!MeetsModeNeeds(record)) {
        // The raw fallback still hands the rectangle off as exact when the raw decoder accepts the
        // data.
        return ExactIf(codec::DecodeRawTile(image, head, record.data), head);
    }
    const uint8_t* data = record.data.data();
    switch (head.mode) {
        case TileMode::Solid:
            codec::DecodeSolidTile(image, head, data);
            return Exact(head);
        case TileMode::TwoColour:
            codec::DecodePackedIndexTile(image, head, data, codec::kTwoColourLayout);
            return Exact(head);
        case TileMode::FourColour:
            codec::DecodePackedIndexTile(image, head, data, codec::kFourColourLayout);
            return Exact(head);
        case TileMode::SixteenColour:
            codec::DecodePackedIndexTile(image, head, data, codec::kSixteenColourLayout);
            return Exact(head);
        case TileMode::Yuv16:
            codec::DecodeYuv16Tile(image, head, data);
            // Yuv16 and YuvResidual are the coded modes handed to video, at the frame's
            // generation.
            return Video(head, header.generation);
        case TileMode::CopyRect: {
            // CopyRect hands off its destination rectangle, not the record's, and gives no
            // hand-off when the decoder returns none.
            const auto destination = codec::DecodeCopyRectTile(image, data);
            return destination ? Exact(*destination) : TileHandOff{};
        }
        case TileMode::Dpcm:
            return DecodeDpcm(image, record);
        case TileMode::Palette256:
            return ExactIf(codec::DecodePalette256Tile(image, head, record.data), head);
        case TileMode::YuvResidual:
            codec::DecodeYuvResidualTile(image, head, record.data, scratch);
            return Video(head, header.generation);
        case TileMode::Rgb565:
            return ExactIf(codec::DecodeRgb565Tile(image, head, record.data), head);
        default:
            return ExactIf(codec::DecodeRawTile(image, head, record.data), head);
    }
}

}  // namespace velmor
