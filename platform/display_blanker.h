#pragma once

#include <memory>

#include "base/result.h"

namespace velmor::platform {

// Turns the host's own monitors black while leaving the desktop's pixels (and so any
// screen capture) untouched; pointer and keyboard keep working.
class DisplayBlanker {
  public:
    virtual ~DisplayBlanker() = default;
    // Blacks out every active monitor. Fails, leaving every monitor as it was, when
    // the display server cannot do it; the error code is kNotFound when there is no
    // active monitor at all.
    virtual common::Result<void> Blank() = 0;
    // Brings the blackout up to date with the monitors as they are now: monitors
    // that appeared go black too. True when the monitors (their number or places)
    // differ from the last Blank or Refresh; false, doing nothing, while not blanked.
    virtual bool Refresh() = 0;
    // Gives every monitor back the look it had before Blank. Harmless when not blanked.
    virtual void Restore() = 0;
};

// The blanker of this platform's display server.
std::unique_ptr<DisplayBlanker> CreateDisplayBlanker();

}  // namespace velmor::platform
