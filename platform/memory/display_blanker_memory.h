#pragma once

#include <memory>

#include "platform/display_blanker.h"

namespace velmor::platform {

// What a MemoryDisplayBlanker does to its pretend monitors, for tests to set and read.
struct MemoryMonitors {
    int count = 1;
    bool offersGammaRamps = true;
    bool blanked = false;
    // How many monitors were blacked out by the last Blank or Refresh.
    int blankedCount = 0;
};

class MemoryDisplayBlanker final : public DisplayBlanker {
  public:
    explicit MemoryDisplayBlanker(std::shared_ptr<MemoryMonitors> monitors)
        : monitors_(std::move(monitors)) {}
    common::Result<void> Blank() override;
    bool Refresh() override;
    void Restore() override { monitors_->blanked = false; }

  private:
    std::shared_ptr<MemoryMonitors> monitors_;
};

}  // namespace velmor::platform
