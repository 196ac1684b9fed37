#pragma once

#include <cstdint>
#include <functional>

namespace velmor::hostcall {

// Asks the local user whether a member's camera may reach the call. Called on a
// connection's thread; the handler hands the question to the interface thread itself
// and answers through CallRegistry::SetCameraAllowed.
using CameraPermissionHandler = std::function<void(uint16_t participantId)>;

// Replaces the handler; an empty one uninstalls it.
void SetCameraPermissionHandler(CameraPermissionHandler handler);
// Calls the installed handler outside its lock; logs when there is none.
void AskCameraPermission(uint16_t participantId);

}  // namespace velmor::hostcall
