/*
 * Ends sessions from the host side over one HostConnections. AnnounceSessionEnding picks either
 * every socket or only the meeting guests' sockets, records why each one ends, queues the notice
 * on each, and then flushes them all against one shared deadline. DisconnectAllMeetingConnections
 * finishes or shuts down each guest's socket. EndHostedMeeting calls these in a fixed order: the
 * registry's EndMeeting first, then the announcement, then the disconnect.
 */
#include "host/session_notices.h"

#include <sys/socket.h>

#include "base/logger.h"
#include "protocol/notice_messages.h"

namespace velmor {

void AnnounceSessionEnding(HostConnections& connections, uint32_t reason, bool meetingOnly) {
    // The list is fetched once and used by both loops, so the sockets that are flushed are the
    // ones the notice was queued on.
    const std::vector<int> sockets =
        meetingOnly ? connections.MeetingSockets() : connections.Sockets();
    if (sockets.empty()) {
        return;
    }
    const auto notice = EncodeNotice(NoticeCode::SessionEnding, reason);
    // Only kSessionEndingHostQuitting is recorded as the host quitting; every other reason, the
    // meeting ending included, is recorded as kEndedHere.
    const HostSessionEnd why = reason == kSessionEndingHostQuitting ? HostSessionEnd::kHostQuitting
                                                                    : HostSessionEnd::kEndedHere;
    for (int socket : sockets) {
        if (socket != -1) {
            connections.NoteEnd(socket, why);
            connections.Send(socket, notice);
        }
    }
    // The deadline is computed once, so all the flushes together wait at most kNoticeFlushLimit
    // rather than that long per socket.
    const auto deadline = std::chrono::steady_clock::now() + kNoticeFlushLimit;
    for (int socket : sockets) {
        if (socket != -1) {
            connections.Flush(socket, deadline);
        }
    }
    common::Logger::GetCoreLogger()->info("Announced session end (reason {}) to {} connection(s).",
                                          reason, sockets.size());
}

void DisconnectAllMeetingConnections(HostConnections& connections) {
    const std::vector<int> sockets = connections.MeetingSockets();
    for (int socket : sockets) {
        // A guest still reading pictures sent before the notice reads the notice too.
        if (!connections.Finish(socket)) {
            // A socket that Finish does not take is shut down in both directions directly.
            shutdown(socket, SHUT_RDWR);
        }
    }
    common::Logger::GetCoreLogger()->info("Meeting ended by the host - {} connection(s) dropped.",
                                          sockets.size());
}

void EndHostedMeeting(hostcall::HostCall& call, HostConnections& connections) {
    call.registry.EndMeeting();
    AnnounceSessionEnding(connections, kSessionEndingMeetingEnded, /*meetingOnly=*/true);
    DisconnectAllMeetingConnections(connections);
}

}  // namespace velmor
