#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/peer_admission_scope.h"
#include "foundation/socket_io.h"
#include "host/peer_lockout.h"
#include "net/host_stream_listener.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Stands in for the host side of a connection: holds the connection until the peer
// closes it, and admits the peer when it sends 'A'. Its lockout is a fresh host's.
class HeldConnections {
  public:
    sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;

    HostConnectionRunner Runner() {
        return [this](int socket, const std::string&, bool) {
            Change(+1);
            char byte = 0;
            while (recv(socket, &byte, 1, 0) == 1) {
                if (byte == 'A') {
                    NoteThisPeerAdmitted();
                    Change(0);
                }
            }
            Change(-1);
        };
    }
    // Waits (bounded) until `count` connections are being served.
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::kHangLimit, [&] { return running_ == count; });
    }
    // Waits (bounded) until `count` peers were admitted since the start.
    bool WaitForAdmitted(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::kHangLimit, [&] { return admitted_ >= count; });
    }
    int MostAtOnce() {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }
    int Serving() {
        std::lock_guard lock(mutex_);
        return running_;
    }

  private:
    void Change(int delta) {
        std::lock_guard lock(mutex_);
        running_ += delta;
        mostAtOnce_ = std::max(mostAtOnce_, running_);
        admitted_ += delta == 0 ? 1 : 0;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    int mostAtOnce_ = 0;
    int admitted_ = 0;
};

// A client socket on loopback from the source address `from` (any 127.x.y.z).
class Client {
  public:
    Client(const char* from, uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof(source));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    }
    ~Client() { close(socket_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    void Close() {
        close(socket_);
        socket_ = -1;
    }
    void Send(char byte) const { (void)send(socket_, &byte, 1, MSG_NOSIGNAL); }
    // True when the host has closed the connection already.
    bool ClosedNow() const {
        char byte = 0;
        return recv(socket_, &byte, 1, MSG_DONTWAIT) == 0;
    }
    // True when the host closed the connection (bounded wait).
    bool ClosedByHost() const {
        ScopedReceiveTimeout timeout(socket_, test::kHangLimit);
        char byte = 0;
        return recv(socket_, &byte, 1, 0) == 0;
    }

  private:
    int socket_;
    bool connected_ = false;
};

// How many of the clients the host has closed, waiting (bounded) for `expected`.
size_t ClosedAmong(const std::vector<std::unique_ptr<Client>>& clients, size_t expected) {
    std::vector<bool> closed(clients.size(), false);
    size_t count = 0;
    test::WaitUntil(
        [&] {
            for (size_t i = 0; i < clients.size(); ++i) {
                if (!closed[i] && clients[i]->ClosedNow()) {
                    closed[i] = true;
                    ++count;
                }
            }
            return count >= expected;
        },
        test::kHangLimit, 10ms);
    return count;
}

TEST(UnadmittedPeers, ConnectionsOverTheCapsAreClosedAndAdmittedViewersDoNotCount) {
    HeldConnections host;
    HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0,
                                /*totalCap=*/5,
                                /*perAddressCap=*/3);
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.Port();

    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Client>("127.0.0.1", port));
        ASSERT_TRUE(held.back()->Connected());
    }
    ASSERT_TRUE(host.WaitFor(3));
    {
        // The fourth from one address: closed at once, the others stay served.
        Client excess("127.0.0.1", port);
        EXPECT_TRUE(excess.ClosedByHost());
    }
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<Client>("127.0.0.2", port));
    }
    ASSERT_TRUE(host.WaitFor(5));
    {
        // The total is reached and no address holds two more than the newcomer's: the
        // newcomer is turned away.
        Client excess("127.0.0.2", port);
        EXPECT_TRUE(excess.ClosedByHost());
    }
    // An admitted viewer gives its place back and keeps its connection.
    held[0]->Send('A');
    ASSERT_TRUE(host.WaitForAdmitted(1));
    Client newcomer("127.0.0.3", port);
    ASSERT_TRUE(host.WaitFor(6));
    EXPECT_FALSE(held[0]->ClosedNow());
    newcomer.Close();
    held.clear();
    EXPECT_TRUE(host.WaitFor(0));  // no connection outlives the test's host

    held.clear();
    listener.Stop();
}

