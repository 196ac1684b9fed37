#pragma once

#include <cstdint>
#include <functional>

#include "base/thread_annotations.h"

namespace velmor::hostcall {

// Asks the local user whether a member's camera may reach the call. Called on a
// connection's thread; the handler hands the question to the interface thread itself
// and answers through CallRegistry::SetCameraAllowed.
using CameraPermissionHandler = std::function<void(uint16_t participantId)>;

// Where a member's camera question goes: the interface installs its handler while it
// can ask. Any thread.
class CameraPermissionQuestion {
  public:
    // Replaces the handler; an empty one uninstalls it.
    void SetHandler(CameraPermissionHandler handler);
    // Calls the installed handler outside the lock; logs when there is none.
    void Ask(uint16_t participantId);

  private:
    Mutex mutex_;
    CameraPermissionHandler handler_ GUARDED_BY(mutex_);
};

}  // namespace velmor::hostcall
