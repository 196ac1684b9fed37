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

// The host's desktop repeats a key that stays down: a chord let go of in the wrong order
// types once more what its keys type alone (Shift up before `a`, one more lower-case a).
// Whatever order the keys went down in, the keys a modifier modifies go up first, then
// the buttons, then the modifiers.
TEST(CanvasKeyMapping, ReleaseAllLetsGoOfTheModifiersLast) {
    const auto isModifier = [](uint32_t key) {
        return key == 16 || key == 17 || key == 18 || key == 91 || key == 92 ||
               (key >= 160 && key <= 165);
    };
    const struct {
        const char* chord;
        std::vector<uint16_t> pressed;  // in this order
        bool button;
    } cases[] = {
        {"Shift+a", {16, 65}, false},
        {"a, then Shift", {65, 16}, false},
        {"Ctrl+Alt+Delete", {17, 18, 46}, false},
        {"AltGr+q", {165, 81}, false},
        {"Super+e", {91, 69}, false},
        {"right Shift+Return", {161, 13}, false},
        {"Ctrl+click", {162}, true},
        {"Shift+Ctrl+Space and a click", {16, 17, 32}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chord);
        HeldInput held;
        for (const uint16_t key : c.pressed)
            (void)held.KeyPress(key);
        if (c.button)
            held.ButtonPressed(InputMessage::LeftDown);
        const std::vector<InputPacket> releases = held.ReleaseAll(0);
        ASSERT_EQ(releases.size(), c.pressed.size() + (c.button ? 1 : 0));
        bool modifierGone = false;
        for (const InputPacket& release : releases) {
            const bool modifier = release.msg == 0x101 && isModifier(release.value);
            EXPECT_TRUE(modifier || !modifierGone) << "a modifier went up before message "
                                                   << release.msg << " value " << release.value;
            modifierGone = modifierGone || modifier;
        }
    }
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

// The logical position Qt gives for the window's device pixel `device` in a view that
// starts at `grid.origin` there.
QPointF AtDevicePixel(QPointF device, const DeviceGrid& grid) {
    return (device - grid.origin) / grid.ratio;
}

TEST(CanvasGeometry, APointerPositionNamesTheHostPixelItShows) {
    const DeviceGrid plain;
    const DeviceGrid doubled{2, {0, 0}};
    // A view at logical (7, 45) under 1.5: it starts halfway into a device pixel; its
    // 301 x 171 picture starts on the window's device pixel (160, 162).
    const DeviceGrid halfway{1.5, {10.5, 67.5}};
    const struct {
        QPointF point;
        QSizeF view;
        QSize host;
        CanvasScaling scaling;
        DeviceGrid grid;
        QPoint pixel;
        QPointF pan = kCentredPan;
    } cases[] = {
        // Fit, shrunk to half with bars above and below: the pixel under the device
        // pixel's middle; above the picture, its top row.
        {{500, 250}, {1000, 500}, {2000, 500}, CanvasScaling::kFit, plain, {1001, 251}},
        {{10, 50}, {1000, 500}, {2000, 500}, CanvasScaling::kFit, plain, {21, 0}},
        // Fit, enlarged twice: each host pixel covers two device pixels.
        {{0, 0}, {1000, 500}, {500, 250}, CanvasScaling::kFit, plain, {0, 0}},
        {{1, 1}, {1000, 500}, {500, 250}, CanvasScaling::kFit, plain, {0, 0}},
        {{2, 3}, {1000, 500}, {500, 250}, CanvasScaling::kFit, plain, {1, 1}},
        {{999, 499}, {1000, 500}, {500, 250}, CanvasScaling::kFit, plain, {499, 249}},
        // Stretch covers the view corner to corner; past it, the last pixel.
        {{0, 0}, {800, 600}, {1600, 1200}, CanvasScaling::kStretch, plain, {1, 1}},
        {{799, 599}, {800, 600}, {1600, 1200}, CanvasScaling::kStretch, plain, {1599, 1199}},
        {{800, 600}, {800, 600}, {1600, 1200}, CanvasScaling::kStretch, plain, {1599, 1199}},
        // 1:1 smaller than the view, centred: its corners, and beside it the edge.
        {{400, 250}, {1000, 600}, {200, 100}, CanvasScaling::kOneToOne, plain, {0, 0}},
        {{599, 349}, {1000, 600}, {200, 100}, CanvasScaling::kOneToOne, plain, {199, 99}},
        {{399, 249}, {1000, 600}, {200, 100}, CanvasScaling::kOneToOne, plain, {0, 0}},
        {{999, 599}, {1000, 600}, {200, 100}, CanvasScaling::kOneToOne, plain, {199, 99}},
        // 1:1 under 2: 2560 x 1600 is 1280 x 800 logical at (-140, -100); half a logical
        // pixel is a host pixel.
        {{500, 300}, {1000, 600}, {2560, 1600}, CanvasScaling::kOneToOne, doubled, {1280, 800}},
        {{0, 0}, {1000, 600}, {2560, 1600}, CanvasScaling::kOneToOne, doubled, {280, 200}},
        {{0.5, 0.5}, {1000, 600}, {2560, 1600}, CanvasScaling::kOneToOne, doubled, {281, 201}},
        // 1:1 under 1.5 in a view halfway into a device pixel: every device pixel of the
        // picture is its own host pixel, to both ends.
        {AtDevicePixel({160, 162}, halfway),
         {400, 240},
         {301, 171},
         CanvasScaling::kOneToOne,
         halfway,
         {0, 0}},
        {AtDevicePixel({161, 162}, halfway),
         {400, 240},
         {301, 171},
         CanvasScaling::kOneToOne,
         halfway,
         {1, 0}},
        {AtDevicePixel({162, 163}, halfway),
         {400, 240},
         {301, 171},
         CanvasScaling::kOneToOne,
         halfway,
         {2, 1}},
        {AtDevicePixel({460, 332}, halfway),
         {400, 240},
         {301, 171},
         CanvasScaling::kOneToOne,
         halfway,
         {300, 170}},
        {AtDevicePixel({459, 331}, halfway),
         {400, 240},
         {301, 171},
         CanvasScaling::kOneToOne,
         halfway,
         {299, 169}},
        // 1:1 larger than the view, panned to an edge: the view's far corner is the
        // picture's last pixel; panned to the other edge its first.
        {{999, 599},
         {1000, 600},
         {1280, 800},
         CanvasScaling::kOneToOne,
         plain,
         {1279, 799},
         {1, 1}},
        {{0, 0}, {1000, 600}, {1280, 800}, CanvasScaling::kOneToOne, plain, {0, 0}, {0, 0}},
        // A pan beyond an end stays at it; an axis that fits stays centred.
        {{0, 0}, {1000, 600}, {1280, 500}, CanvasScaling::kOneToOne, plain, {0, 0}, {-3, 0}},
        {{0, 50}, {1000, 600}, {1280, 500}, CanvasScaling::kOneToOne, plain, {0, 0}, {0, 1}},
    };
    for (const auto& c : cases) {
        const auto pixel = HostPixelAt(c.point, c.view, c.host, c.scaling, c.grid, c.pan);
        ASSERT_TRUE(pixel.has_value());
        EXPECT_EQ(*pixel, c.pixel) << "at " << c.point.x() << "," << c.point.y() << " mode "
                                   << int(c.scaling) << " ratio " << c.grid.ratio;
    }
    const QRectF picture =
        PictureRect({400, 240}, {301, 171}, CanvasScaling::kOneToOne, halfway, kCentredPan);
    EXPECT_EQ(halfway.origin + picture.topLeft() * halfway.ratio, QPointF(160, 162));
    // Before the first picture there is no host size: nothing to send.
    EXPECT_FALSE(HostPixelAt({10, 10}, {800, 600}, {0, 0}, CanvasScaling::kFit, plain));
    EXPECT_FALSE(HostPixelAt({10, 10}, {0, 0}, {1920, 1080}, CanvasScaling::kFit, plain));
}

// The host reads a coordinate as coordinate x side / 65536 and takes the pixel it falls
// in: every pixel sent comes back as itself, the last one included.
TEST(CanvasGeometry, EveryHostPixelSurvivesTheWire) {
    for (const int side : {1, 3, 301, 1080, 1920, 3072, 7680, 32768}) {
        for (int pixel = 0; pixel < side; pixel += std::max(1, side / 997)) {
            for (const int p : {pixel, side - 1}) {
                const HostPoint wire = WirePointOf({p, p}, {side, side});
                ASSERT_LE(wire.x, 65535u) << side;
                ASSERT_EQ(static_cast<int>(uint64_t{wire.x} * side / 65536), p) << side;
                ASSERT_EQ(wire.y, wire.x);
            }
        }
    }
    EXPECT_EQ((HostPoint{0x1234, 0xABCD}.Packed()), 0xABCD1234u);
}

}  // namespace
}  // namespace velmor::app
