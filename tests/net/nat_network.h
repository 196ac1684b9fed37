#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/local_addresses.h"
#include "tests/net/network_namespaces.h"
#include "tests/support/rendezvous_test_server.h"

namespace velmor::test {

// How a home router treats what comes in from the internet.
struct RouterRules {
    // Gives every outgoing flow a random public port, as routers do that defeat
    // hole punching.
    bool randomPorts = false;
    // Forwards TCP 9876 on the public address to this LAN address ("" for none).
    std::string forwardStreamPortTo;
    // Admits the forward only from addresses that have sent this router UDP before, so
    // a peer reaches it only after it has punched.
    bool forwardOnlyAfterUdp = false;
};

// One router: a "wan" end on the internet and a "lan" bridge for its machines, with
// address translation and a firewall that drops unsolicited inbound traffic.
struct Router {
    NetworkNamespace ns;
    std::string wanAddress;
    std::string lanPrefix;  // "10.71.1": the router is .1, its machines .2 and up
    int machines = 0;
};

// A small internet: a server machine on a shared "internet" bridge (203.0.113.0/24) and
// home routers behind which machines sit on LANs of their own. Every namespace and
// device goes away with the object.
class NatNetwork {
  public:
    static constexpr const char* kServerAddress = "203.0.113.1";  // the rendezvous server

    NatNetwork() {
        ok_ = server.Ready() && Run(server, "ip link add inet type bridge") &&
              Run(server, "ip addr add " + std::string(kServerAddress) + "/24 dev inet") &&
              Run(server, "ip link set inet up");
    }

    // False without root, iproute2 or nftables (tests skip).
    static bool Possible() {
        return geteuid() == 0 && RunCommand("nft --version") && RunCommand("ip -V");
    }
    bool Ok() const { return ok_; }

    // Adds a router with the public address 203.0.113.`wanHost` and the LAN
    // 10.71.`lanNet`.0/24.
    Router& AddRouter(int wanHost, int lanNet, const RouterRules& rules) {
        routers_.push_back(std::make_unique<Router>());
        Router& router = *routers_.back();
        router.wanAddress = "203.0.113." + std::to_string(wanHost);
        router.lanPrefix = "10.71." + std::to_string(lanNet);
        const std::string tag = Tag();
        ok_ =
            ok_ && router.ns.Ready() &&
            RunCommand("ip link add w" + tag + " netns " + router.ns.Name() +
                       " type veth peer name s" + tag + " netns " + server.Name()) &&
            Run(server, "ip link set s" + tag + " master inet up") &&
            Run(router.ns, "ip link set w" + tag + " name wan") &&
            Run(router.ns, "ip addr add " + router.wanAddress + "/24 dev wan") &&
            Run(router.ns, "ip link set wan up") && Run(router.ns, "ip link add lan type bridge") &&
            Run(router.ns, "ip addr add " + router.lanPrefix + ".1/24 dev lan") &&
            Run(router.ns, "ip link set lan up") &&
            RunCommand("ip netns exec " + router.ns.Name() + " sysctl -qw net.ipv4.ip_forward=1") &&
            ApplyRules(router, rules);
        return router;
    }

    // Adds a machine on the router's LAN and returns its namespace; its address is
    // AddressOf(machine).
    NetworkNamespace& AddMachine(Router& router) {
        machines_.push_back(std::make_unique<NetworkNamespace>());
        NetworkNamespace& machine = *machines_.back();
        const std::string address = router.lanPrefix + "." + std::to_string(2 + router.machines++);
        addresses_.push_back(address);
        const std::string tag = Tag();
        ok_ = ok_ && machine.Ready() &&
              RunCommand("ip link add m" + tag + " netns " + machine.Name() +
                         " type veth peer name r" + tag + " netns " + router.ns.Name()) &&
              Run(router.ns, "ip link set r" + tag + " master lan up") &&
              Run(machine, "ip addr add " + address + "/24 dev m" + tag) &&
              Run(machine, "ip link set m" + tag + " up") &&
              Run(machine, "ip route add default via " + router.lanPrefix + ".1");
        return machine;
    }

    std::string AddressOf(const NetworkNamespace& machine) const {
        for (size_t i = 0; i < machines_.size(); ++i) {
            if (machines_[i].get() == &machine) {
                return addresses_[i];
            }
        }
        return {};
    }

    NetworkNamespace server;

  private:
    static bool Run(const NetworkNamespace& ns, const std::string& command) {
        return RunCommand("ip -n " + ns.Name() + " " + command.substr(3));
    }

