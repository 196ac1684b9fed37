#pragma once

#include <cstdint>
#include <memory>

namespace velmor::platform {

// Keeps the displays on while nobody touches the keyboard or mouse: no screen saver and
// no display power-down, so a remote viewer keeps seeing a live screen. A blocker holds
// at most one hold; the system also drops it when the process ends.
class DisplaySleepBlocker {
  public:
    virtual ~DisplaySleepBlocker() = default;

    // Starts holding (or keeps the hold already held). Returns 0 and sets `holdId` to
    // the hold's non-zero id, or returns one of the kDisplaySleep* statuses.
    virtual int Hold(uint32_t& holdId) = 0;
    // Ends the hold named `holdId`; any other id is ignored.
    virtual void Release(uint32_t holdId) = 0;
};

// No X display could be opened.
inline constexpr int kDisplaySleepNoDisplay = 1;
// The X server lacks the screen-saver extension 1.1 that can suspend the screen saver.
inline constexpr int kDisplaySleepNoExtension = 2;

// The blocker for the X display named by $DISPLAY when Hold is called: it suspends the
// server's screen saver and display power management for as long as the hold lasts.
std::unique_ptr<DisplaySleepBlocker> CreateDisplaySleepBlocker();

}  // namespace velmor::platform
