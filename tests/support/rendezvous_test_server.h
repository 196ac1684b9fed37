#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hang_limit.h"

namespace velmor::test {

// The three ports of the rendezvous service; 0 lets the system choose.
struct RendezvousPorts {
    uint16_t signalling = 0;
    uint16_t probe = 0;
    uint16_t relay = 0;
};

// The outside signalling and relay service, as its clients rely on it, for tests:
// - signalling on TCP: one JSON object per line; "register" is answered with
//   "register_ack" and a token, or with the error "id_in_use" while another connection
//   holds the ID; "connect_request" makes an introduction ("peer_info", one session id
//   and token) sent to both machines, the requester as viewer, each with the other's
//   candidates: its registered local address ("host") and the public mapping the UDP
//   probe revealed ("srflx"); an unknown target gets the error "target_offline";
// - the UDP probe: {"type":"udp_probe","id":..,"token":..} with the token of the ID's
//   acknowledgement records the datagram's source as that ID's public mapping;
// - the relay on TCP: the first line names a session; the first two connections that
//   name the same one are paired and everything after the line passes verbatim both
//   ways. A connection left alone is closed after `unpairedLimit`, by default a limit
//   only a hang reaches: a host waiting at the relay gives up on its own deadline
//   first, and a partner late on a busy machine still finds its peer there.
// Every socket and thread is the server's own and ends with Stop.
class RendezvousTestServer {
  public:
    using Ports = RendezvousPorts;

    explicit RendezvousTestServer(
        Ports ports = {}, std::chrono::milliseconds unpairedLimit = std::chrono::minutes(2));
    ~RendezvousTestServer();
    RendezvousTestServer(const RendezvousTestServer&) = delete;
    RendezvousTestServer& operator=(const RendezvousTestServer&) = delete;

    // Binds the three ports on any address and starts serving; false when one of them
    // cannot be had.
    bool Start();
    // Closes every socket, clients' connections included, and joins every thread.
    void Stop();
    // The ports bound (the requested ones, or those the system chose).
    Ports BoundPorts() const { return bound_; }

    // While false, "register" is read but never answered.
    void AnswerRegistrations(bool answer);
    // Sends raw bytes on the signalling connection that registered `id`; false when none.
    bool SendRaw(const std::string& id, const std::string& bytes);
    // Waits until a line of the given "type" has arrived `count` times in all; every
    // line is kept, also those of connections that ended.
    bool WaitForLines(const std::string& type, size_t count,
                      std::chrono::milliseconds limit = kHangLimit);
    // Every line received so far, in order of arrival.
    std::vector<std::string> Lines();
    // Waits until `id` is registered and its probe has been seen.
    bool WaitForRegistration(const std::string& id, bool withProbe,
                             std::chrono::milliseconds limit = kHangLimit);
    size_t RelayPairs();
    // The number of signalling connections accepted so far.
    size_t SignallingConnections();

  private:
    struct Client {
        int socket = -1;
        std::string lanIp;
        int64_t lanPort = 0;
        std::string tcpSource;
        std::string token;
        std::string probeIp;
        uint16_t probePort = 0;
    };

    int Listen(int type, uint16_t port, uint16_t& bound);
    void Spawn(std::function<void()> work);
    void AcceptSignalling();
    void ServeSignalling(int socket, std::string source);
    void HandleLine(int socket, const std::string& source, const std::string& line,
                    std::string& registeredId);
    void Introduce(const std::string& viewerId, int viewerSocket, const std::string& targetId);
    void ReceiveProbes();
    void AcceptRelay();
    void ServeRelay(int socket);
    void Pump(int from, int to);
    bool Running();

    Ports requested_;
    Ports bound_;
    std::chrono::milliseconds unpairedLimit_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool answerRegistrations_ = true;
    int signallingSocket_ = -1;
    int probeSocket_ = -1;
    int relaySocket_ = -1;
    std::vector<int> openSockets_;
    std::vector<std::thread> threads_;
    std::map<std::string, Client> clients_;
    std::vector<std::string> lines_;
    // Relay connections waiting for their partner: session id -> socket and the bytes
    // that came after its line.
    std::map<std::string, std::pair<int, std::string>> waiting_;
    size_t relayPairs_ = 0;
    size_t signallingConnections_ = 0;
    uint64_t nextSession_ = 1;
};

}  // namespace velmor::test