// When every place is taken, a newcomer displaces the oldest place of the address
// holding the most, while its own address holds none or two fewer; once places have
// been held past the unhurried limit, the oldest of them goes first whoever arrives.
TEST(UnadmittedPeers, FullPlacesMakeRoomForNewAddressesAndThenForAnyoneOverSlowPeers) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    HeldConnections host;
    HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0,
                                /*totalCap=*/4,
                                /*perAddressCap=*/4);
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.Port();

    std::vector<std::unique_ptr<Client>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(std::make_unique<Client>("127.0.0.1", port));
        ASSERT_TRUE(host.WaitFor(i + 1)) << "places are taken in the order of arrival";
    }
    std::vector<std::unique_ptr<Client>> fresh;
    for (int i = 0; i < 2; ++i) {
        // 0 then 1 place against 4 then 3: each newcomer takes the busiest's oldest.
        fresh.push_back(std::make_unique<Client>("127.0.0.2", port));
        EXPECT_TRUE(busy[i]->ClosedByHost()) << i;
        ASSERT_TRUE(host.WaitFor(4));
    }
    {
        Client even("127.0.0.2", port);  // 2 against 2: no one yields
        EXPECT_TRUE(even.ClosedByHost());
    }
    EXPECT_FALSE(busy[2]->ClosedNow());
    EXPECT_FALSE(busy[3]->ClosedNow());

    clock.AdvanceMs(UnadmittedConnections::kUnhurriedMs);
    Client late("127.0.0.1", port);
    EXPECT_TRUE(busy[2]->ClosedByHost()) << "the oldest of the slow places goes first";
    ASSERT_TRUE(host.WaitFor(4));
    EXPECT_FALSE(fresh[0]->ClosedNow());
    late.Close();
    busy.clear();
    fresh.clear();
    EXPECT_TRUE(host.WaitFor(0));
    listener.Stop();
}

// The first attack this host must survive: silent connections from 40 addresses, each
// address up to its cap, far more than there are places. A viewer from an address of
// its own is served every time, and it keeps its place while it is admitted.
TEST(UnadmittedPeers, SilentPeersFromFortyAddressesNeverKeepTheOwnerOut) {
    HeldConnections host;
    HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0);
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.Port();
    std::vector<std::unique_ptr<Client>> silent;
    for (int round = 0; round < 8; ++round) {
        for (int address = 1; address <= 40; ++address) {
            const std::string from = "127.0.1." + std::to_string(address);
            silent.push_back(std::make_unique<Client>(from.c_str(), port));
        }
    }
    ASSERT_TRUE(host.WaitFor(static_cast<int>(UnadmittedConnections::kDefaultTotalCap)));
    for (int attempt = 1; attempt <= 10; ++attempt) {
        Client owner("127.0.2.1", port);
        owner.Send('A');
        ASSERT_TRUE(host.WaitForAdmitted(attempt)) << "attempt " << attempt;
        // Refill: every silent address tries once more while the owner is served.
        for (int address = 1; address <= 40; ++address) {
            const std::string from = "127.0.1." + std::to_string(address);
            silent.push_back(std::make_unique<Client>(from.c_str(), port));
        }
        EXPECT_FALSE(owner.ClosedNow());
    }
    // Stopped first: connections still queued for accepting must not outlive the host.
    listener.Stop();
    silent.clear();
    EXPECT_TRUE(host.WaitFor(0));
}

