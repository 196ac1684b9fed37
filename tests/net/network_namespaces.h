#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/local_addresses.h"
#include "tests/support/hang_bounded_command.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

inline bool RunCommand(const std::string& command) {
    return std::system((KilledAtHangLimit(command) + " >/dev/null 2>&1").c_str()) == 0;
}

// A network namespace of the test's own with its loopback up, so the real ports can be
// used without meeting anything else on the machine. Removed with the object (any
// virtual Ethernet end inside goes with it), also when the test fails.
class NetworkNamespace {
  public:
    NetworkNamespace() {
        static std::atomic<int> counter{0};
        name_ = "vlm_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        if (geteuid() != 0 || !RunCommand("ip netns add " + name_)) {
            return;
        }
        created_ = true;
        ready_ = RunCommand("ip -n " + name_ + " link set lo up");
    }
    ~NetworkNamespace() {
        if (created_) {
            RunCommand("ip netns del " + name_);
        }
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // False without root or iproute2; tests then skip.
    bool Ready() const { return ready_; }
    const std::string& Name() const { return name_; }

    // Runs `work` on a thread inside the namespace and waits for it. Sockets it creates
    // live there, and so do the threads it starts.
    void Run(const std::function<void()>& work) const {
        std::thread([&] {
            const int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
            close(fd);
            work();
        }).join();
    }

  private:
    std::string name_;
    bool created_ = false;
    bool ready_ = false;
};

// Every packet in or out of the namespace is dropped from now on: the machine is gone
// without a word, as when it is switched off or its network fails.
inline bool Vanish(const NetworkNamespace& machine) {
    TempDir rules;
    std::ofstream(rules / "vanish.nft")
        << "table inet vanish {\n"
           "  chain in { type filter hook input priority 0; policy drop; }\n"
           "  chain out { type filter hook output priority 0; policy drop; }\n"
           "}\n";
    return RunCommand("ip netns exec " + machine.Name() + " nft -f " +
                      (rules / "vanish.nft").string());
}

// Joins two namespaces with a virtual Ethernet pair and gives each end its address on
// one /24, with no route anywhere else.
inline bool JoinWithVeth(const NetworkNamespace& a, const char* addressA, const NetworkNamespace& b,
                         const char* addressB) {
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(getpid() % 100000) + "_" + std::to_string(counter++);
    const std::string endA = "va" + tag;
    const std::string endB = "vb" + tag;
    const auto configure = [](const NetworkNamespace& ns, const std::string& device,
                              const char* address) {
        return RunCommand("ip -n " + ns.Name() + " addr add " + address + "/24 brd + dev " +
                          device) &&
               RunCommand("ip -n " + ns.Name() + " link set " + device + " up");
    };
    return RunCommand("ip link add " + endA + " netns " + a.Name() + " type veth peer name " +
                      endB + " netns " + b.Name()) &&
           configure(a, endA, addressA) && configure(b, endB, addressB);
}

// Two machines on one network: a host at 10.231.16.1 and a viewer at 10.231.16.2, in
// namespaces joined by a virtual Ethernet pair; each machine's addresses are as its
// start-up reads them.
class TwoMachines {
  public:
    static constexpr const char* kHostAddress = "10.231.16.1";
    static constexpr const char* kViewerAddress = "10.231.16.2";

    TwoMachines() {
        joined_ = host.Ready() && viewer.Ready() &&
                  JoinWithVeth(host, kHostAddress, viewer, kViewerAddress);
        if (joined_) {
            host.Run([this] { hostAddresses = ReadLocalAddresses(); });
            viewer.Run([this] { viewerAddresses = ReadLocalAddresses(); });
        }
    }
    TwoMachines(const TwoMachines&) = delete;
    TwoMachines& operator=(const TwoMachines&) = delete;

    // False without root or iproute2 (tests skip) or when the pair could not be made.
    bool Possible() const { return host.Ready(); }
    bool Joined() const { return joined_; }

    NetworkNamespace host;
    NetworkNamespace viewer;
    LocalAddresses hostAddresses;
    LocalAddresses viewerAddresses;

  private:
    bool joined_ = false;
};

}  // namespace velmor::test
