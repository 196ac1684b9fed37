#include "host/session_notices.h"

#include <sys/socket.h>

#include "base/logger.h"
#include "host/host_connections.h"
#include "host/live_connections.h"
#include "protocol/notice_messages.h"

namespace velmor {

void AnnounceSessionEnding(uint32_t reason, bool meetingOnly) {
    const std::vector<int> sockets =
        meetingOnly ? MeetingConnectionSockets() : HostConnectionSockets();
    if (sockets.empty()) {
        return;
    }
    const auto notice = EncodeNotice(NoticeCode::SessionEnding, reason);
    for (int socket : sockets) {
        if (socket != -1) {
            SendToLiveConnection(socket, notice);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kNoticeFlushLimit;
    for (int socket : sockets) {
        if (socket != -1) {
            FlushLiveConnection(socket, deadline);
        }
    }
    common::Logger::GetCoreLogger()->info("Announced session end (reason {}) to {} connection(s).",
                                          reason, sockets.size());
}

void DisconnectAllMeetingConnections() {
    const std::vector<int> sockets = MeetingConnectionSockets();
    for (int socket : sockets) {
        // A guest still reading pictures sent before the notice reads the notice too.
        if (!FinishLiveConnection(socket)) {
            shutdown(socket, SHUT_RDWR);
        }
    }
    common::Logger::GetCoreLogger()->info("Meeting ended by the host - {} connection(s) dropped.",
                                          sockets.size());
}

}  // namespace velmor
