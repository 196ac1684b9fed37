#include "viewer/tile_record_decoding.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/logger.h"
#include "codec/dpcm_codec.h"
#include "codec/packed_index_tile.h"
#include "codec/pixel_converters.h"
#include "codec/rgb565_tile_codec.h"
#include "codec/yuv_residual_tile_codec.h"

namespace velmor {

namespace {

constexpr uint32_t kPaletteTile = 32;
constexpr uint32_t kMaxResidualBytes = 1536;
constexpr uint32_t kRgb565Bytes = 2048;
constexpr uint32_t kYuv16Bytes = 384;

uint16_t Load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint8_t* PixelAt(HostImageView image, uint32_t x, uint32_t y) {
    return image.pixels + (size_t{y} * image.width + x) * 4;
}

TileHandOff Exact(const TileRecordHeader& head) {
    return {HandOffKind::Exact, head.x, head.y, head.w, head.h, 0};
}

TileHandOff Video(const TileRecordHeader& head, uint64_t generation) {
    return {HandOffKind::Video, head.x, head.y, head.w, head.h, generation};
}

// Copies h rows of w packed pixels from `src` to (x, y).
void PutRows(HostImageView image, const TileRecordHeader& head, const uint8_t* src) {
    const size_t rowBytes = size_t{head.w} * 4;
    for (uint32_t r = 0; r < head.h; ++r) {
        std::memcpy(PixelAt(image, head.x, head.y + r), src + r * rowBytes, rowBytes);
    }
}

TileHandOff DecodeRaw(HostImageView image, const TileRecordView& record) {
    if (record.data.size() < uint64_t{record.head.w} * record.head.h * 4) {
        return {};
    }
    PutRows(image, record.head, record.data.data());
    return Exact(record.head);
}

void FillSolid(HostImageView image, const TileRecordHeader& head, const uint8_t* colour) {
    for (uint32_t r = 0; r < head.h; ++r) {
        uint8_t* row = PixelAt(image, head.x, head.y + r);
        for (uint32_t c = 0; c < head.w; ++c) {
            std::memcpy(row + c * 4, colour, 4);
        }
    }
}

// The two-, four- and sixteen-colour modes, laid out as the host's codecs write them.
void DrawIndexedTile(HostImageView image, const TileRecordHeader& head, const uint8_t* data,
                     const codec::PackedIndexLayout& layout) {
    const uint32_t bits = static_cast<uint32_t>(layout.bitsPerIndex);
    const uint8_t* entries = data;
    const uint8_t* indices = data + layout.colourSlots * 4;
    const uint32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t py = 0; py < kPaletteTile; ++py) {
        uint8_t* row = PixelAt(image, head.x, head.y + py);
        for (uint32_t px = 0; px < kPaletteTile; ++px) {
            const uint32_t n = py * kPaletteTile + px;
            const uint32_t index = (indices[n / perByte] >> (bits * (n % perByte))) & mask;
            std::memcpy(row + px * 4, entries + index * 4, 4);
        }
    }
}

bool DrawPalette256(HostImageView image, const TileRecordHeader& head,
                    std::span<const uint8_t> data) {
    const uint32_t last = data[0];
    const uint64_t area = uint64_t{head.w} * head.h;
    if (data.size() < area + 4 * uint64_t{last} + 5) {
        return false;
    }
    const uint8_t* entries = data.data() + 1;
    const uint8_t* indices = entries + 4 * (size_t{last} + 1);
    for (uint32_t py = 0; py < head.h; ++py) {
        uint8_t* row = PixelAt(image, head.x, head.y + py);
        for (uint32_t px = 0; px < head.w; ++px) {
            uint32_t index = indices[size_t{py} * head.w + px];
            if (index > last) {
                index = 0;
            }
            std::memcpy(row + px * 4, entries + index * 4, 4);
        }
    }
    return true;
}

// Odd sizes make the converters read a little past w*h*3/2; the missing bytes read as 0.
const uint8_t* PaddedYuv(std::span<const uint8_t> data, uint32_t w, uint32_t h,
                         TileDecodeScratch& scratch) {
    const uint64_t needed = Yuv420BufferSize(static_cast<int>(w), static_cast<int>(h));
    if (data.size() >= needed) {
        return data.data();
    }
    scratch.yuv.assign(needed, 0);
    std::memcpy(scratch.yuv.data(), data.data(), data.size());
    return scratch.yuv.data();
}

TileHandOff DecodeVideoHandoff(HostImageView image, const TileRecordView& record,
                               const FrameHeader& header, TileDecodeScratch& scratch) {
    const TileRecordHeader& head = record.head;
    const uint64_t area = uint64_t{head.w} * head.h;
    if (record.data.empty()) {
        return Video(head, header.generation);
    }
    if (const auto generation = ReadRecordValue(record.data)) {
        return Video(head, *generation);
    }
    if (record.data.size() < area + area / 2) {
        return {};
    }
    scratch.tile.resize(area * 4);
    Yuv420ToRgb(PaddedYuv(record.data, head.w, head.h, scratch), head.w, head.h,
                scratch.tile.data(), head.w * 4);
    PutRows(image, head, scratch.tile.data());
    return Video(head, header.generation);
}

void DrawYuv16(HostImageView image, const TileRecordHeader& head, const uint8_t* data) {
    std::array<uint8_t, 16 * 16 * 4> small;
    Yuv420ToRgb(data, 16, 16, small.data(), 16 * 4);
    for (uint32_t py = 0; py < kPaletteTile; ++py) {
        uint8_t* row = PixelAt(image, head.x, head.y + py);
        const uint32_t sy = std::min(py / 2, 15u);
        for (uint32_t px = 0; px < kPaletteTile; ++px) {
            const uint32_t sx = std::min(px / 2, 15u);
            std::memcpy(row + px * 4, small.data() + (sy * 16 + sx) * 4, 4);
        }
    }
}

// The destination of a copy-rect record: moves rows inside the picture, overlap allowed.
TileHandOff DecodeCopyRect(HostImageView image, const TileRecordView& record) {
    const uint8_t* p = record.data.data();
    const uint32_t sx = Load16(p), sy = Load16(p + 2), dx = Load16(p + 4), dy = Load16(p + 6);
    const uint32_t w = Load16(p + 8), h = Load16(p + 10);
    if (w == 0 || h == 0) {
        return {};
    }
    const bool columnsFit = sx + w <= image.width && dx + w <= image.width;
    const bool topDown = sy >= dy;
    for (uint32_t i = 0; columnsFit && i < h; ++i) {
        const uint32_t r = topDown ? i : h - 1 - i;
        if (sy + r >= image.height || dy + r >= image.height) {
            continue;
        }
        std::memmove(PixelAt(image, dx, dy + r), PixelAt(image, sx, sy + r), size_t{w} * 4);
    }
    return {HandOffKind::Exact,       static_cast<uint16_t>(dx), static_cast<uint16_t>(dy),
            static_cast<uint16_t>(w), static_cast<uint16_t>(h),  0};
}

TileHandOff DecodeDpcm(HostImageView image, const TileRecordView& record) {
    const TileRecordHeader& head = record.head;
    if (!codec::DpcmCodec::DecodeTile(record.data.data(), record.data.size(), head.w, head.h,
                                      head.param, PixelAt(image, head.x, head.y),
                                      static_cast<int>(image.width * 4))) {
        common::Logger::GetCoreLogger()->error(
            "ClientDecodeSession: rejected DPCM tile at ({}, {}) {}x{} ({} bytes, quantShift={})",
            head.x, head.y, head.w, head.h, record.data.size(), head.param);
        return {};
    }
    return Exact(head);
}

void ApplyYuvResidual(HostImageView image, const TileRecordView& record,
                      TileDecodeScratch& scratch) {
    const TileRecordHeader& head = record.head;
    const uint32_t total = codec::YuvResidualLength(head.w, head.h);
    if (total > kMaxResidualBytes) {
        return;
    }
    scratch.residual.resize(total);
    const int produced =
        LZ4_decompress_safe(reinterpret_cast<const char*>(record.data.data()),
                            reinterpret_cast<char*>(scratch.residual.data()),
                            static_cast<int>(record.data.size()), static_cast<int>(total));
    if (produced != static_cast<int>(total)) {
        return;
    }
    const size_t rowBytes = size_t{head.w} * 4;
    scratch.tile.resize(rowBytes * head.h);
    for (uint32_t r = 0; r < head.h; ++r) {
        std::memcpy(scratch.tile.data() + r * rowBytes, PixelAt(image, head.x, head.y + r),
                    rowBytes);
    }
    const uint64_t yuvBytes = Yuv420BufferSize(head.w, head.h);
    scratch.yuv.assign(std::max<uint64_t>(yuvBytes, total), 0);
    RgbToYuv420(scratch.tile.data(), head.w, head.h, static_cast<int>(rowBytes),
                scratch.yuv.data());
    for (uint32_t i = 0; i < total; ++i) {
        scratch.yuv[i] = static_cast<uint8_t>(scratch.yuv[i] + scratch.residual[i]);
    }
    Yuv420ToRgb(scratch.yuv.data(), head.w, head.h, scratch.tile.data(),
                static_cast<int>(rowBytes));
    PutRows(image, head, scratch.tile.data());
}

bool DrawRgb565(HostImageView image, const TileRecordHeader& head, std::span<const uint8_t> data) {
    std::array<uint8_t, kRgb565Bytes> pixels;
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(data.data()),
                                             reinterpret_cast<char*>(pixels.data()),
                                             static_cast<int>(data.size()), kRgb565Bytes);
    if (produced != static_cast<int>(kRgb565Bytes)) {
        return false;
    }
    for (uint32_t py = 0; py < kPaletteTile; ++py) {
        uint8_t* row = PixelAt(image, head.x, head.y + py);
        for (uint32_t px = 0; px < kPaletteTile; ++px) {
            codec::StorePixel(row + px * 4,
                              codec::WidenRgb565(Load16(pixels.data() + py * 64 + px * 2)));
        }
    }
    return true;
}