    static std::string Tag() {
        static std::atomic<int> counter{0};
        return std::to_string(getpid() % 100000) + "x" + std::to_string(counter++);
    }

    static bool ApplyRules(const Router& router, const RouterRules& rules) {
        std::string forward;
        std::string admit;
        if (!rules.forwardStreamPortTo.empty()) {
            const std::string knocked = rules.forwardOnlyAfterUdp ? "ip saddr @knocked " : "";
            forward = "iifname \"wan\" " + knocked + "tcp dport 9876 dnat to " +
                      rules.forwardStreamPortTo + "\n";
            admit = "iifname \"wan\" oifname \"lan\" ct status dnat accept\n";
        }
        const std::string ruleset =
            "table ip home {\n"
            "set knocked { type ipv4_addr; flags dynamic; }\n"
            "chain knock { type filter hook prerouting priority -300;\n"
            "  iifname \"wan\" meta l4proto udp update @knocked { ip saddr }\n}\n"
            "chain dstnat { type nat hook prerouting priority dstnat;\n" +
            forward +
            "}\n"
            "chain srcnat { type nat hook postrouting priority srcnat;\n"
            "  oifname \"wan\" masquerade" +
            (rules.randomPorts ? " random" : "") +
            "\n}\n"
            "chain input { type filter hook input priority filter; policy drop;\n"
            "  ct state established,related accept\n"
            "  iifname \"lan\" accept\n"
            "  iif lo accept\n}\n"
            "chain forward { type filter hook forward priority filter; policy drop;\n"
            "  ct state established,related accept\n"
            "  iifname \"lan\" accept\n" +
            admit + "}\n}\n";
        char path[] = "/tmp/velmor-nft-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) {
            return false;
        }
        close(fd);
        std::ofstream(path) << ruleset;
        const bool applied = RunCommand("ip netns exec " + router.ns.Name() + " nft -f " + path);
        std::remove(path);
        return applied;
    }

    bool ok_ = false;
    std::vector<std::unique_ptr<Router>> routers_;
    std::vector<std::unique_ptr<NetworkNamespace>> machines_;
    std::vector<std::string> addresses_;
};

// One way a viewer reaches a host, as the network that leaves only that way open.
struct PathNetwork {
    const char* name;
    RouterRules hostRouter;
    RouterRules viewerRouter;
    bool viewerBehindHostsRouter;
};

// Two machines behind one router: the host's own address answers.
inline const PathNetwork kLanPath{"LAN", {}, {}, true};
// The host's router forwards the stream port: its public address answers.
inline const PathNetwork kDirectPath{
    "Direct",
    {.randomPorts = false, .forwardStreamPortTo = "10.71.1.2", .forwardOnlyAfterUdp = false},
    {},
    false};
// The forward admits only peers that sent UDP first: the public attempt before the
// punch fails, the punch opens the UDP path through both routers, and the connect to
// the address the punch came from arrives through the forward.
inline const PathNetwork kPunchPath{
    "Punch",
    {.randomPorts = false, .forwardStreamPortTo = "10.71.1.2", .forwardOnlyAfterUdp = true},
    {},
    false};
// Random public ports on the viewer's router defeat the punch: only the relay is left.
inline const PathNetwork kRelayPath{
    "Relay",
    {},
    {.randomPorts = true, .forwardStreamPortTo = "", .forwardOnlyAfterUdp = false},
    false};

// A path's network with the host (10.71.1.2) and the viewer on their routers, and the
// rendezvous server serving on its real ports in the server machine.
class PathUnderTest {
  public:
    explicit PathUnderTest(const PathNetwork& path)
        : hostRouter(network.AddRouter(2, 1, path.hostRouter)),
          viewerRouter(path.viewerBehindHostsRouter ? hostRouter
                                                    : network.AddRouter(3, 2, path.viewerRouter)),
          hostMachine(network.AddMachine(hostRouter)),
          viewerMachine(network.AddMachine(viewerRouter)) {
        if (network.Ok()) {
            network.server.Run([&] { serving_ = server.Start(); });
        }
    }
    ~PathUnderTest() {
        network.server.Run([&] { server.Stop(); });
    }
    PathUnderTest(const PathUnderTest&) = delete;
    PathUnderTest& operator=(const PathUnderTest&) = delete;

    bool Ready() const { return network.Ok() && serving_; }

    NatNetwork network;
    RendezvousTestServer server{{9878, 9879, 9880}};
    Router& hostRouter;
    Router& viewerRouter;
    NetworkNamespace& hostMachine;
    NetworkNamespace& viewerMachine;

  private:
    bool serving_ = false;
};

}  // namespace velmor::test
