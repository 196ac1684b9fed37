#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/display_geometry.h"

namespace velmor::platform {

// What the host captures is one process-wide choice (a viewer's, see kAllMonitors):
// the picture, the injected pointer and the published cursor all measure against the
// same rectangle. It starts at the primary monitor.
void ChooseCapturedMonitor(int32_t choice);
int32_t CapturedMonitorChoice();

// Raised by every choice and by every change of the monitors a screen source saw; a
// reader holding another value measures the captured rectangle again.
uint64_t DisplayLayoutSerial();
void NoteDisplayLayoutChanged();

// The monitors of the display server as they are now.
common::Result<DisplayLayout> QueryDisplayLayout();

}  // namespace velmor::platform
