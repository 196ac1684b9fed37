#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/connection_history.h"
#include "foundation/local_addresses.h"
#include "net/net_ports.h"
#include "viewer/dial_context.h"

namespace velmor {

class ViewerService;

// Where the dialler reports and what it hands its connected socket to (ViewerDialHooks
// gives the viewer service's). A hook left empty is skipped.
struct DialHooks {
    std::function<void(const std::string& target)> setPendingTarget;
    // A failed attempt, under the text this dial was given: another dial may have
    // changed the pending target meanwhile.
    std::function<void(const std::string& target, ConnectionHistory::Outcome)> recordAttempt;
    std::function<void(int phase, const std::string& detail)> connectPhase;
    // Failure texts for the status line.
    std::function<void(const std::string& text)> statusLine;
    // Takes over the connected socket (the viewer session). Without it the socket is
    // closed.
    std::function<void(int socket, const std::string& peer, ConnectionHistory::Outcome)>
        startSession;
    // The signalling server's introduction for a device not found on this network.
    std::function<void(const std::string& digits)> requestRendezvous;
    // Lines for the activity journal: how the dial goes.
    std::function<void(const std::string& line)> activity;
};

struct DialSettings {
    uint16_t streamPort = kStreamPort;
    uint16_t discoveryPort = kLanDiscoveryPort;
    std::chrono::milliseconds discoveryWait{200};
    std::chrono::milliseconds connectTimeout{3000};
    // This machine's primary address: the search also broadcasts to its network.
    std::string ownAddress = LocalAddresses{}.Primary();
};

// The viewer service's hooks for one dial (from DialBook::Begin, its target set): the
// pending target, its connect phases, the status line, the activity lines and the new
// session go to `viewer`, failed attempts to the connection history; a device ID not found on this
// network waits in `viewer`'s dials while the application's signalling client asks for
// its introduction.
DialHooks ViewerDialHooks(ViewerService& viewer, const DialContext& dial);

// Dials what the user typed: an address directly, a nine-digit device ID first on the
// local network, then through the signalling server. Blocks for as long as its network
// waits last; every outcome goes out through `hooks`.
void DialTarget(const std::string& target, const DialHooks& hooks,
                const DialSettings& settings = {});

// One dial of the viewer service to its end: `target` as typed, for `dial`.
void DialFromViewer(ViewerService& viewer, const std::string& target, DialContext dial,
                    const DialSettings& settings = {});

// Broadcasts a discovery request for `digits` and waits for the offer from that device.
// The answering machine's dotted address, or nothing when none answered in time.
std::optional<std::string> FindOnLocalNetwork(const std::string& digits,
                                              const DialSettings& settings);

}  // namespace velmor
