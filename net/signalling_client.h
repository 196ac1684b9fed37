#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/peer_connection_manager.h"
#include "net/pending_rendezvous.h"
#include "net/rendezvous_server.h"
#include "net/signalling_messages.h"

namespace velmor {

class ViewerService;

// Hears whether this machine is registered with the signalling server (the dashboard's
// relay indicator); called on the main queue only.
class RelayStatusObserver {
  public:
    virtual void OnRelayOnline(bool /*online*/) {}

  protected:
    ~RelayStatusObserver() = default;
};

struct SignallingSettings {
    RendezvousServer server;
    std::chrono::milliseconds connectTimeout{5000};
    // How long a receive waits before the client looks at its timers.
    std::chrono::milliseconds receiveTimeout{5000};
    std::chrono::milliseconds registerAckTimeout{10000};
    std::chrono::milliseconds heartbeatInterval{15000};
    // Pauses before the next attempt: after a lost or refused connection, after a
    // failed connect, and after the server said the ID is still in use.
    std::chrono::milliseconds reconnectPause{2000};
    std::chrono::milliseconds connectFailedPause{3000};
    std::chrono::milliseconds idInUsePause{10000};
    // How long a request waits for a signalling connection.
    std::chrono::milliseconds requestWait{3000};
};

// Where the client reports. The defaults send the loopback address and report nowhere;
// ApplicationSignallingHooks gives the application's.
struct SignallingHooks {
    SignallingHooks();

    // This machine's primary local address, sent with the registration.
    std::function<std::string()> lanIp;
    std::function<void(bool online)> relayOnline;
    // The server reported the failure of the dial in progress with this message.
    std::function<void(const std::string& message)> dialFailed;
    // A connection request for `targetId` found no signalling connection to
    // `serverAddress` (empty when none is set).
    std::function<void(const std::string& targetId, const std::string& serverAddress)>
        requestUnavailable;
    // Lines for the activity journal: the server reached, introductions, refusals.
    std::function<void(const std::string& line)> activity;
};

// Keeps this machine registered with the signalling server under its device ID over one
// TCP connection, reconnecting whenever it is lost; sends heartbeats, tells the server
// the public mapping of the peer connection manager's UDP socket, hands introductions
// to the manager and carries this machine's connection requests.
class SignallingClient {
  public:
    // `manager` may be null: introductions are then ignored and no probe is sent.
    SignallingClient(std::string deviceId, PendingRendezvousTargets& pending,
                     PeerConnectionManager* manager, SignallingSettings settings,
                     SignallingHooks hooks = {});
    ~SignallingClient() { Stop(); }
    SignallingClient(const SignallingClient&) = delete;
    SignallingClient& operator=(const SignallingClient&) = delete;

    // Starts the client thread.
    void Start();
    // Ends the connection and the thread; bounded by the connect time-out.
    void Stop();

    // Asks the server to introduce this machine to `targetId`, waiting a bounded time
    // for a connection when there is none. Called on a dial thread.
    void RequestConnect(const std::string& targetId);

  private:
    // The outcome of one connection: how long to pause before the next.
    std::chrono::milliseconds RunConnection(int socket);
    // Handles one line; false when the connection must end.
    bool HandleLine(const std::string& line, bool& registered, bool& idInUse);
    void HandleRegisterAck(const RegisterAck& ack, bool& registered);
    // Sends one whole line on the current connection; false when there is none or the
    // send failed.
    bool Send(const std::string& line);
    void Run();
    bool Pause(std::chrono::milliseconds duration);

    const std::string deviceId_;
    PendingRendezvousTargets& pending_;
    PeerConnectionManager* const manager_;
    const SignallingSettings settings_;
    const SignallingHooks hooks_;

    // Guards the socket's number and every send on it: a dial thread's request and the
    // client's own lines never mix, and the socket is not closed under a sender.
    std::mutex socketMutex_;
    std::condition_variable socketChanged_;
    int socket_ = -1;
    bool stopping_ = false;
    std::thread thread_;
};

// Tells the log and `hooks` (its activity line too) that a request to reach `targetId` found
// no signalling connection.
void ReportRendezvousUnavailable(const std::string& targetId, const std::string& serverAddress,
                                 const SignallingHooks& hooks);

// The application's hooks: the relay indicator to `relay`, a dial the server refused and
// a request that found no server to `viewer`'s status line and connect card and to the
// connection history, the activity lines to `viewer`'s activity journal.
SignallingHooks ApplicationSignallingHooks(ViewerService& viewer, RelayStatusObserver& relay);

// Asks `viewer`'s introducer (the application's client) to introduce this machine to
// `targetId`; without one the request is reported to `viewer` as unavailable, a failure
// of dial `dialId`.
void RequestRendezvousConnect(const std::string& targetId, ViewerService& viewer, uint64_t dialId);

}  // namespace velmor