bool IsPaletteTile(const TileRecordHeader& head) {
    return head.w == kPaletteTile && head.h == kPaletteTile;
}

// Whether a record of a coded mode meets the condition its mode needs; one that does not
// is painted by the raw rule instead.
bool MeetsModeNeeds(const TileRecordView& record) {
    const size_t length = record.data.size();
    switch (record.head.mode) {
        case TileMode::Solid:
        case TileMode::Dpcm:
            return length >= 4;
        case TileMode::TwoColour:
            return length >= codec::kTwoColourLayout.PayloadBytes() && IsPaletteTile(record.head);
        case TileMode::FourColour:
            return length >= codec::kFourColourLayout.PayloadBytes() && IsPaletteTile(record.head);
        case TileMode::SixteenColour:
            return length >= codec::kSixteenColourLayout.PayloadBytes() &&
                   IsPaletteTile(record.head);
        case TileMode::Yuv16:
            return length >= kYuv16Bytes && IsPaletteTile(record.head);
        case TileMode::Rgb565:
            return length >= 4 && IsPaletteTile(record.head);
        case TileMode::CopyRect:
            return length >= 12;
        case TileMode::Palette256:
            return length >= 2;
        case TileMode::YuvResidual:
            return length >= 1;
        default:
            return true;
    }
}

}  // namespace

