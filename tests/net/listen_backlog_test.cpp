#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "net/host_stream_listener.h"
#include "tests/support/recording_activity.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Holds the listener's accept calls until opened, as a busy accept thread would.
class AcceptGate {
  public:
    HostStreamListener::AcceptCall Accept() {
        return [this](int listenSocket, sockaddr* peer, socklen_t* length) {
            {
                std::unique_lock lock(mutex_);
                opened_.wait(lock, [this] { return open_; });
            }
            const int socket = accept4(listenSocket, peer, length, SOCK_CLOEXEC);
            accepted_ += socket >= 0 ? 1 : 0;
            return socket;
        };
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    int Accepted() const { return accepted_; }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::atomic<int> accepted_{0};
};

tcp_info InfoOf(int socket) {
    tcp_info info{};
    socklen_t length = sizeof(info);
    getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
}

// A burst of connections arriving while the accept thread is busy elsewhere is queued
// by the kernel whole: no connection's first SYN is dropped, which would leave its
// connect waiting a second or more for the retry (counted as a retransmission on the
// connecting socket), and every connection is accepted afterwards.
TEST(ListenBacklog, ABurstOfTwoThousandConnectionsWaitsForNoSynRetry) {
    constexpr size_t kBurst = 2000;
    AcceptGate gate;
    const sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;
    HostStreamListener listener([](int, const std::string&, bool) {}, lockout, activity.journal, 0);
    listener.UseAccept(gate.Accept());
    ASSERT_TRUE(listener.Start());  // also raises the descriptor limit for the burst

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> sockets;
    for (size_t i = 0; i < kBurst; ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            break;
        }
        sockets.push_back(socket);
        const int result = connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        EXPECT_TRUE(result == 0 || errno == EINPROGRESS) << i << ": " << errno;
    }
    gate.Open();
    EXPECT_EQ(sockets.size(), kBurst);

    const bool allHandshaken = test::WaitUntil(
        [&] {
            for (const int socket : sockets) {
                if (InfoOf(socket).tcpi_state == TCP_SYN_SENT) {
                    return false;
                }
            }
            return true;
        },
        test::kHangLimit, 20ms);
    EXPECT_TRUE(allHandshaken);
    size_t retried = 0;
    for (const int socket : sockets) {
        retried += InfoOf(socket).tcpi_total_retrans > 0 ? 1 : 0;
    }
    EXPECT_EQ(retried, 0u) << "connects that waited for a SYN retry";
    EXPECT_TRUE(test::WaitUntil([&] { return gate.Accepted() == static_cast<int>(sockets.size()); },
                                test::kHangLimit))
        << gate.Accepted() << " of " << sockets.size() << " accepted";

    listener.Stop();
    for (const int socket : sockets) {
        close(socket);
    }
}

}  // namespace
}  // namespace velmor
