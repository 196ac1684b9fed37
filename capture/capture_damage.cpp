#include "capture/capture_damage.h"

#include <algorithm>
#include <cstring>

#include "protocol/tile_frame_format.h"

namespace velmor {

namespace {

constexpr uint32_t kTileEdge = kTileSize;
constexpr size_t kMaxPendingRects = 4096;

}  // namespace

void CaptureDamage::FindAndPublish(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                                   uint32_t height, uint32_t columns, uint32_t rows) {
    const uint32_t w = width;
    const uint32_t h = height;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const size_t pictureBytes = rowBytes * h;
    if (reference_.size() != pictureBytes) {
        reference_.assign(pictureBytes, 0);
        MarkWholeFrame();
        for (uint32_t y = 0; y < h; ++y) {
            std::memcpy(reference_.data() + y * rowBytes, pixels + y * bytesPerRow, rowBytes);
        }
        return;
    }
    if (w == 0 || h == 0) {
        return;
    }
    // A whole pixel row is compared first, and only a row that differs is compared
    // tile by tile, which finds each tile's first differing row with far fewer
    // comparisons. Rows above that row already match, so bringing the reference up to
    // date only copies the differing tiles from there down.
    std::vector<DamageRect> damage;
    columns = std::max<uint32_t>(columns, 1);
    rows = std::max<uint32_t>(rows, 1);
    constexpr uint32_t kUnchanged = ~0u;
    std::vector<uint32_t> firstDifferingRow(columns);
    for (uint32_t ty = 0; ty < rows; ++ty) {
        const uint32_t y0 = ty * kTileEdge;
        const uint32_t th = std::min(kTileEdge, h - y0);
        std::fill(firstDifferingRow.begin(), firstDifferingRow.end(), kUnchanged);
        uint32_t tilesLeft = columns;
        for (uint32_t i = 0; i < th && tilesLeft > 0; ++i) {
            const uint8_t* captured = pixels + (y0 + i) * bytesPerRow;
            const uint8_t* reference = reference_.data() + (y0 + i) * rowBytes;
            if (std::memcmp(captured, reference, rowBytes) == 0) {
                continue;
            }
            for (uint32_t tx = 0; tx < columns; ++tx) {
                const uint32_t x0 = tx * kTileEdge;
                if (firstDifferingRow[tx] == kUnchanged &&
                    std::memcmp(captured + x0 * 4, reference + x0 * 4,
                                static_cast<size_t>(std::min(kTileEdge, w - x0)) * 4) != 0) {
                    firstDifferingRow[tx] = i;
                    --tilesLeft;
                }
            }
        }
        for (uint32_t tx = 0; tx < columns; ++tx) {
            if (firstDifferingRow[tx] == kUnchanged) {
                continue;
            }
            const uint32_t x0 = tx * kTileEdge;
            const uint32_t tw = std::min(kTileEdge, w - x0);
            damage.push_back(
                {x0, y0, x0 + static_cast<int64_t>(tw), y0 + static_cast<int64_t>(th)});
            for (uint32_t i = firstDifferingRow[tx]; i < th; ++i) {
                std::memcpy(reference_.data() + (y0 + i) * rowBytes + x0 * 4,
                            pixels + (y0 + i) * bytesPerRow + x0 * 4, static_cast<size_t>(tw) * 4);
            }
        }
    }
    Publish(damage);
}

void CaptureDamage::Publish(std::span<const DamageRect> rects) {
    std::lock_guard lock(mutex_);
    if (wholeFrame_) {
        return;
    }
    if (pending_.size() + rects.size() <= kMaxPendingRects) {
        pending_.insert(pending_.end(), rects.begin(), rects.end());
    } else {
        wholeFrame_ = true;
        pending_.clear();
    }
}

void CaptureDamage::MarkWholeFrame() {
    std::lock_guard lock(mutex_);
    wholeFrame_ = true;
    pending_.clear();
}

bool CaptureDamage::Take(std::vector<DamageRect>& rects) {
    rects.clear();
    std::lock_guard lock(mutex_);
    const bool whole = wholeFrame_;
    wholeFrame_ = false;
    rects.swap(pending_);
    return whole;
}

}  // namespace velmor
