#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/session/canvas_geometry.h"
#include "app/session/canvas_input.h"
#include "tests/app/session/canvas_test_support.h"

namespace velmor::app {
namespace {

// A key goes by its place, whatever the layout makes it type: the host's layout gives
// it its meaning.
TEST(CanvasKeyMapping, ScanCodesMapThroughTheKeysPlace) {
    const struct {
        uint32_t scanCode;
        uint16_t virtualKey;
    } cases[] = {
        {10, 49},  // '1' whatever Shift does to it: shift+1 is VK 16 and VK 49, never '!'
        {38, 65},  {54, 67},  {50, 16},  // the generic Shift code, as the host injects it
        {62, 161}, {37, 17},  {64, 18},   {108, 165},  // right Alt stays right Alt, so AltGr gives
                                                       // the host's third level
        {133, 91}, {23, 9},   {36, 13},   {66, 20},   {67, 112},
        {113, 37}, {20, 189}, {94, 226},   // the ISO key left of Z
        {51, 220}, {48, 222},              // 'a umlaut on a German layout, the apostrophe's place
        {47, 186}, {87, 97},  {123, 175},  // named by an alias the table knows
        {135, 93},                         // Menu, by its own name (its alias is MENU)
        {92, 0},                           // a key the table lacks (LVL3) sends nothing
        {0, 0},                            // synthetic events carry no scan code
        {999, 0},                          // unknown to the keyboard
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VirtualKeyForScanCode(c.scanCode, test::EvdevKeyNames), c.virtualKey)
            << "scan code " << c.scanCode;
    }
    EXPECT_EQ(VirtualKeyForScanCode(38, {}), 0);
}

MATCHER_P2(IsMessage, msg, value, "") {
    return arg.msg == msg && arg.value == value;
}

TEST(CanvasKeyMapping, AutoRepeatSendsDownsAndOneUp) {
    HeldInput held;
    std::vector<InputPacket> sent;
    const auto release = [&](uint16_t key, bool repeat) {
        if (auto p = held.KeyRelease(key, repeat))
            sent.push_back(*p);
    };
    // X reports a held key as release+press pairs marked as repeats.
    sent.push_back(held.KeyPress(65));
    release(65, true);
    sent.push_back(held.KeyPress(65));
    release(65, true);
    sent.push_back(held.KeyPress(65));
    release(65, false);
    // A release for a key pressed before the canvas had the keyboard is not sent.
    release(66, false);
    EXPECT_THAT(sent, ::testing::ElementsAre(IsMessage(0x100u, 65u), IsMessage(0x100u, 65u),
                                             IsMessage(0x100u, 65u), IsMessage(0x101u, 65u)));
}

// Main Enter and the keypad's Enter send one virtual key: the second physical key lets
// go of it and presses it again, its repeats do not, and only the last key up releases it.
TEST(CanvasKeyMapping, TwoPhysicalKeysOfOneVirtualKeyReleaseWithTheLastOfThem) {
    HeldInput held;
    const CanvasKey mainEnter(13, 36);
    const CanvasKey keypadEnter(13, 104);
    std::vector<InputPacket> sent;
    const auto press = [&](CanvasKey key) {
        if (auto release = held.ReleaseBeforePress(key))
            sent.push_back(*release);
        sent.push_back(held.KeyPress(key));
    };
    const auto release = [&](CanvasKey key) {
        if (auto packet = held.KeyRelease(key, false))
            sent.push_back(*packet);
    };
    press(mainEnter);
    press(keypadEnter);
    press(keypadEnter);  // a repeat
    release(mainEnter);
    ASSERT_THAT(sent, ::testing::ElementsAre(IsMessage(0x100u, 13u), IsMessage(0x101u, 13u),
                                             IsMessage(0x100u, 13u), IsMessage(0x100u, 13u)));
    release(keypadEnter);
    EXPECT_THAT(sent.back(), IsMessage(0x101u, 13u));
    EXPECT_EQ(sent.size(), 5u);
}

TEST(CanvasKeyMapping, ReleaseAllLetsGoOfKeysAndButtonsOnce) {
    HeldInput held;
    (void)held.KeyPress(17);
    (void)held.KeyPress(67);
    (void)held.KeyPress(16);
    (void)held.KeyRelease(16, false);
    held.ButtonPressed(InputMessage::LeftDown);
    held.ButtonPressed(InputMessage::RightDown);
    held.ButtonPressed(InputMessage::MiddleDown);
    held.ButtonReleased(InputMessage::MiddleDown);
    const auto releases = held.ReleaseAll(0x00100020);
    EXPECT_THAT(releases,
                ::testing::UnorderedElementsAre(IsMessage(0x101u, 17u), IsMessage(0x101u, 67u),
                                                IsMessage(0x202u, 0u), IsMessage(0x205u, 0u)));
    for (const auto& p : releases) {
        const bool button = p.msg == 0x202 || p.msg == 0x205;
        EXPECT_EQ(p.pointerOrValue, button ? 0x00100020u : 0u);
    }
    EXPECT_TRUE(held.ReleaseAll(0).empty());
    EXPECT_FALSE(held.KeyRelease(17, false).has_value());
}

TEST(CanvasWheel, NotchesAccumulateAndCarryTheirSign) {
    WheelAccumulator touchpad;
    EXPECT_FALSE(touchpad.Add(0.4).has_value());
    EXPECT_EQ(touchpad.Add(0.7), 1);
    EXPECT_FALSE(touchpad.Add(0.85).has_value());  // 0.1 kept + 0.85
    EXPECT_EQ(touchpad.Add(0.1), 1);

    WheelAccumulator wheel;
    const auto down = wheel.Add(-3.0);
    ASSERT_TRUE(down.has_value());
    const InputPacket packet = WheelPacket(InputMessage::VerticalWheel, *down, 0x00050006);
    EXPECT_EQ(packet.msg, 0x20Au);
    EXPECT_EQ(packet.value, 0xFE980000u);
    EXPECT_EQ(packet.pointerOrValue, 0x00050006u);
    EXPECT_EQ(WheelPacket(InputMessage::HorizontalWheel, 1, 0).value, 0x00780000u);
}

TEST(CanvasGeometry, MapsViewPointsToHostCoordinates) {
    const struct {
        QPointF point;
        QSizeF view;
        QSizeF host;
        CanvasScaling scaling;
        double ratio;
        uint32_t x;
        uint32_t y;
        QPointF pan = kCentredPan;
    } cases[] = {
        // Fit: the picture is letterboxed left and right (x offset about 55.6).
        {{500, 250}, {1000, 500}, {1920, 1080}, CanvasScaling::kFit, 1, 32767, 32767},
        {{50, 250}, {1000, 500}, {1920, 1080}, CanvasScaling::kFit, 1, 0, 32767},
        // Fit: bars above and below.
        {{500, 0}, {1000, 1000}, {1920, 1080}, CanvasScaling::kFit, 1, 32767, 0},
        // Stretch covers the view corner to corner.
        {{0, 0}, {800, 600}, {1920, 1080}, CanvasScaling::kStretch, 1, 0, 0},
        {{800, 600}, {800, 600}, {1920, 1080}, CanvasScaling::kStretch, 1, 65535, 65535},
        // 1:1 on a 2x display: 2560x1600 is 1280x800 logical, offset (-140, -100).
        {{500, 300}, {1000, 600}, {2560, 1600}, CanvasScaling::kOneToOne, 2, 32767, 32767},
        {{0, 0}, {1000, 600}, {2560, 1600}, CanvasScaling::kOneToOne, 2, 7167, 8191},
        // 1:1 smaller than the view: outside the picture clamps to its edge.
        {{0, 0}, {1000, 600}, {200, 100}, CanvasScaling::kOneToOne, 1, 0, 0},
        {{999, 599}, {1000, 600}, {200, 100}, CanvasScaling::kOneToOne, 1, 65535, 65535},
        // 1:1 larger than the view, panned to an edge: the view's far corner is the
        // picture's last pixel; panned to the other edge its first.
        {{999, 599}, {1000, 600}, {1280, 800}, CanvasScaling::kOneToOne, 1, 65483, 65453, {1, 1}},
        {{0, 0}, {1000, 600}, {1280, 800}, CanvasScaling::kOneToOne, 1, 0, 0, {0, 0}},
        // A pan beyond an end stays at it; an axis that fits stays centred.
        {{0, 0}, {1000, 600}, {1280, 500}, CanvasScaling::kOneToOne, 1, 0, 0, {-3, 0}},
        {{0, 50}, {1000, 600}, {1280, 500}, CanvasScaling::kOneToOne, 1, 0, 0, {0, 1}},
    };
    for (const auto& c : cases) {
        const auto mapped = MapToHost(c.point, c.view, c.host, c.scaling, c.ratio, c.pan);
        ASSERT_TRUE(mapped.has_value());
        EXPECT_EQ(mapped->x, c.x) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(mapped->y, c.y) << c.point.x() << "," << c.point.y();
    }
    // Before the first picture there is no host size: nothing to send.
    EXPECT_FALSE(MapToHost({10, 10}, {800, 600}, {0, 0}, CanvasScaling::kFit, 1).has_value());
    EXPECT_FALSE(MapToHost({10, 10}, {0, 0}, {1920, 1080}, CanvasScaling::kFit, 1).has_value());
    EXPECT_EQ((HostPoint{0x1234, 0xABCD}.Packed()), 0xABCD1234u);
}

}  // namespace
}  // namespace velmor::app
