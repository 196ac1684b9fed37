/*
 * Maps a viewer's screen choice to and from an Action number, and packs the HostScreens and
 * HostScreenSize notice values into one u32 each: the count or width in the low 16 bits, the shown
 * screen or height in the high 16.
 */
#include "protocol/screen_choice.h"

#include <algorithm>

namespace velmor {
namespace {

constexpr uint64_t kFirstScreenAction = 10;
constexpr uint64_t kSecondScreenAction = 11;
constexpr uint64_t kAllScreensAction = 12;
constexpr uint64_t kThirdScreenAction = 13;

}  // namespace

// Any negative screen reads as all screens. Screens 0 and 1 give 10 and 11, and from screen 2 on
// the numbers skip 12: screen 2 gives 13 and screen 5 gives 16.
uint64_t ActionOfScreen(int32_t screen) {
    if (screen < 0) {
        return kAllScreensAction;
    }
    if (screen < 2) {
        return kFirstScreenAction + static_cast<uint64_t>(screen);
    }
    return kThirdScreenAction + static_cast<uint64_t>(screen - 2);
}

std::optional<int32_t> ScreenOfAction(uint64_t action) {
    if (action == kAllScreensAction) {
        return kAllScreens;
    }
    if (action == kFirstScreenAction || action == kSecondScreenAction) {
        return static_cast<int32_t>(action - kFirstScreenAction);
    }
    // Only actions 13 to 26 match, which are screens 2 to 15, so a decoded screen always stays
    // below kMaxScreens.
    if (action >= kThirdScreenAction && action < kThirdScreenAction + kMaxScreens - 2) {
        return static_cast<int32_t>(action - kThirdScreenAction + 2);
    }
    return std::nullopt;
}

// The shown screen travels one up, so that all screens (-1) is 0.
uint32_t EncodeHostScreens(const HostScreens& screens) {
    const uint32_t count = std::min(screens.count, kMaxScreens);
    const uint32_t shown = screens.shown < 0 ? 0 : static_cast<uint32_t>(screens.shown) + 1;
    // Example: 3 screens with the second shown encode as 3 | (2 << 16). A shown index of 15 or
    // more goes out as 16 and decodes as 15.
    return count | (std::min(shown, kMaxScreens) << 16);
}

HostScreens DecodeHostScreens(uint32_t value) {
    HostScreens screens;
    screens.count = std::min(value & 0xFFFF, kMaxScreens);
    const uint32_t shown = value >> 16;
    screens.shown = shown == 0 ? kAllScreens : static_cast<int32_t>(shown - 1);
    if (screens.shown >= static_cast<int32_t>(screens.count)) {
        screens.shown = 0;
    }
    return screens;
}

// A side past what 16 bits hold travels as 0: unknown, never a wrong size.
uint32_t EncodeHostScreenSize(const HostScreenSize& size) {
    const auto side = [](uint32_t length) { return length > 0xFFFF ? 0 : length; };
    return side(size.width) | (side(size.height) << 16);
}

HostScreenSize DecodeHostScreenSize(uint32_t value) {
    return {value & 0xFFFF, value >> 16};
}

}  // namespace velmor
