#include "capture/cursor_info.h"

#include <cmath>
#include <memory>

#include "base/thread_annotations.h"
#include "platform/cursor_source.h"

namespace velmor {

namespace {

constexpr uint32_t kCursorShown = 1;

// One display connection for the queries, opened on first use and reopened once when
// a query fails (the display server went away and came back). Process-wide because
// the pointer is the display's.
Mutex g_pointerMutex;
std::unique_ptr<platform::CursorSource> g_pointerSource GUARDED_BY(g_pointerMutex);

common::Result<platform::PointerLocation> QueryPointer() REQUIRES(g_pointerMutex) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!g_pointerSource) {
            auto created = platform::CreateCursorSource();
            if (!created) {
                return common::Unexpected{created.error()};
            }
            g_pointerSource = std::move(*created);
        }
        auto location = g_pointerSource->Location();
        if (location) {
            return location;
        }
        g_pointerSource.reset();
    }
    return common::Fail(common::ErrorCode::kNotFound, "pointer position unavailable");
}

}  // namespace

bool GetCursorInfo(CURSORINFO* info) {
    if (info == nullptr) {
        return false;
    }
    MutexLock lock(g_pointerMutex);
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
