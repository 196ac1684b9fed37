/*
 * Implements rectangle intersection and the region edits. Add and IntersectWith drop empty
 * rectangles, so they never add one to a region.
 */
#include "platform/pixel_region.h"

#include <algorithm>

namespace velmor::platform {

PixelRect PixelRect::Intersect(const PixelRect& other) const {
    PixelRect result{std::max(left, other.left), std::max(top, other.top),
                     std::min(right, other.right), std::min(bottom, other.bottom)};
    // Disjoint rectangles come back as the all-zero rectangle. For example, {0,0,10,10} with
    // {20,20,30,30} gives {20,20,10,10}, which is empty and so becomes {}.
    return result.IsEmpty() ? PixelRect{} : result;
}

void PixelRegion::Add(const PixelRect& rect) {
    if (!rect.IsEmpty()) {
        rects_.push_back(rect);
    }
}

void PixelRegion::IntersectWith(const PixelRect& clip) {
    std::vector<PixelRect> kept;
    kept.reserve(rects_.size());
    for (const PixelRect& rect : rects_) {
        const PixelRect part = rect.Intersect(clip);
        if (!part.IsEmpty()) {
            kept.push_back(part);
        }
    }
    rects_ = std::move(kept);
}

void PixelRegion::Translate(int32_t dx, int32_t dy) {
    for (PixelRect& rect : rects_) {
        // Shifting keeps each width and height unchanged.
        rect = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
    }
}

}  // namespace velmor::platform
