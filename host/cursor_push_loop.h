#pragma once

#include <atomic>
#include <functional>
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
    // Whether the viewer is kept from the host's pointer, as a meeting guest the host
    // does not present to is. Empty: never.
    std::function<bool()> withheld;
};

// Thread body: sends the host's cursor shape and position packets as "CURS" messages
// while the viewer has the cursor channel on and is not kept from the pointer, until the
// connection ends or a send fails. A viewer that gets the pointer again starts from its
// present shape and position.
void CursorPushLoop(const CursorPushContext& context);

}  // namespace velmor
