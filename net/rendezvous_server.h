#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/net_ports.h"

namespace velmor {

// Where the signalling and relay service runs. An empty address means none is
// configured: devices are then reachable by ID on the local network only.
struct RendezvousServer {
    std::string address;
    uint16_t signallingPort = kSignallingPort;
    uint16_t probePort = kUdpProbePort;
    uint16_t relayPort = kRelayTcpPort;
};

// One value of the user's settings file by key, or nothing when it is not set.
using DefaultsLookup = std::function<std::optional<std::string>(const std::string& key)>;

// The server from the keys "rendezvous_server", "signalling_port", "udp_probe_port" and
// "relay_port"; a key that is missing, or a port that is not a number 1..65535 (logged),
// keeps the built-in value.
RendezvousServer LoadRendezvousServer(const DefaultsLookup& lookup);

// The user's settings ($XDG_CONFIG_HOME/Velmor/defaults.conf), read at each lookup.
DefaultsLookup DefaultsFileLookup();

}  // namespace velmor
