#include "capture/cursor_info.h"

#include <cmath>
#include <memory>

namespace velmor {

namespace {

constexpr uint32_t kCursorShown = 1;

}  // namespace

CursorInfoReader::~CursorInfoReader() = default;

common::Result<platform::PointerLocation> CursorInfoReader::QueryPointer() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!source_) {
            auto created = platform::CreateCursorSource();
            if (!created) {
                return common::Unexpected{created.error()};
            }
            source_ = std::move(*created);
        }
        auto location = source_->Location();
        if (location) {
            return location;
        }
        source_.reset();
    }
    return common::Fail(common::ErrorCode::kNotFound, "pointer position unavailable");
}

bool CursorInfoReader::GetCursorInfo(CURSORINFO* info) {
    if (info == nullptr) {
        return false;
    }
    MutexLock lock(mutex_);
    const auto location = QueryPointer();
    if (!location) {
        return false;
    }
    // X11 measures the desktop in pixels from the top left, as the record does; a very
    // large rectangle is captured smaller, and the distance from its corner follows
    // the capture.
    const platform::DisplayGeometry& display = location->captured;
    const platform::CaptureScale scale = platform::CaptureScaleOf(display.width, display.height);
    info->flags = kCursorShown;
    info->hCursor = nullptr;
    info->ptScreenPos.x = display.x + std::llround((location->x - display.x) * scale.x);
    info->ptScreenPos.y = display.y + std::llround((location->y - display.y) * scale.y);
    return true;
}

}  // namespace velmor
