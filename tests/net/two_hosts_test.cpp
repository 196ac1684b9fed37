#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "foundation/local_addresses.h"
#include "foundation/socket_io.h"
#include "net/dialler.h"
#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHostAddress = "10.231.16.1";
constexpr const char* kViewerAddress = "10.231.16.2";

bool RunCommand(const std::string& command) {
    return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two network namespaces joined by a virtual Ethernet pair: a host at 10.231.16.1 and
// a viewer at 10.231.16.2 on one /24, with no route anywhere else. Removed again
// (the pair goes with them) even when the test fails.
class TwoHosts : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const std::string suffix = std::to_string(getpid()) + "_" + std::to_string(counter++);
        host_ = "vlmhost_" + suffix;
        viewer_ = "vlmview_" + suffix;
        if (geteuid() != 0 || !RunCommand("ip netns add " + host_)) {
            GTEST_SKIP() << "network namespaces need root and iproute2";
        }
        created_ = true;
        const bool ready =
            RunCommand("ip netns add " + viewer_) &&
            RunCommand("ip link add vh" + suffix.substr(0, 8) + " netns " + host_ +
                       " type veth peer name vv" + suffix.substr(0, 8) + " netns " + viewer_) &&
            Configure(host_, "vh" + suffix.substr(0, 8), kHostAddress) &&
            Configure(viewer_, "vv" + suffix.substr(0, 8), kViewerAddress);
        ASSERT_TRUE(ready) << "could not set up the namespaces";
    }

    void TearDown() override {
        if (created_) {
            RunCommand("ip netns del " + host_);
            RunCommand("ip netns del " + viewer_);
        }
    }

    // Runs `work` on a thread inside the namespace; sockets it creates live there.
    static void InNamespace(const std::string& name, const std::function<void()>& work) {
        std::thread([&] {
            const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
            close(fd);
            work();
        }).join();
    }

    std::string host_;
    std::string viewer_;

  private:
    static bool Configure(const std::string& ns, const std::string& device, const char* address) {
        return RunCommand("ip -n " + ns + " addr add " + address + "/24 brd + dev " + device) &&
               RunCommand("ip -n " + ns + " link set " + device + " up") &&
               RunCommand("ip -n " + ns + " link set lo up");
    }

    bool created_ = false;
};

// The host side: both listeners on their real ports, each connection answering one
// byte with the address it came from.
struct HostSide {
    HostSide()
        : listener([](int socket, const std::string&, bool) {
              sockaddr_in peer{};
              socklen_t length = sizeof(peer);
              getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length);
              char byte = 0;
              if (recv(socket, &byte, 1, 0) == 1) {
                  char text[INET_ADDRSTRLEN] = {};
                  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
                  send(socket, text, strlen(text), MSG_NOSIGNAL);
              }
          }),
          responder("555666777") {}
    HostStreamListener listener;
    DiscoveryResponder responder;
};

// Dials from the viewer namespace and returns what the host said about the caller.
std::string DialAndAsk(const std::string& target) {
    int socket = -1;
    DialHooks hooks;
    hooks.startSession = [&socket](int s, const std::string&, ConnectionOutcome) { socket = s; };
    DialTarget(target, hooks);
    if (socket < 0) {
        return "no connection";
    }
    send(socket, "?", 1, MSG_NOSIGNAL);
    char reply[32] = {};
    ScopedReceiveTimeout timeout(socket, 5s);
    const ssize_t received = recv(socket, reply, sizeof(reply), 0);
    close(socket);
    return received > 0 ? std::string(reply, static_cast<size_t>(received)) : "no answer";
}

TEST_F(TwoHosts, ViewerFindsTheHostByDeviceIdAndDialsItsAddress) {
    std::unique_ptr<HostSide> hostSide;
    InNamespace(host_, [&] {
        hostSide = std::make_unique<HostSide>();
        ASSERT_TRUE(hostSide->listener.Start());
        ASSERT_TRUE(hostSide->responder.Start());
    });
    ASSERT_TRUE(hostSide);

    const auto savedLanIps = g_my_lan_ips;
    const std::string savedLanIp = g_my_lan_ip;
    std::string byId;
    std::string byAddress;
    InNamespace(viewer_, [&] {
        RefreshLocalLanIps();
        byId = DialAndAsk("555 666 777");
        byAddress = DialAndAsk(std::string(kHostAddress) + ":9876");
    });
    g_my_lan_ips = savedLanIps;
    g_my_lan_ip = savedLanIp;
    EXPECT_EQ(byId, kViewerAddress);
    EXPECT_EQ(byAddress, kViewerAddress);
    hostSide->listener.Stop();
    hostSide->responder.Stop();
}

}  // namespace
}  // namespace velmor
