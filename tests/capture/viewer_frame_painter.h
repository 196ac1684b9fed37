#pragma once

// A viewer's reading of whole tile-frame messages: the header, the LZ4 payload, then
// either a whole picture (full size or the half-size YUV keyframe) or tile records
// painted with the records' own description.

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "codec/pixel_converters.h"
#include "protocol/tile_frame_reader.h"
#include "tests/capture/viewer_tile_painter.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor::test {

// One record of the last tile frame applied.
struct AppliedRecord {
    TileRecordHeader head;
    std::vector<uint8_t> data;
};

class ViewerFramePainter {
  public:
    ViewerFramePainter(uint32_t width, uint32_t height) {
        picture_.width = width;
        picture_.height = height;
        picture_.pixels.assign(size_t(width) * height * 4, 0);
    }

    const ViewerPicture& Picture() const { return picture_; }
    // The records of the last message applied, in order; none for a keyframe.
    const std::vector<AppliedRecord>& LastRecords() const { return records_; }

    // Applies one message; false when the reader refuses it or a record does not fit
    // its mode.
    bool Apply(const FrameHeader& header, std::span<const uint8_t> payload) {
        records_.clear();
        const std::vector<uint8_t> message = MessageOf(header, payload);
        const auto frame = ReadTileFrame(message, expander_);
        if (!frame) {
            ADD_FAILURE() << frame.error().message;
            return false;
        }
        if (frame->header.IsPixellessKeyframe()) {
            return true;
        }
        if (frame->header.IsLowBandwidthKeyframe()) {
            const int halfWidth = int(picture_.width / 2);
            const int halfHeight = int(picture_.height / 2);
            std::vector<uint8_t> half(size_t(halfWidth) * halfHeight * 4);
            Yuv420ToRgb(frame->payload.data(), halfWidth, halfHeight, half.data(), halfWidth * 4);
            Upsample2xRgba(half.data(), halfWidth, halfHeight, picture_.pixels.data(),
                           int(picture_.width), int(picture_.height));
            return true;
        }
        if (frame->header.IsWholeImageKeyframe()) {
            picture_.pixels.assign(frame->payload.begin(), frame->payload.end());
            return true;
        }
        TileRecordWalker walker(frame->header, frame->payload);
        bool painted = true;
        while (auto record = walker.Next()) {
            records_.push_back({record->head, {record->data.begin(), record->data.end()}});
            const TileMode mode = record->head.mode;
            if (ClassOfTileMode(mode) == TileModeClass::Context || mode == TileMode::VideoHandoff ||
                mode == TileMode::CursorPosition) {
                continue;
            }
            painted = record->insidePicture && PaintTileRecord(picture_, *record) && painted;
        }
        return painted && !walker.truncated() && walker.taken() == frame->header.recordCount;
    }

    // Spoils every pixel of rows [y0, y0 + rows), as a lost or misapplied update would.
    void SpoilRows(uint32_t y0, uint32_t rows) {
        const size_t rowBytes = size_t(picture_.width) * 4;
        for (uint32_t y = y0; y < std::min(picture_.height, y0 + rows); ++y) {
            for (size_t i = 0; i < rowBytes; ++i) {
                picture_.pixels[y * rowBytes + i] ^= 0x5A;
            }
        }
    }

    // The pixels (alpha aside) that differ from `expected`, packed BGRA of the same size.
    size_t DifferingPixels(const std::vector<uint8_t>& expected) const {
        size_t differing = 0;
        for (size_t i = 0; i + 4 <= expected.size() && i + 4 <= picture_.pixels.size(); i += 4) {
            differing += std::memcmp(&expected[i], &picture_.pixels[i], 3) != 0 ? 1 : 0;
        }
        return differing + (expected.size() != picture_.pixels.size() ? 1 : 0);
    }
    // The same within the `w` x `h` rectangle at (x, y), where `expected` is a whole
    // picture of this size.
    size_t DifferingPixelsIn(const std::vector<uint8_t>& expected, uint32_t x, uint32_t y,
                             uint32_t w, uint32_t h) const {
        size_t differing = 0;
        for (uint32_t row = y; row < std::min(y + h, picture_.height); ++row) {
            for (uint32_t column = x; column < std::min(x + w, picture_.width); ++column) {
                const size_t i = (size_t(row) * picture_.width + column) * 4;
                differing += std::memcmp(&expected[i], &picture_.pixels[i], 3) != 0 ? 1 : 0;
            }
        }
        return differing;
    }

  private:
    ViewerPicture picture_;
    FramePayloadExpander expander_;
    std::vector<AppliedRecord> records_;
};

}  // namespace velmor::test
