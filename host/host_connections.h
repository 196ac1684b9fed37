#pragma once

#include <vector>

namespace velmor {

// The sockets of every host connection past its handshake, in arrival order, so the
// ending notice can reach each of them.
std::vector<int> HostConnectionSockets();
// The sockets of the connections that declared themselves meeting guests.
std::vector<int> MeetingConnectionSockets();

// Lists a meeting connection (once).
void TrackMeetingConnection(int socket);

// Lists a connection for its lifetime: the socket is added when made and removed, with
// its meeting entry, when the scope ends.
class HostConnScope {
  public:
    explicit HostConnScope(int socket);
    ~HostConnScope();
    HostConnScope(const HostConnScope&) = delete;
    HostConnScope& operator=(const HostConnScope&) = delete;

  private:
    int socket_;
};

}  // namespace velmor
