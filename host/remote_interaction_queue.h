#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>

#include "protocol/input_packet.h"

namespace velmor {

enum class RemoteCommandKind : uint32_t {
    kRemoteInput = 0,
    kActionCommand = 2,
    // The viewer's connection ended: let go of what it still holds. Queued in place of
    // whatever that viewer still had queued, so none of it can press anything afterwards.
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
};
// A command holds nothing beside itself, so a lane's bound in commands bounds its bytes
// too: clipboard payloads wait for the clipboard elsewhere, one per viewer
// (ClipboardApplyWorker).
static_assert(std::is_trivially_copyable_v<RemoteCommand>);

// The host's queue of remote commands: many producers (one per connection), one consumer
// (the remote-interaction thread). Each viewer has a lane of its own, bounded, and the
// consumer takes from the lanes in turn, so a viewer that floods the host delays only
// itself. What a viewer queued stays queued while the consumer is stopped and started
// again; only the viewer's leaving takes it away.
class RemoteInteractionQueue {
  public:
    // Commands one viewer may have queued. Enough for a burst of typing or a pasted
    // text's keys; past it the viewer loses its own oldest commands (see Push).
    static constexpr size_t kViewerBound = 512;

    // Appends the command to its viewer's lane and wakes the consumer. A pointer move
    // right behind another move with the same a only updates that move's position, so
    // a slow consumer never works through stale positions. A lane at its bound first
    // loses its oldest pointer move, else its oldest press (key, button, wheel, typed
    // character, action), else its oldest release of a code no key has, or release or
    // lock notice a later one repeats (the same key, whatever code names it, or button):
    // a release that lets go of something is never lost, nor a departed viewer's.
    void Push(RemoteCommand command);
    // The oldest command of the next viewer's lane in turn, waiting up to `timeoutMs`
    // while every lane is empty and the queue is not stopped. A stopped queue still hands
    // out what it holds; false once it is empty.
    bool Pop(RemoteCommand& out, int timeoutMs);
    // `viewer` is gone: what it still had queued is dropped, and a release of what it
    // holds is queued in its place.
    void Leave(uint64_t viewer);
    // Wakes every waiter; Pop no longer waits. Lanes of viewers that left are dropped:
    // stopping the consumer lets go of everything they held.
    void Stop();
    // Pop waits again; what is queued stays.
    void Resume();
    size_t Size() const;
    // What `viewer` has queued.
    size_t Size(uint64_t viewer) const;

  private:
    struct Lane {
        std::deque<RemoteCommand> commands;
        bool left = false;
        // Commands lost over the bound.
        size_t dropped = 0;
    };

    void MakeRoom(Lane& lane);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<uint64_t, Lane> lanes_;
    // The viewer served last; the next turn goes to the next viewer after it.
    uint64_t lastServed_ = 0;
    bool stopped_ = false;
};

}  // namespace velmor
