#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "host/host_connections.h"

namespace velmor {

// One viewer this host serves, as the person at this machine is shown it.
struct HostedSession {
    // Unique for the run: a socket number is reused as soon as its connection closes.
    uint64_t id = 0;
    // The viewer's display name and organisation; empty when it sent none.
    std::string name;
    // Its device ID when it came through the relay, else its address.
    std::string from;
    std::chrono::system_clock::time_point since;
};

// The viewers this host serves, for the person at this machine: who has been connected
// since when, and their way to end any of those sessions. Every call is safe from any
// thread.
class HostedSessions {
  public:
    // `connections` carries the ending notice; it outlives this.
    explicit HostedSessions(HostConnections& connections) : connections_(connections) {}
    HostedSessions(const HostedSessions&) = delete;
    HostedSessions& operator=(const HostedSessions&) = delete;

    // The sessions under way, oldest first. Meeting guests are left out: they only watch,
    // and the meeting room lists them with its own way to end the meeting.
    std::vector<HostedSession> Snapshot() const EXCLUDES(mutex_);
    // Every admitted viewer, meeting guests too, as the local user would know them: the
    // name they gave, cleaned for the screen, and where they connect from. The viewers a
    // quit would cut off.
    std::vector<std::string> EveryViewer() const EXCLUDES(mutex_);
    // Tells the viewer of session `id` that the person here ended it (the session-ending
    // notice every host-side ending sends) and ends the connection once what was queued
    // before it is written. False when that session is gone already.
    bool End(uint64_t id) EXCLUDES(mutex_);

  private:
    friend class HostedSessionScope;

    struct Entry {
        HostedSession session;
        int socket = -1;
    };

    uint64_t Add(int socket, std::string name, std::string from) EXCLUDES(mutex_);
    void Remove(uint64_t id) EXCLUDES(mutex_);

    HostConnections& connections_;
    // Held while the notice is queued, so the socket it names cannot be another
    // connection's yet: an entry goes before its connection's sender does.
    mutable Mutex mutex_;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

// Lists an admitted viewer in `sessions` for the scope's lifetime. Made after the
// connection's sender is reachable through HostConnections, and gone before it is not.
class HostedSessionScope {
  public:
    HostedSessionScope(HostedSessions& sessions, int socket, std::string name, std::string from);
    ~HostedSessionScope();
    HostedSessionScope(const HostedSessionScope&) = delete;
    HostedSessionScope& operator=(const HostedSessionScope&) = delete;

  private:
    HostedSessions& sessions_;
    uint64_t id_;
};

}  // namespace velmor
