/*
 * Tests the pure helpers behind the cursor publisher, then the publisher itself. The helpers map a
 * desktop point onto the captured rectangle, scaled when the capture is smaller, and decide
 * whether the host or a viewer moved the pointer. The end-to-end test runs a publisher against a
 * virtual X server with two subscribers. It changes the window's cursor and warps the pointer,
 * then checks that each viewer gets every position and each shape defined once. A shape shown
 * again comes by reference.
 */
#include <gtest/gtest.h>

#include <X11/cursorfont.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "capture/cursor_broadcaster.h"
#include "capture/cursor_packet.h"
#include "capture/cursor_publisher.h"
#include "tests/support/hang_limit.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor::hostcursor {
namespace {

using namespace std::chrono_literals;

TEST(CursorPositionTest, MeasuresFromTheCapturedRectanglesCorner) {
    // The captured display starts at x = 1280. Positions are measured from that corner, and the
    // flag holds only inside 0..1919 x 0..1079.
    const platform::DisplayGeometry main{1280, 0, 1920, 1080};
    const struct {
        int32_t x, y;
        CursorPosition expected;
    } cases[] = {
        {1280, 0, {0, 0, true}},
        {1280 + 1919, 1079, {1919, 1079, true}},
        {1280 + 1920, 10, {1920, 10, false}},
        {100, 50, {-1180, 50, false}},  // on a monitor left of the captured one
        {1300, -1, {20, -1, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PositionOnCapturedDisplay({c.x, c.y, main}), c.expected) << c.x << "," << c.y;
    }
}

// Two monitors captured together make a picture wider than the capture's limit, so
// it is captured smaller: the position is the picture's, not the desktop's.
TEST(CursorPositionTest, FollowsTheCaptureScaleOfAWideRectangle) {
    // Scale 0.8: (1920, 540) maps to (1536, 432), and the last pixel (3839, 1079) maps to (3071,
    // 863).
    const platform::DisplayGeometry both{0, 0, 3840, 1080};  // captured at 3072 x 864
    EXPECT_EQ(PositionOnCapturedDisplay({1920, 540, both}), (CursorPosition{1536, 432, true}));
    EXPECT_EQ(PositionOnCapturedDisplay({3839, 1079, both}), (CursorPosition{3071, 863, true}));
}

TEST(CursorPositionTest, HostMoveUnlessAViewerJustMovedOrPutThePointerThere) {
    const int64_t now = 1'000'000;
    const struct {
        const char* what;
        int32_t x, y, remoteX, remoteY;
        int64_t lastInjectMs;
        bool hostMoved;
    } cases[] = {
        {"remote input 100 ms ago, far away", 500, 500, 10, 10, now - 100, false},
        {"no remote input for 300 ms, 5 px off", 105, 100, 100, 100, now - 300, false},
        {"8 px off counts as the viewer's", 108, 92, 100, 100, now - 300, false},
        {"9 px off is the host's", 109, 100, 100, 100, now - 300, true},
        {"20 px off is the host's", 100, 120, 100, 100, now - 300, true},
        {"no remote input ever", 100, 100, -1, -1, -1, true},
        {"remote input exactly 250 ms ago", 500, 500, 10, 10, now - 250, true},
    };
    // Remote input less than 250 ms old makes any move the viewer's, and at exactly 250 ms it no
    // longer does. After that, a point within 8 px of the viewer's pointer on each axis is the
    // viewer's, and 9 px is the host's. A value of -1 means no remote input.
    for (const auto& c : cases) {
        EXPECT_EQ(IsHostMove(c.x, c.y, c.remoteX, c.remoteY, c.lastInjectMs, now), c.hostMoved)
            << c.what;
    }
}

// Reads one subscriber's packets and sorts them by kind.
struct Received {
    explicit Received(CursorBroadcaster& from) : broadcaster(from) {}

    CursorBroadcaster& broadcaster;
    uint64_t subscriber = 0;
    std::map<uint64_t, int> definitions;  // shape id -> how often defined
    std::vector<uint64_t> references;
    std::vector<uint8_t> lastPosition;

    // Reads packets until `done` holds; false after the bounded wait.
    bool ReadUntil(const std::function<bool(const Received&)>& done) {
        // The deadline bounds the whole read, so a packet that never comes fails the test instead
        // of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
        std::vector<uint8_t> packet;
        while (!done(*this)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Each wait is short, so the deadline is checked again at least every 100 ms.
            if (!broadcaster.WaitForPacket(subscriber, packet, 100)) {
                continue;
            }
            // The first byte gives the packet kind. For a reference the id is at offset 6, as in
            // the reference layout; any other packet is kept as the latest position.
            if (packet[0] == '1') {
                ++definitions[DefinedShapeId(packet)];
            } else if (packet[0] == '0') {
                uint64_t id;
                std::memcpy(&id, packet.data() + 6, 8);
                references.push_back(id);
            } else {
                lastPosition = packet;
            }
        }
        return true;
    }
    // True when the latest position packet is exactly (x, y) with both flags set.
    bool At(int16_t x, int16_t y) const { return lastPosition == BuildPosition(true, x, y, true); }
};

TEST(CursorPublisherTest, TwoViewersGetShapesOnceAndEveryMove) {
    test::XvfbServer xvfb(320, 240);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not be started");
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    client.ShowWindowWithCursor({0, 0, 320, 240}, XC_crosshair);
    client.WarpPointer(10, 12);

    CursorBroadcaster broadcaster;
    Received first(broadcaster), second(broadcaster);
    first.subscriber = broadcaster.Subscribe();
    second.subscriber = broadcaster.Subscribe();
    const RemotePointer noViewerPointer;
    CursorPublisher publisher(noViewerPointer, broadcaster);
    publisher.Start();
    // A second Start while running must not start a second publisher.
    publisher.Start();  // already running: nothing happens

    for (Received* viewer : {&first, &second}) {
        ASSERT_TRUE(viewer->ReadUntil([](const Received& r) { return r.At(10, 12); }));
    }
    // The crosshair is defined by the first check after the subscribe.
    for (Received* viewer : {&first, &second}) {
        ASSERT_TRUE(viewer->ReadUntil([](const Received& r) { return !r.definitions.empty(); }));
    }
    // The largest defined id is taken as the crosshair's.
    const uint64_t crosshair = first.definitions.rbegin()->first;

    client.ShowWindowWithCursor({0, 0, 320, 240}, XC_hand2);
    client.WarpPointer(200, 100);
    uint64_t hand = 0;
    for (Received* viewer : {&first, &second}) {
        ASSERT_TRUE(viewer->ReadUntil(
            [&](const Received& r) { return r.At(200, 100) && r.definitions.size() >= 2; }));
    }
    // Hand is the defined id that is not the crosshair; at least two ids were defined by now.
    for (const auto& [id, count] : first.definitions) {
        hand = id != crosshair ? id : hand;
    }
    ASSERT_NE(hand, 0u);

    // Back to the crosshair: both viewers know it, so it comes by reference only.
    client.ShowWindowWithCursor({0, 0, 320, 240}, XC_crosshair);
    client.WarpPointer(201, 100);
    for (Received* viewer : {&first, &second}) {
        ASSERT_TRUE(viewer->ReadUntil([&](const Received& r) {
            return r.At(201, 100) && !r.references.empty() && r.references.back() == crosshair;
        }));
        // Each shape was defined once per viewer: the return to the crosshair used a reference,
        // not a second definition.
        EXPECT_EQ(viewer->definitions[crosshair], 1);
        EXPECT_EQ(viewer->definitions[hand], 1);
    }

    // The publisher is stopped before the subscribers leave.
    publisher.Stop();
    broadcaster.Unsubscribe(first.subscriber);
    broadcaster.Unsubscribe(second.subscriber);
}

}  // namespace
}  // namespace velmor::hostcursor
