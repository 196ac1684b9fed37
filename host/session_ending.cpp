/*
 * Lets AnnounceSessionEnding reach the senders of admitted connections. Each
 * AnnounceableConnection adds its socket and sender to a map in its constructor and removes them
 * in its destructor. The announcement looks up each listed socket in that map, under the same
 * mutex.
 */
#include "host/session_ending.h"

#include <map>
#include <mutex>

#include "base/logger.h"
#include "host/host_connections.h"
#include "protocol/notice_messages.h"
#include "protocol/session_sender.h"

namespace velmor {
namespace {

// Held while a notice goes out, so a connection cannot tear its sender down under it.
std::mutex g_sendersMutex;
std::map<int, SessionSender*> g_senders;

}  // namespace

void AnnounceSessionEnding(uint32_t reason, bool meetingOnly) {
    const std::vector<int> sockets =
        meetingOnly ? MeetingConnectionSockets() : HostConnectionSockets();
    if (sockets.empty()) {
        return;
    }
    const auto notice = EncodeNotice(NoticeCode::SessionEnding, reason);
    // The mutex is taken once per socket rather than around the whole loop, so connections can
    // come and go between sends. A socket that is listed but has no sender, or whose sender was
    // removed after the list was taken, is skipped.
    for (const int socket : sockets) {
        std::lock_guard lock(g_sendersMutex);
        if (const auto found = g_senders.find(socket); found != g_senders.end()) {
            found->second->Send(notice);
        }
    }
    // The count is of the sockets listed, including any that had no sender to receive the notice.
    common::Logger::GetCoreLogger()->info("Announced session end (reason {}) to {} connection(s).",
                                          reason, sockets.size());
}

AnnounceableConnection::AnnounceableConnection(int socket, SessionSender& sender)
    : socket_(socket) {
    std::lock_guard lock(g_sendersMutex);
    g_senders[socket_] = &sender;
}

AnnounceableConnection::~AnnounceableConnection() {
    std::lock_guard lock(g_sendersMutex);
    g_senders.erase(socket_);
}

}  // namespace velmor
