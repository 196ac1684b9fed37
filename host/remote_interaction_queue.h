#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "clipboard/received_files_bounds.h"
#include "protocol/input_packet.h"

namespace velmor {

enum class RemoteCommandKind : uint32_t {
    kRemoteInput = 0,
    kClipboardPayload = 1,
    kActionCommand = 2,
    // The viewer's connection ended: let go of what it still holds. Queued behind that
    // viewer's last input, so none of it can press anything again afterwards.
    kReleaseHeldInput = 3,
};

// One command from a viewer's upstream reader to the remote-interaction thread.
struct RemoteCommand {
    // The connection's command sequence, from 1; informational.
    uint64_t seq = 0;
    RemoteCommandKind kind = RemoteCommandKind::kRemoteInput;
    // The connection the command came from (its socket).
    uint64_t viewer = 0;
    // The received packet (input and action commands).
    InputPacket packet;
    // Clipboard payloads only: the sending viewer as the clipboard sync knows it, and
    // type, bytes and hash.
    uint64_t clipPeer = 0;
    uint8_t clipType = 1;
    std::vector<uint8_t> payload;
    uint64_t hash = 0;
    // Clipboard payloads only: tells both ends of files refused.
    std::function<void(const FilesRefusal&)> onFilesRefused;
};

// The host's one queue of remote commands: many producers (one per connection), one
// consumer (the remote-interaction thread).
class RemoteInteractionQueue {
  public:
    // Appends the command and wakes the consumer. A pointer move right behind another
    // move with the same a only updates that move's position, so a slow consumer never
    // works through stale positions.
    void Push(RemoteCommand command);
    // The oldest command, waiting up to `timeoutMs` while the queue is empty and not
    // stopped. A stopped queue still hands out what it holds; false once it is empty.
    bool Pop(RemoteCommand& out, int timeoutMs);
    // Drops every queued command and clears the stop.
    void Reset();
    // Wakes every waiter; Pop no longer waits.
    void Stop();
    size_t Size() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<RemoteCommand> items_;
    bool stopped_ = false;
};

}  // namespace velmor
