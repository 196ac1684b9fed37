/*
 * Forwards the capture's cursor packets to one viewer. A lazily created subscription to the
 * broadcaster exists only while the viewer wants the cursor and is not withheld from it. Dropping
 * it while paused means resuming starts a new subscription, from the present shape.
 */
#include "host/cursor_push_loop.h"

#include <chrono>

#include "base/logger.h"
#include "capture/cursor_broadcaster.h"
#include "foundation/process_state.h"
#include "protocol/cursor_message.h"

namespace velmor {
namespace {

constexpr uint32_t kPacketWaitMs = 200;

// The loop's subscription to the cursor publisher, dropped while the viewer does not
// want the channel.
class CursorSubscription {
  public:
    explicit CursorSubscription(hostcursor::CursorBroadcaster& broadcaster)
        : broadcaster_(broadcaster) {}
    ~CursorSubscription() { Drop(); }
    // Subscribes on first use after construction or after a Drop.
    uint64_t Id() {
        if (id_ == 0) {
            id_ = broadcaster_.Subscribe();
        }
        return id_;
    }
    void Drop() {
        broadcaster_.Unsubscribe(id_);
        id_ = 0;
    }

  private:
    hostcursor::CursorBroadcaster& broadcaster_;
    uint64_t id_ = 0;
};

}  // namespace

void CursorPushLoop(const CursorPushContext& c) {
    CursorSubscription subscription(c.broadcaster);
    uint64_t packets = 0;
    while (g_appRunning && c.running) {
        // While paused, the loop sleeps 100 ms between checks so it notices resumption and
        // shutdown.
        if (!c.cursorOn || (c.withheld && c.withheld())) {
            subscription.Drop();
            c.running.WaitFor(std::chrono::milliseconds(100));
            continue;
        }
        std::vector<uint8_t> packet;
        // The 200 ms wait bound lets the loop recheck the run flags; empty or oversized packets
        // are skipped, not sent.
        if (!c.broadcaster.WaitForPacket(subscription.Id(), packet, kPacketWaitMs) ||
            packet.empty() || packet.size() > kMaxCursorPacketBytes) {
            continue;
        }
        CursorHeader header;
        header.packetLength = static_cast<uint32_t>(packet.size());
        // A failed send ends the loop.
        if (!c.sender.SendHeaderThenPayloadAndWait(EncodeCursorHeader(header), packet)) {
            break;
        }
        ++packets;
    }
    subscription.Drop();
    if (packets > 0) {
        common::Logger::GetCoreLogger()->info("{}: cursor channel ended - {} shape update(s) sent.",
                                              c.tag, packets);
    }
}

}  // namespace velmor
