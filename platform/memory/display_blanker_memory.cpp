/*
 * Stands in for blanking on a MemoryMonitors record shared with the test. Blank needs at least one
 * monitor and gamma ramps; Refresh catches up when the monitor count changes while blanked.
 */
#include "platform/memory/display_blanker_memory.h"

namespace velmor::platform {

common::Result<void> MemoryDisplayBlanker::Blank() {
    if (monitors_->count == 0) {
        return common::Fail(common::ErrorCode::kNotFound, "no monitor is active",
                            common::ErrorCategory::kPlatform);
    }
    if (!monitors_->offersGammaRamps) {
        return common::Fail(common::ErrorCode::kPlatformFailure,
                            "the X server offers no gamma ramps to black the monitors out",
                            common::ErrorCategory::kPlatform);
    }
    monitors_->blanked = true;
    monitors_->blankedCount = monitors_->count;
    return {};
}

bool MemoryDisplayBlanker::Refresh() {
    // Refresh is true only while blanked and after a change in count: going from 1 to 2 monitors
    // sets blankedCount to 2.
    if (!monitors_->blanked || monitors_->blankedCount == monitors_->count) {
        return false;
    }
    monitors_->blankedCount = monitors_->count;
    return true;
}

}  // namespace velmor::platform
