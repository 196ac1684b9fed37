#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "base/thread_annotations.h"
#include "host/host_connection_state.h"
#include "protocol/session_sender.h"

namespace velmor {

// The host's connections, by socket: every one past its handshake, in arrival order, so
// the ending notice can reach each of them; those that declared themselves meeting
// guests; and the sender of each admitted one, so notices queue behind the connection's
// other messages like every other write. Every call is safe from any thread.
class HostConnections {
  public:
    HostConnections() = default;
    HostConnections(const HostConnections&) = delete;
    HostConnections& operator=(const HostConnections&) = delete;

    std::vector<int> Sockets() const EXCLUDES(listMutex_);
    std::vector<int> MeetingSockets() const EXCLUDES(listMutex_);
    // Lists a meeting connection (once).
    void TrackMeeting(int socket) EXCLUDES(listMutex_);

    // Sends one whole message on the live connection of `socket`; false when there is
    // none (not yet admitted, or gone) or the send failed.
    bool Send(int socket, std::span<const uint8_t> message) EXCLUDES(liveMutex_);
    // Waits until what the live connection of `socket` has queued is written, at most
    // until `deadline`; false when there is no such connection or it was not written in
    // time.
    bool Flush(int socket, std::chrono::steady_clock::time_point deadline) EXCLUDES(liveMutex_);
    // Ends the live connection of `socket` from this side while its peer may still read:
    // later messages are refused, what is queued is written, then only the socket's
    // sending side is shut, so the peer reads that end after the last message. Shutting
    // the receiving side too while the peer still sends makes the kernel reset the
    // connection, and a reset throws away whatever the peer had not read yet. False when
    // there is no such connection.
    bool Finish(int socket) EXCLUDES(liveMutex_);
    // Ends the live connection of `socket` from this side with the session-ending notice
    // for `reason`: noted as ended here, the notice queued behind what was queued before,
    // then finished as Finish does. False when there is no such connection.
    bool EndWithNotice(int socket, uint32_t reason) EXCLUDES(liveMutex_);
    // Notes on the live connection of `socket` why this host ends it, when it decides to
    // and before the viewer hears of it: what the viewer does once told (it closes at
    // once) is then not taken for the reason. Nothing when there is no such connection.
    void NoteEnd(int socket, HostSessionEnd why) EXCLUDES(liveMutex_);
    // Closes every live connection (quit): each shuts its socket down, which ends its
    // threads even while its peer has stopped reading, the host quitting noted as why.
    // Never waits for a peer.
    void CloseAll() EXCLUDES(liveMutex_);

  private:
    friend class HostConnScope;
    friend class LiveConnectionScope;

    struct Live {
        std::mutex mutex;
        // Null once the connection's scope ended.
        SessionSender* sender = nullptr;
        HostConnectionState* state = nullptr;
    };

    void Add(int socket) EXCLUDES(listMutex_);
    void Remove(int socket) EXCLUDES(listMutex_);
    void AddLive(int socket, SessionSender& sender, HostConnectionState* state)
        EXCLUDES(liveMutex_);
    void RemoveLive(int socket) EXCLUDES(liveMutex_);
    std::shared_ptr<Live> FindLive(int socket) const EXCLUDES(liveMutex_);

    mutable Mutex listMutex_;
    std::vector<int> sockets_ GUARDED_BY(listMutex_);
    std::vector<int> meeting_ GUARDED_BY(listMutex_);
    // Held only to find an entry: a slow peer holds up only itself.
    mutable Mutex liveMutex_;
    std::map<int, std::shared_ptr<Live>> live_ GUARDED_BY(liveMutex_);
};

// Lists a connection in `connections` for its lifetime: the socket is added when made
// and removed, with its meeting entry, when the scope ends.
class HostConnScope {
  public:
    HostConnScope(HostConnections& connections, int socket);
    ~HostConnScope();
    HostConnScope(const HostConnScope&) = delete;
    HostConnScope& operator=(const HostConnScope&) = delete;

  private:
    HostConnections& connections_;
    int socket_;
};

// Makes an admitted connection's sender, and the state where why it ended is noted (when
// given), reachable by its socket for the scope's lifetime. The destructor waits for a
// notice being queued to it, or for a flush of it, which the connection's close ends at
// once.
class LiveConnectionScope {
  public:
    LiveConnectionScope(HostConnections& connections, int socket, SessionSender& sender,
                        HostConnectionState* state = nullptr);
    ~LiveConnectionScope();
    LiveConnectionScope(const LiveConnectionScope&) = delete;
    LiveConnectionScope& operator=(const LiveConnectionScope&) = delete;

  private:
    HostConnections& connections_;
    int socket_;
};

}  // namespace velmor
