#pragma once

#include <chrono>
#include <cstdint>

#include "host/host_connections.h"
#include "media/host_call.h"

namespace velmor {

// Sends the session-ending notice with `reason` to every admitted connection of
// `connections`, or to the meeting guests only, queued behind each connection's messages so it
// never falls inside one, then waits until it is written, all connections together at most
// kNoticeFlushLimit: a peer that stopped reading holds up nobody, quit included. Each
// connection notes first that this host ends it, quitting or not.
constexpr std::chrono::milliseconds kNoticeFlushLimit{750};
void AnnounceSessionEnding(HostConnections& connections, uint32_t reason, bool meetingOnly);

// Shuts down the socket of every meeting guest; each connection then ends and tears
// down on its own.
void DisconnectAllMeetingConnections(HostConnections& connections);

// Ends the meeting `call` hosts: first its guests leave the call and the presenter slot
// is freed, so that none of them is in a meeting started later however long its
// connection takes to close, and none of them is admitted into this one any more; then
// each is told that the meeting ended and its connection ends.
void EndHostedMeeting(hostcall::HostCall& call, HostConnections& connections);

}  // namespace velmor
