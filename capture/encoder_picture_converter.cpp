#include "capture/encoder_picture_converter.h"

#include <algorithm>
#include <cstring>

#include <libyuv/convert_from_argb.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace velmor {

namespace {

constexpr uint32_t kMacroblock = 16;

bool FitsFrame(const BgraPictureView& picture, const AVFrame& frame) {
    return picture.pixels != nullptr && picture.width != 0 && picture.height != 0 &&
           frame.width == static_cast<int>(EvenCodedSize(picture.width)) &&
           frame.height == static_cast<int>(EvenCodedSize(picture.height));
}

// Converts the rectangle from (x, y), both even, of `width` x `height` pixels, and
// repeats an odd last column or row into the padding where the rectangle reaches it.
// The conversion is local to each 2x2 block, so pieces converted apart give the planes
// a whole conversion gives.
bool ConvertRectangle(const BgraPictureView& picture, AVFrame& frame, uint32_t x, uint32_t y,
                      uint32_t width, uint32_t height) {
    const size_t stride = picture.strideBytes;
    uint8_t* luma = frame.data[0] + size_t(y) * frame.linesize[0] + x;
    uint8_t* u = frame.data[1] + size_t(y / 2) * frame.linesize[1] + x / 2;
    uint8_t* v = frame.data[2] + size_t(y / 2) * frame.linesize[2] + x / 2;
    // libyuv's "ARGB" is B, G, R, A in memory, our BGRA.
    if (libyuv::ARGBToJ420(picture.pixels + size_t(y) * stride + size_t(x) * 4,
                           static_cast<int>(stride), luma, frame.linesize[0], u, frame.linesize[1],
                           v, frame.linesize[2], static_cast<int>(width),
                           static_cast<int>(height)) != 0) {
        return false;
    }
    // The chroma planes already cover the padding: libyuv rounds their size up.
    const int lumaStride = frame.linesize[0];
    if ((picture.width & 1) && x + width == picture.width) {
        for (uint32_t row = 0; row < height; ++row) {
            luma[row * lumaStride + width] = luma[row * lumaStride + width - 1];
        }
    }
    if ((picture.height & 1) && y + height == picture.height) {
        const size_t bytes = width + ((picture.width & 1) && x + width == picture.width ? 1 : 0);
        std::memcpy(luma + height * lumaStride, luma + (height - 1) * lumaStride, bytes);
    }
    return true;
}

// Marks in `changed` (one entry per macroblock column) the macroblocks of the band of
// rows [y0, y1) whose pixels differ between the two pictures.
void FindChangedInBand(const BgraPictureView& picture, const uint8_t* previous, uint32_t y0,
                       uint32_t y1, std::vector<uint8_t>& changed) {
    const size_t stride = picture.strideBytes;
    const size_t rowBytes = size_t(picture.width) * 4;
    const uint32_t columns = static_cast<uint32_t>(changed.size());
    uint32_t left = columns;
    for (uint32_t y = y0; y < y1 && left > 0; ++y) {
        const uint8_t* now = picture.pixels + y * stride;
        const uint8_t* before = previous + y * stride;
        // A whole row first: most rows of a keystroke's picture match.
        if (std::memcmp(now, before, rowBytes) == 0) {
            continue;
        }
        for (uint32_t column = 0; column < columns; ++column) {
            if (changed[column] != 0) {
                continue;
            }
            const size_t x = size_t(column) * kMacroblock * 4;
            const size_t bytes = std::min<size_t>(kMacroblock * 4, rowBytes - x);
            if (std::memcmp(now + x, before + x, bytes) != 0) {
                changed[column] = 1;
                --left;
            }
        }
    }
}

}  // namespace

bool ConvertBgraToFullRangeI420(const BgraPictureView& picture, AVFrame& frame) {
    return FitsFrame(picture, frame) &&
           ConvertRectangle(picture, frame, 0, 0, picture.width, picture.height);
}

bool ConvertChangedMacroblocks(const BgraPictureView& picture, const uint8_t* previous,
                               AVFrame& frame, std::vector<uint8_t>& unchanged) {
    if (!FitsFrame(picture, frame)) {
        return false;
    }
    const uint32_t columns = MacroblockCount(picture.width);
    const uint32_t rows = MacroblockCount(picture.height);
    unchanged.assign(size_t(columns) * rows, previous != nullptr ? 1 : 0);
    if (previous == nullptr) {
        return ConvertRectangle(picture, frame, 0, 0, picture.width, picture.height);
    }
    std::vector<uint8_t> changed(columns);
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t y0 = row * kMacroblock;
        const uint32_t y1 = std::min(y0 + kMacroblock, picture.height);
        std::fill(changed.begin(), changed.end(), 0);
        FindChangedInBand(picture, previous, y0, y1, changed);
        // Each run of changed macroblocks is converted in one piece.
        for (uint32_t column = 0; column < columns;) {
            if (changed[column] == 0) {
                ++column;
                continue;
            }
            const uint32_t first = column;
            while (column < columns && changed[column] != 0) {
                unchanged[size_t(row) * columns + column] = 0;
                ++column;
            }
            const uint32_t x0 = first * kMacroblock;
            const uint32_t x1 = std::min(column * kMacroblock, picture.width);
            if (!ConvertRectangle(picture, frame, x0, y0, x1 - x0, y1 - y0)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace velmor
