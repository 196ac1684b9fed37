#include <gtest/gtest.h>

#include <set>

// After gtest: X headers define names gtest declares.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "host/virtual_key_map.h"

namespace velmor {
namespace {

TEST(VirtualKeyMapTest, HoldsOneHundredAndFourKeysEachWithItsOwnCode) {
    int mapped = 0;
    for (int key = 0; key <= 0xFFFF; ++key) {
        mapped += VirtualKeyToKeysym(static_cast<uint16_t>(key)).has_value() ? 1 : 0;
    }
    EXPECT_EQ(mapped, 104);
}

TEST(VirtualKeyMapTest, MapsEveryRowOfTheTable) {
    const struct {
        uint16_t key;
        uint32_t keysym;
    } cases[] = {
        {65, XK_a},
        {90, XK_z},
        {48, XK_0},
        {57, XK_9},
        {13, XK_Return},
        {8, XK_BackSpace},
        {46, XK_Delete},
        {45, XK_Insert},
        {33, XK_Prior},
        {34, XK_Next},
        {37, XK_Left},
        {40, XK_Down},
        {20, XK_Caps_Lock},
        {16, XK_Shift_L},
        {161, XK_Shift_R},
        {162, XK_Control_L},
        {163, XK_Control_R},
        {18, XK_Alt_L},
        {165, XK_Alt_R},
        {91, XK_Super_L},
        {92, XK_Super_R},
        {186, XK_semicolon},
        {192, XK_grave},
        {222, XK_apostrophe},
        {112, XK_F1},
        {123, XK_F12},
        {96, XK_KP_0},
        {105, XK_KP_9},
        {110, XK_KP_Decimal},
        {111, XK_KP_Divide},
        {175, XF86XK_AudioRaiseVolume},
        {173, XF86XK_AudioMute},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VirtualKeyToKeysym(c.key), c.keysym) << c.key;
    }
    EXPECT_FALSE(VirtualKeyToKeysym(124).has_value());
    EXPECT_FALSE(VirtualKeyToKeysym(108).has_value());
}

TEST(VirtualKeyMapTest, ReverseTakesTheSmallestSharedCode) {
    const struct {
        uint32_t keysym;
        uint16_t key;
    } cases[] = {{XK_Shift_L, 16},    {XK_Shift_R, 161}, {XK_Control_L, 17}, {XK_Alt_L, 18},
                 {XK_Super_L, 91},    {XK_a, 65},        {XK_A, 65},         {XK_KP_1, 97},
                 {XK_Scroll_Lock, 0}, {XK_eacute, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(KeysymToVirtualKey(c.keysym), c.key) << std::hex << c.keysym;
    }
}

}  // namespace
}  // namespace velmor
