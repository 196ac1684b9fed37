#pragma once

#include <cstdint>

namespace velmor {

// Sends the session-ending notice with `reason` to every admitted host connection, or
// to the meeting guests only, each under its connection's send mutex, so it never
// falls between the two writes of a cursor or audio message.
void AnnounceSessionEnding(uint32_t reason, bool meetingOnly);

// Shuts down the socket of every meeting guest; each connection then ends and tears
// down on its own.
void DisconnectAllMeetingConnections();

}  // namespace velmor
