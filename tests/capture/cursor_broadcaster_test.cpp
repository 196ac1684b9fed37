/*
 * Tests the cursor broadcaster's per-subscriber packet queues. A shape goes out in full (its
 * definition) the first time a subscriber needs it and by reference after that, unless the publish
 * is forced. A new subscriber starts with the latest position and the current shape. A full queue
 * drops its oldest packet and forgets any definition that went with it. A blocked wait ends on a
 * packet, on its time-out or on an unsubscribe. Packets are built with the cursor packet builders,
 * so each expectation compares exact bytes.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "capture/cursor_broadcaster.h"
#include "capture/cursor_packet.h"
#include "tests/support/blocked_waiter.h"
#include "tests/support/hang_limit.h"

namespace velmor::hostcursor {
namespace {

using namespace std::chrono_literals;
using Packets = std::vector<std::vector<uint8_t>>;

// A position packet at (x, 0) with both flags set, so packets for different x differ and their
// order can be checked.
std::vector<uint8_t> Position(int16_t x) {
    return BuildPosition(true, x, 0, true);
}

struct Shape {
    uint64_t id;
    std::vector<uint8_t> definition;
    std::vector<uint8_t> reference;
};

// A 2x2 shape takes 16 pixel bytes, filled with the id's low byte so two shapes' definitions
// differ in their pixels as well as in their id. The reference carries 0 and 0 after the id.
Shape MakeShape(uint64_t id) {
    CursorShape shape;
    shape.id = id;
    shape.width = shape.height = 2;
    shape.pixels.assign(16, static_cast<uint8_t>(id));
    return {id, BuildShapeDefinition(shape), BuildShapeReference(id, 0, 0)};
}

// force is passed straight through; the first test shows it sends the definition again to a
// subscriber that already knows the shape.
void Publish(CursorBroadcaster& broadcaster, const Shape& shape, bool force = false) {
    broadcaster.PublishShape(shape.id, shape.definition, shape.reference, force);
}

// Every packet queued for `id`, oldest first, without waiting.
std::vector<std::vector<uint8_t>> Drain(CursorBroadcaster& broadcaster, uint64_t id) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> packet;
    // A zero time-out makes each wait return false as soon as the queue is empty, so the loop ends
    // without blocking.
    while (broadcaster.WaitForPacket(id, packet, 0)) {
        packets.push_back(packet);
    }
    return packets;
}

TEST(CursorBroadcasterTest, EachSubscriberGetsEveryShapeDefinedOnce) {
    CursorBroadcaster broadcaster;
    const Shape arrow = MakeShape(11), hand = MakeShape(22);
    const uint64_t first = broadcaster.Subscribe();
    Publish(broadcaster, arrow);
    Publish(broadcaster, hand);
    // The first subscriber already has arrow's definition, so the third publish only queues a
    // reference.
    Publish(broadcaster, arrow);
    EXPECT_EQ(Drain(broadcaster, first),
              (Packets{arrow.definition, hand.definition, arrow.reference}));

    // A viewer that arrives later starts with the current shape in full, and gets
    // pixels for shapes the first viewer already knows.
    const uint64_t second = broadcaster.Subscribe();
    Publish(broadcaster, hand);
    Publish(broadcaster, arrow);
    // Arrow was the current shape when the second subscriber arrived, so it gets arrow's
    // definition at subscribe. Hand is then new to it and goes out in full, and arrow comes back
    // by reference.
    EXPECT_EQ(Drain(broadcaster, second),
              (Packets{arrow.definition, hand.definition, arrow.reference}));
    // The first subscriber knows both shapes, so it gets only references.
    EXPECT_EQ(Drain(broadcaster, first), (Packets{hand.reference, arrow.reference}));

    // Forcing sends the definition even though the first subscriber already knows hand.
    Publish(broadcaster, hand, /*force=*/true);
    EXPECT_EQ(Drain(broadcaster, first), (Packets{hand.definition}));
}

TEST(CursorBroadcasterTest, NewSubscriberStartsWithLatestPosition) {
    CursorBroadcaster broadcaster;
    // With no subscriber, each position replaces the previous one, and only Position(6) is there
    // to prime the newcomer.
    broadcaster.Publish(Position(5));  // nobody listens yet
    broadcaster.Publish(Position(6));
    const uint64_t id = broadcaster.Subscribe();
    EXPECT_EQ(Drain(broadcaster, id), (Packets{Position(6)}));
}

TEST(CursorBroadcasterTest, FullQueueDropsOldestAndForgetsItsDefinition) {
    CursorBroadcaster broadcaster;
    const uint64_t id = broadcaster.Subscribe();
    const Shape arrow = MakeShape(11);
    Publish(broadcaster, arrow);
    // Eight positions after the definition overfill the queue. Position(1) left at the front shows
    // that only the definition, the oldest packet, was dropped.
    for (int16_t x = 1; x <= 8; ++x) {
        broadcaster.Publish(Position(x));
    }
    auto packets = Drain(broadcaster, id);
    ASSERT_EQ(packets.size(), CursorBroadcaster::kQueueLimit);
    EXPECT_EQ(packets.front(), Position(1));
    EXPECT_EQ(packets.back(), Position(8));

    // The definition never reached the viewer, so the shape goes out in full again.
    Publish(broadcaster, arrow);
    EXPECT_EQ(Drain(broadcaster, id), (Packets{arrow.definition}));
}

TEST(CursorBroadcasterTest, WaitEndsOnPacketTimeoutOrUnsubscribe) {
    CursorBroadcaster broadcaster;
    std::vector<uint8_t> packet{9, 9};
    // Id 0 and an id that was never handed out both fail after the time-out, and neither creates a
    // subscriber.
    EXPECT_FALSE(broadcaster.WaitForPacket(0, packet, 10));
    EXPECT_FALSE(broadcaster.WaitForPacket(12345, packet, 10));
    EXPECT_FALSE(broadcaster.HasSubscribers());

    const uint64_t id = broadcaster.Subscribe();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(broadcaster.HasSubscribers());
    // A subscribed id with an empty queue waits 20 ms and returns false.
    EXPECT_FALSE(broadcaster.WaitForPacket(id, packet, 20));

    // A packet and an unsubscribe each end a wait that is under way, well inside its
    // time-out.
    bool got = false;
    {
        // The 10 000 ms time-out is much longer than the test waits, so a return shows the publish
        // woke the waiter.
        test::BlockedWaiter viewer([&] { got = broadcaster.WaitForPacket(id, packet, 10'000); });
        ASSERT_TRUE(viewer.Blocked());
        broadcaster.Publish(Position(3));
        EXPECT_TRUE(viewer.Returned(test::kHangLimit)) << "the packet woke nobody";
    }
    EXPECT_TRUE(got);
    EXPECT_EQ(packet, Position(3));

    {
        test::BlockedWaiter viewer([&] { got = broadcaster.WaitForPacket(id, packet, 10'000); });
        ASSERT_TRUE(viewer.Blocked());
        broadcaster.Unsubscribe(id);
        EXPECT_TRUE(viewer.Returned(test::kHangLimit)) << "the unsubscribe woke nobody";
    }
    EXPECT_FALSE(got);
    EXPECT_FALSE(broadcaster.HasSubscribers());
    // Unsubscribing id 0, which Subscribe never returns, must be harmless.
    broadcaster.Unsubscribe(0);
}

}  // namespace
}  // namespace velmor::hostcursor
