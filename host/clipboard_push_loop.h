#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/host_stream_state.h"
#include "clipboard/clipboard_exchange.h"
#include "clipboard/oversized_copy.h"
#include "host/host_screens.h"
#include "platform/wake_signal.h"
#include "protocol/session_sender.h"

namespace velmor {

// What one connection's clipboard push loop works with; everything outlives the loop.
struct ClipboardPushContext {
    const std::string& tag;
    const platform::RunFlag& running;
    // A watch-only meeting guest is never sent this host's clipboard.
    const std::atomic<bool>& meeting;
    SessionSender& sender;
    // The session's clipboard exchange with the viewer: what goes to it.
    ClipboardExchange& exchange;
    // The published frames a push gives way to, and its bulk-transfer hold.
    HostStreamState& stream;
    // Whether this host starts with the user's session; empty when nobody can tell,
    // and then the viewer is not told otherwise.
    std::function<bool()> installedAsLoginItem;
    // How long the first push waits for the viewer's first key frame.
    int firstKeyframeWaitMs = 4000;
    // The count of published key frames read before the viewer's first key frame was
    // asked for: the capture thread may publish it before this loop's thread runs, and
    // the hold would then wait for one more. Empty: the count as the loop starts.
    std::optional<uint64_t> keyframesBeforeRequest = std::nullopt;
    // The HostScreens and HostScreenSize notice values when the host's screens changed
    // since the last call (the first call always answers); empty when the viewer is
    // never told.
    std::function<std::optional<HostScreensNotices>()> hostScreens = nullptr;
    // Tells the person here of a copy too large to send to this viewer; the viewer is
    // told with a notice.
    std::function<void(const OversizedCopy&)> copyNotSent = nullptr;
};

// Thread body: sends the connection's one-time notices (that this host keeps the
// clipboard through a cut, this host's build, then whether it is not installed, then its
// screens), then, in "CLIP" chunks, each copy made here from the session's start (and,
// to a viewer that keeps the clipboard through a cut, the copy owed from the session
// before), and the screens whenever they change, until the connection ends or a send
// fails; a display the capture cannot read is told of with a HostScreenUnreadable
// notice, once for each reason. A copy too large to send is told of instead.
void ClipboardPushLoop(const ClipboardPushContext& context);

// Sends one payload in 16 KiB chunks, giving way between chunks to any viewer's input
// (250 ms at most over the whole payload, so a viewer that keeps typing holds no copy
// back) and to new video frames; false when a send failed or the connection or the
// application is ending.
bool PushClipboardPayload(const ClipboardPushContext& context, const ClipboardPayload& payload);

}  // namespace velmor
