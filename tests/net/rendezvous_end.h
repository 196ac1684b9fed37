#pragma once

#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/local_addresses.h"
#include "net/peer_connection_manager.h"
#include "net/signalling_client.h"
#include "tests/net/network_namespaces.h"

namespace velmor::test {

inline constexpr const char* kRendezvousServerAddress = "203.0.113.1";

inline std::vector<std::string> AddressesHere() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return {};
    }
    auto addresses = CollectLanIps(interfaces);
    freeifaddrs(interfaces);
    return addresses;
}

// One machine's rendezvous side, as start-up builds it: the peer connection manager and
// the signalling client registered under the machine's device ID, both living in the
// machine's namespace. `hooks` decide where connections go; this machine's addresses
// are the namespace's own.
struct RendezvousEnd {
    RendezvousEnd(const NetworkNamespace& machine, const std::string& deviceId,
                  PeerConnectionHooks hooks) {
        machine.Run([&] {
            const auto own = AddressesHere();
            ASSERT_FALSE(own.empty());
            PeerConnectionSettings settings;
            settings.server.address = kRendezvousServerAddress;
            hooks.ownAddresses = [own] { return own; };
            manager = std::make_unique<PeerConnectionManager>(pending, settings, hooks);
            ASSERT_TRUE(manager->Initialize());
            SignallingSettings signalling;
            signalling.server = settings.server;
            SignallingHooks reports;
            reports.lanIp = [own] { return own.front(); };
            reports.relayOnline = [](bool) {};
            client = std::make_unique<SignallingClient>(deviceId, pending, manager.get(),
                                                        signalling, reports);
            client->Start();
        });
    }

    PendingRendezvousTargets pending;
    std::unique_ptr<PeerConnectionManager> manager;
    std::unique_ptr<SignallingClient> client;
};

}  // namespace velmor::test