TileHandOff DecodeTileRecord(HostImageView image, const TileRecordView& record,
                             const FrameHeader& header, TileDecodeScratch& scratch) {
    const TileRecordHeader& head = record.head;
    if (head.mode == TileMode::VideoHandoff) {
        return DecodeVideoHandoff(image, record, header, scratch);
    }
    if (!MeetsModeNeeds(record)) {
        return DecodeRaw(image, record);
    }
    const uint8_t* data = record.data.data();
    switch (head.mode) {
        case TileMode::Solid:
            FillSolid(image, head, data);
            return Exact(head);
        case TileMode::TwoColour:
            DrawIndexedTile(image, head, data, codec::kTwoColourLayout);
            return Exact(head);
        case TileMode::FourColour:
            DrawIndexedTile(image, head, data, codec::kFourColourLayout);
            return Exact(head);
        case TileMode::SixteenColour:
            DrawIndexedTile(image, head, data, codec::kSixteenColourLayout);
            return Exact(head);
        case TileMode::Yuv16:
            DrawYuv16(image, head, data);
            return Video(head, header.generation);
        case TileMode::CopyRect:
            return DecodeCopyRect(image, record);
        case TileMode::Dpcm:
            return DecodeDpcm(image, record);
        case TileMode::Palette256:
            return DrawPalette256(image, head, record.data) ? Exact(head) : TileHandOff{};
        case TileMode::YuvResidual:
            ApplyYuvResidual(image, record, scratch);
            return Video(head, header.generation);
        case TileMode::Rgb565:
            return DrawRgb565(image, head, record.data) ? Exact(head) : TileHandOff{};
        default:
            return DecodeRaw(image, record);
    }
}

}  // namespace velmor
