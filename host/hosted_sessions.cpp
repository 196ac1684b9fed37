/*
 * Keeps the admitted viewers under one mutex, each with an id that only grows, tied to its socket.
 * Snapshot drops the sockets HostConnections lists as meeting guests. End finds a session's socket
 * and has HostConnections queue the ending notice while the list is locked. HostedSessionScope
 * adds an entry when it is made and removes it when it ends.
 */
#include "host/hosted_sessions.h"

#include <algorithm>

#include "base/logger.h"
#include "foundation/settings_text.h"
#include "protocol/notice_messages.h"

namespace velmor {

std::vector<HostedSession> HostedSessions::Snapshot() const {
    // The meeting list is read before mutex_ is taken, so its lock and this one are never held
    // together here.
    const std::vector<int> guests = connections_.MeetingSockets();
    std::vector<HostedSession> sessions;
    MutexLock lock(mutex_);
    for (const Entry& entry : entries_) {
        if (std::find(guests.begin(), guests.end(), entry.socket) == guests.end()) {
            sessions.push_back(entry.session);
        }
    }
    return sessions;
}

std::vector<std::string> HostedSessions::EveryViewer() const {
    std::vector<std::string> viewers;
    MutexLock lock(mutex_);
    for (const Entry& entry : entries_) {
        const std::string shown = settings::SanitizeIdentityText(entry.session.name);
        // A name that cleans down to empty shows only the origin; otherwise it reads as "name
        // (origin)".
        viewers.push_back(shown.empty() ? entry.session.from
                                        : shown + " (" + entry.session.from + ")");
    }
    return viewers;
}

bool HostedSessions::End(uint64_t id) {
    MutexLock lock(mutex_);
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [id](const Entry& e) { return e.session.id == id; });
    if (entry == entries_.end()) {
        return false;
    }
    // Still under mutex_, so the socket cannot belong to a newer connection yet; false when its
    // live entry has already gone.
    const bool ended = connections_.EndWithNotice(entry->socket, kSessionEndingEndedAtHost);
    common::Logger::GetCoreLogger()->info(
        "[HOST] The user here ended the session of {} ({}).",
        entry->session.name.empty() ? "a viewer" : entry->session.name, entry->session.from);
    return ended;
}

uint64_t HostedSessions::Add(int socket, std::string name, std::string from) {
    MutexLock lock(mutex_);
    const uint64_t id = nextId_++;
    entries_.push_back(
        {{id, std::move(name), std::move(from), std::chrono::system_clock::now()}, socket});
    return id;
}

void HostedSessions::Remove(uint64_t id) {
    MutexLock lock(mutex_);
    // An id not in the list, or removed already, changes nothing.
    std::erase_if(entries_, [id](const Entry& e) { return e.session.id == id; });
}

HostedSessionScope::HostedSessionScope(HostedSessions& sessions, int socket, std::string name,
                                       std::string from)
    : sessions_(sessions), id_(sessions.Add(socket, std::move(name), std::move(from))) {}

HostedSessionScope::~HostedSessionScope() {
    sessions_.Remove(id_);
}

}  // namespace velmor
