#pragma once

#include <cstdint>

namespace velmor {

class SessionSender;

// Sends the session-ending notice with `reason` to every host connection, or to the
// meeting connections only, each under that connection's send mutex so it never falls
// between the two writes of one message. Logs how many connections were listed; an
// empty list logs nothing. Connections still in their opening exchange have no sender
// yet and get nothing.
void AnnounceSessionEnding(uint32_t reason, bool meetingOnly);

// Makes one admitted connection reachable by AnnounceSessionEnding for the scope's
// life. `sender` must outlive the scope.
class AnnounceableConnection {
  public:
    AnnounceableConnection(int socket, SessionSender& sender);
    ~AnnounceableConnection();
    AnnounceableConnection(const AnnounceableConnection&) = delete;
    AnnounceableConnection& operator=(const AnnounceableConnection&) = delete;

  private:
    int socket_;
};

}  // namespace velmor
