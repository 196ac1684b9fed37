#pragma once

#include <atomic>
#include <string>

#include "capture/cursor_broadcaster.h"
#include "platform/wake_signal.h"
#include "protocol/session_sender.h"

namespace velmor {

// What one connection's cursor push loop works with; everything outlives the loop.
struct CursorPushContext {
    const std::string& tag;
    const platform::RunFlag& running;
    // The viewer draws the cursor from its own channel.
    const std::atomic<bool>& cursorOn;
    SessionSender& sender;
    // Where the capture's cursor packets come from.
    hostcursor::CursorBroadcaster& broadcaster;
};

// Thread body: sends the host's cursor shape and position packets as "CURS" messages
// while the viewer has the cursor channel on, until the connection ends or a send fails.
void CursorPushLoop(const CursorPushContext& context);

}  // namespace velmor
