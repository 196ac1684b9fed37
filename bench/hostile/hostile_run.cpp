// Runs floods and guessing against a real host and prints, per attack, how often the
// owner got in and what the host held before, during and after.
//
//   sudo build/bench/bench/hostile/hostile_run [--full | --sessions N] [attack to run alone]
//
// --sessions N runs N admitted sessions in the bad-sessions attacks (the memory
// figures after many sessions: `--sessions 3000 "bad sessions"`).
//
// The host is this program again (--host), with the real listener and host session
// service, its own Xvfb screen, a temporary home with an unattended password, and its
// log files; it runs in a network namespace of its own and is restarted for each
// attack. The attackers use 40 addresses of a second namespace joined to it by a
// virtual Ethernet pair; the owner has an address of its own there and presents the
// access code the host shows, 30 times per attack, each within 2 s to count. Attackers
// that run admitted sessions present the unattended password.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "bench/hostile/hostile_host.h"
#include "bench/hostile/hostile_peers.h"
#include "bench/hostile/hostile_stage.h"

namespace velmor::hostile {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Scale {
    int heldPerAddress;
    int badSessions;
    int mutatedSessions;
    int mutatedMessages;
};

// The owner's tries during an attack: connects, presents the access code the host
// shows, and counts a verdict of admission within 2 s.
OwnerTries TryAsOwner(const Stage& stage, const HostProcess& host, int tries) {
    OwnerTries owner{.tries = tries};
    for (int i = 0; i < tries; ++i) {
        stage.InAttackers([&] {
            const auto start = Clock::now();
            test::OpeningClient viewer(kOwnerAddress, stage.HostTarget());
            const bool admitted = viewer.Open() && viewer.Present(host.AccessCode()) == true;
            const std::chrono::duration<double> took = Clock::now() - start;
            owner.successes += admitted && took <= 2s ? 1 : 0;
            owner.slowestSeconds = std::max(owner.slowestSeconds, took.count());
        });
        std::this_thread::sleep_for(200ms);
    }
    return owner;
}

// Threads in the attackers' namespace running `body(address index)` until stopped.
class Attack {
  public:
    Attack(const Stage& stage, int threads,
           std::function<void(int, const std::atomic<bool>&)> body) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([&stage, body, i, this] {
                stage.EnterAttackers();
                body(i, stop_);
            });
        }
    }
    ~Attack() { Stop(); }
    void Stop() {
        stop_ = true;
        WaitToEnd();
    }
    // For an attack of so many sessions: lets it run them all.
    void WaitToEnd() {
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

std::string AttackerAddress(int index) {
    return "10.77.1." + std::to_string(1 + index % kAttackerAddresses);
}

// Only attacks whose name starts with this run; all when empty.
std::string g_only;

// A `finite` attack runs to its end before the figures after it are taken.
void RunAttack(const char* name, const std::function<std::unique_ptr<Attack>(const Stage&)>& start,
               bool finite = false, int ownerTries = 30) {
    if (std::string(name).rfind(g_only, 0) != 0) {
        return;
    }
    Stage stage;
    HostProcess host(stage);
    if (!host.Ready()) {
        std::fprintf(Table(), "%-24s host did not start\n", name);
        return;
    }
    // One session first: the host's picture pipeline is up in every column.
    (void)TryAsOwner(stage, host, 1);
    host.Settle();
    const Sample before = host.Measure();
    auto attack = start(stage);
    std::this_thread::sleep_for(2s);
    const OwnerTries owner = TryAsOwner(stage, host, ownerTries);
    const Sample during = host.Measure();
    if (finite) {
        attack->WaitToEnd();
    }
    attack->Stop();
    host.Settle();
    const Sample after = host.Measure();
    PrintRow(name, owner, before, during, after);
}

void HoldConnections(const Scale& scale) {
    RunAttack("hold (TCP only)", [&](const Stage& stage) {
        return std::make_unique<Attack>(stage, kAttackerAddresses, [&](int i, const auto& stop) {
            HoldOpen(AttackerAddress(i), stage.HostTarget(), scale.heldPerAddress, stop);
        });
    });
}

void SilentAfterHandshake() {
    RunAttack("silent after handshake", [](const Stage& stage) {
        return std::make_unique<Attack>(
            stage, kAttackerAddresses * 8, [&](int i, const auto& stop) {
                while (!stop) {
                    test::OpeningClient peer(AttackerAddress(i), stage.HostTarget());
                    peer.LimitWaits(500ms);
                    if (!peer.Open()) {
                        std::this_thread::sleep_for(100ms);
                        continue;
                    }
                    while (!stop && !peer.WaitForClose()) {
                    }
                }
            });
    });
}

void Guessing(std::atomic<int>& judged) {
    RunAttack("guessing", [&](const Stage& stage) {
        return std::make_unique<Attack>(stage, kAttackerAddresses, [&](int i, const auto& stop) {
            for (uint32_t n = 0; !stop; ++n) {
                test::OpeningClient peer(AttackerAddress(i), stage.HostTarget());
                if (peer.Open() && peer.Present(std::to_string(100000 + (n * 7919 + i) % 900000))) {
                    ++judged;
                }
            }
        });
    });
}

void BadSessions(const char* name, int sessions, int messages) {
    auto admitted = std::make_shared<std::atomic<int>>(0);
    RunAttack(
        name,
        [=](const Stage& stage) {
            auto next = std::make_shared<std::atomic<int>>(0);
            return std::make_unique<Attack>(stage, 8, [=, &stage](int, const auto& stop) {
                for (int n = (*next)++; n < sessions && !stop; n = (*next)++) {
                    test::OpeningClient peer(AttackerAddress(n), stage.HostTarget());
                    if (!peer.Open() || peer.Present(kUnattendedPassword) != true) {
                        continue;
                    }
                    ++*admitted;
                    for (int m = 0; m < messages; ++m) {
                        (void)peer.Send(messages == 1 ? RandomBytes(n, 64)
                                                      : MutatedMessage(n * 7919 + m));
                    }
                }
            });
        },
        true);
    if (std::string(name).rfind(g_only, 0) == 0) {
        std::fprintf(Table(), "  %s: %d of %d sessions admitted\n", name, admitted->load(),
                     sessions);
    }
}

}  // namespace
}  // namespace velmor::hostile

int main(int argc, char** argv) {
    using namespace velmor::hostile;
    if (argc >= 2 && std::string(argv[1]) == "--host") {
        return RunHost(argc, argv);
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "hostile_run needs root for its network namespaces.\n");
        return 2;
    }
    int arg = 1;
    const bool full = argc > arg && std::string(argv[arg]) == "--full";
    arg += full ? 1 : 0;
    Scale scale = full ? Scale{125, 10'000, 200, 200} : Scale{25, 300, 60, 100};
    if (argc > arg + 1 && std::string(argv[arg]) == "--sessions") {
        scale.badSessions = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    g_only = argc > arg ? argv[arg] : "";
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    velmor::common::Logger::SetLevel(velmor::common::LogLevel::kOff);
    std::fprintf(Table(),
                 "hostile_run (%s scale): %d attacker addresses, owner tries 30 per attack\n",
                 full ? "full" : "small", kAttackerAddresses);
    PrintHeader();
    HoldConnections(scale);
    SilentAfterHandshake();
    std::atomic<int> judged{0};
    Guessing(judged);
    std::fprintf(Table(), "  guessing: %d guesses judged in all\n", judged.load());
    BadSessions("bad sessions (1 msg)", scale.badSessions, 1);
    BadSessions("mutated sessions", scale.mutatedSessions, scale.mutatedMessages);
    return 0;
}
