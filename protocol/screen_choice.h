#pragma once

#include <cstdint>
#include <optional>

namespace velmor {

// A viewer picks which of the host's screens it sees: 0 the first (primary), 1 the
// second and so on, or kAllScreens for every screen together. The host captures one
// picture for all its viewers, so the last choice holds for every one of them.
inline constexpr int32_t kAllScreens = -1;
// Screens past this many are neither offered nor chosen.
inline constexpr uint32_t kMaxScreens = 16;

// A choice travels as the number of an Action control packet: 10 the first screen, 11
// the second, 12 all of them, then 13, 14 ... the third, fourth ... screen.
uint64_t ActionOfScreen(int32_t screen);
// The screen an action number chooses; nothing for every other action.
std::optional<int32_t> ScreenOfAction(uint64_t action);

// The HostScreens notice value: how many screens the host has and which one its
// viewers see.
struct HostScreens {
    uint32_t count = 0;
    int32_t shown = 0;

    bool operator==(const HostScreens&) const = default;
};
uint32_t EncodeHostScreens(const HostScreens& screens);
// Counts above kMaxScreens read as kMaxScreens, a shown screen the count does not
// have as the first.
HostScreens DecodeHostScreens(uint32_t value);

// The HostScreenSize notice value: the shown area's width and height, each up to 65535.
struct HostScreenSize {
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const HostScreenSize&) const = default;
};
uint32_t EncodeHostScreenSize(const HostScreenSize& size);
HostScreenSize DecodeHostScreenSize(uint32_t value);

}  // namespace velmor
