/*
 * Keeps one screen rectangle per owner pointer under a mutex; Guard replaces an owner's earlier
 * rectangle, and IsGuarded checks every rectangle in turn.
 */
#include "platform/guarded_screen_areas.h"

namespace velmor::prompts {

void GuardedScreenAreas::Guard(const void* owner, int x, int y, int width, int height) {
    std::lock_guard lock(mutex_);
    areas_[owner] = Area{x, y, width, height};
}

void GuardedScreenAreas::Unguard(const void* owner) {
    std::lock_guard lock(mutex_);
    areas_.erase(owner);
}

bool GuardedScreenAreas::IsGuarded(int x, int y) const {
    std::lock_guard lock(mutex_);
    for (const auto& [owner, area] : areas_) {
        // Bounds are half-open: x=100 with width 50 covers 100 to 149, and a zero size covers
        // nothing.
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
            return true;
        }
    }
    return false;
}

}  // namespace velmor::prompts