// A flood from one address gets exactly its cap served; every other socket is closed,
// and once the flood is gone no place stays taken.
TEST(UnadmittedPeers, FloodGetsTheCapServedAndLeavesNoPlaceTaken) {
    HeldConnections host;
    HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0,
                                /*totalCap=*/4,
                                /*perAddressCap=*/4);
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.Port();
    {
        std::vector<std::unique_ptr<Client>> flood;
        for (int i = 0; i < 300; ++i) {
            flood.push_back(std::make_unique<Client>("127.0.0.1", port));
        }
        ASSERT_TRUE(host.WaitFor(4));
        EXPECT_EQ(ClosedAmong(flood, 296), 296u);
        EXPECT_EQ(host.MostAtOnce(), 4);
    }
    ASSERT_TRUE(host.WaitFor(0));
    // A connection stops counting here as its runner returns, a moment before the
    // listener frees its place: a client that comes in that moment is still over the
    // cap and turned away. One turned away is replaced; a place that stayed taken would
    // keep four from ever being served.
    std::vector<std::unique_ptr<Client>> again;
    EXPECT_TRUE(test::WaitUntil([&] {
        std::erase_if(again, [](const auto& client) { return client->ClosedNow(); });
        while (again.size() < 4) {
            again.push_back(std::make_unique<Client>("127.0.0.1", port));
        }
        return host.Serving() == 4;
    }));
    again.clear();
    EXPECT_TRUE(host.WaitFor(0));
    listener.Stop();
}

// With no thread to be had (every new thread would need an impossible stack), the
// connection is closed and said once, the process lives on, and connections are
// served again as soon as threads are.
TEST(UnadmittedPeers, AConnectionWithoutAThreadIsClosedAndSaidOnce) {
    test::LogCapture log;
    HeldConnections host;
    HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0);
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.Port();

    pthread_attr_t defaults;
    ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
    size_t stackSize = 0;
    pthread_attr_getstacksize(&defaults, &stackSize);
    pthread_attr_t impossible;
    pthread_attr_init(&impossible);
    pthread_attr_setstacksize(&impossible, size_t{1} << 46);
    ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
    bool bothClosed = false;
    {
        Client first("127.0.0.1", port);
        Client second("127.0.0.1", port);
        bothClosed = first.ClosedByHost() && second.ClosedByHost();
    }
    pthread_attr_t restored;
    pthread_attr_init(&restored);
    pthread_attr_setstacksize(&restored, stackSize);
    ASSERT_EQ(pthread_setattr_default_np(&restored), 0);
    EXPECT_TRUE(bothClosed);

    Client served("127.0.0.1", port);
    EXPECT_TRUE(host.WaitFor(1));
    EXPECT_EQ(log.CountAfterFlush("[HOST] No thread could be started for a connection from "
                                  "127.0.0.1"),
              1);
    served.Close();
    EXPECT_TRUE(host.WaitFor(0));
    listener.Stop();
}

// Out of descriptors, accept fails: that is said (not once per failure), and the
// waiting viewer is served once descriptors are free again.
TEST(UnadmittedPeers, AcceptFailuresAreSaidAndTheListenerRecovers) {
    test::LogCapture log;
    HeldConnections host;
    HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0);
    // Out of descriptors for the first few tries, as while a flood holds them all.
    std::atomic<int> failuresLeft{3};
    listener.UseAccept([&failuresLeft](int listenSocket, sockaddr* peer, socklen_t* length) {
        if (failuresLeft.fetch_sub(1) > 0) {
            errno = EMFILE;
            return -1;
        }
        return accept4(listenSocket, peer, length, SOCK_CLOEXEC);
    });
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit lowered = before;
    lowered.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_TRUE(listener.Start());
    rlimit raised{};
    getrlimit(RLIMIT_NOFILE, &raised);
    EXPECT_EQ(raised.rlim_cur, raised.rlim_max) << "the soft limit is raised to the hard one";

    Client waiting("127.0.0.1", listener.Port());
    ASSERT_TRUE(waiting.Connected());
    EXPECT_TRUE(
        log.WaitFor("[HOST] Could not accept a connection (Too many open files); 1 failure(s), "
                    "retrying in 50 ms",
                    test::kHangLimit));
    EXPECT_TRUE(host.WaitFor(1)) << "the waiting viewer is served once descriptors are back";
    EXPECT_EQ(log.CountAfterFlush("[HOST] Could not accept a connection"), 1)
        << "said when failures start, not once per failure";
    waiting.Close();
    EXPECT_TRUE(host.WaitFor(0));
    listener.Stop();
    setrlimit(RLIMIT_NOFILE, &before);
}

