#pragma once

namespace velmor::hostcall {

// The host's own camera and microphone, pushed to every call member while the local
// user has the device switched on (MediaGate) and someone is in the call. Two threads,
// started once at launch and stopped at quit; starting twice or stopping without a
// start does nothing.
void StartHostCallBroadcast();
void StopHostCallBroadcast();

}  // namespace velmor::hostcall
