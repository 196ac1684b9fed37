#pragma once

#include <cstdint>
#include <memory>

#include "base/thread_annotations.h"
#include "platform/cursor_source.h"

namespace velmor {

// Where the host's pointer is, in desktop pixels, as the tile encoder's cursor
// position record needs it.
struct CURSORINFO {
    uint32_t cbSize = 0;  // neither read nor written
    uint32_t flags = 0;   // 1 = shown
    void* hCursor = nullptr;
    struct {
        int64_t x = 0;
        int64_t y = 0;
    } ptScreenPos;
};

// Reads where the pointer is through a display connection of its own, opened on first
// use and reopened once when a query fails (the display server went away and came back).
// The capture session keeps one for the cursor records of its frames.
class CursorInfoReader {
  public:
    CursorInfoReader() = default;
    ~CursorInfoReader();
    CursorInfoReader(const CursorInfoReader&) = delete;
    CursorInfoReader& operator=(const CursorInfoReader&) = delete;

    // Fills `info` with the pointer's position (shown, no cursor handle); false when
    // `info` is null or the pointer cannot be read. Safe from any thread.
    bool GetCursorInfo(CURSORINFO* info);

  private:
    common::Result<platform::PointerLocation> QueryPointer() REQUIRES(mutex_);

    Mutex mutex_;
    std::unique_ptr<platform::CursorSource> source_ GUARDED_BY(mutex_);
};

}  // namespace velmor