// An address that must wait costs no handshake: it is closed as soon as it is
// accepted, whether it waits after its own wrong secrets or because the guessing
// budget turned it away and has no room yet. Other addresses are served.
TEST(UnadmittedPeers, AddressThatMustWaitIsClosedRightAfterAccept) {
    using sessionauth::PeerLockout;
    const auto wrongSecrets = [](platform::ManualClock& clock, PeerLockout& lockout) {
        for (int64_t delay : {100, 200, 400, 800, 0}) {
            ASSERT_EQ(lockout.BeginAttempt("127.0.0.7"), sessionauth::AttemptGate::kAllowed);
            lockout.NoteAttemptResult("127.0.0.7", false);
            clock.AdvanceMs(delay);
        }
    };
    const auto budgetSpent = [](platform::ManualClock& clock, PeerLockout& lockout) {
        // Other addresses spend the first-try lane; a first try from a fresh address is
        // then turned away unjudged until the lane's next refill.
        for (int i = 0; i < sessionauth::kFirstTryLane.store; ++i) {
            const std::string peer = "10.9.0." + std::to_string(i);
            ASSERT_EQ(lockout.BeginAttempt(peer), sessionauth::AttemptGate::kAllowed);
            lockout.NoteAttemptResult(peer, false);
        }
        clock.AdvanceMs(100);  // past each guesser's own delay
        ASSERT_EQ(lockout.BeginAttempt("127.0.0.7"), sessionauth::AttemptGate::kBudgetSpent);
    };
    const struct {
        const char* why;
        std::function<void(platform::ManualClock&, PeerLockout&)> lockOut;
    } cases[] = {{"wrong secrets", wrongSecrets}, {"budget spent", budgetSpent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        platform::ManualClock clock;
        platform::ScopedClockOverride useClock(clock);
        HeldConnections host;
        c.lockOut(clock, host.lockout);
        ASSERT_TRUE(host.lockout.LockedOut("127.0.0.7"));

        HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0);
        ASSERT_TRUE(listener.Start());
        {
            // Sends nothing: a handshake begun for it would hold it for the handshake's
            // whole limit.
            Client locked("127.0.0.7", listener.Port());
            EXPECT_TRUE(locked.ClosedByHost());
        }
        Client other("127.0.0.8", listener.Port());
        EXPECT_TRUE(host.WaitFor(1));
        other.Close();
        EXPECT_TRUE(host.WaitFor(0));
        listener.Stop();
    }
}

// Peers that never get admitted write no line each: they are folded into a summary
// naming how many and from where. An admitted peer's lines are all written.
TEST(UnadmittedPeers, NeverAdmittedPeersAreSummarisedAndAdmittedOnesLogged) {
    test::LogCapture log;
    HeldConnections host;
    HostStreamListener listener(host.Runner(), host.lockout, host.activity.journal, 0,
                                /*totalCap=*/64,
                                /*perAddressCap=*/2);
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.Port();
    for (int i = 0; i < 40; ++i) {
        Client brief(i % 2 == 0 ? "127.0.0.11" : "127.0.0.12", port);
    }
    Client admitted("127.0.0.13", port);
    admitted.Send('A');
    ASSERT_TRUE(host.WaitForAdmitted(1));
    EXPECT_TRUE(log.WaitFor("[HOST] Accepted incoming connection from 127.0.0.13"));
    EXPECT_TRUE(log.WaitFor("[APP-LOG] [+] Inbound connection request from 127.0.0.13"));
    EXPECT_TRUE(log.WaitFor("connection attempt(s) from peers never admitted"));
    EXPECT_TRUE(log.WaitFor("127.0.0.11, 127.0.0.12"));
    EXPECT_EQ(log.CountAfterFlush("[HOST] Accepted incoming connection from 127.0.0.11"), 0);
    EXPECT_EQ(log.CountAfterFlush("Inbound connection request from 127.0.0.12"), 0);
    admitted.Close();
    EXPECT_TRUE(host.WaitFor(0));
    listener.Stop();
}

}  // namespace
}  // namespace velmor
