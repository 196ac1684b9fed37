#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/peer_lockout.h"
#include "host/unattended_password.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/support/opening_client.h"
#include "tests/support/recording_activity.h"
#include "tests/support/test_requirements.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "owner-lantern-2048";
constexpr int kAttackers = 8;
// A limit only a hung host reaches: the host ends every handshake it has not judged
// within 15 s, but on a machine shared with other sanitized tests the eight attackers'
// queued guesses and sessions took minutes to be judged and closed. How soon the owner
// gets in under attack is the hostile run's figure (bench/hostile).
constexpr auto kAttackLimit = std::chrono::minutes(5);

// Attackers on threads of their own, each from an address of its own under `network`
// ("127.0.4."), running `body(address, stop)` until stopped.
class Attackers {
  public:
    Attackers(const std::string& network,
              const std::function<void(const std::string&, const std::atomic<bool>&)>& body) {
        for (int i = 1; i <= kAttackers; ++i) {
            threads_.emplace_back(
                [this, body, address = network + std::to_string(i)] { body(address, stop_); });
        }
    }
    ~Attackers() {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The owner's viewer gets in with the code the host shows while attackers guess the
// code or run admitted sessions that send garbage. Whatever they cost the host, the
// owner's secret is judged and admitted every time.
TEST(OwnerDuringAttacks, TheOwnerGetsInWhileOthersGuessOrSendGarbage) {
    HostScreen screen;
    VELMOR_SKIP_UNLESS(screen.Ready(), "needs Xvfb");
    TempHome home;
    ASSERT_TRUE(sessionauth::SetUnattendedPassword(kPassword));
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard, activity.journal};
    HostStreamListener listener(HostViewerConnectionRunner(host), host.lockout, host.activity, 0);
    ASSERT_TRUE(listener.Start());
    const HostTarget target{"127.0.0.1", listener.Port()};
    std::atomic<int> admittedAttackers{0};

    const auto guess = [&](const std::string& from, const std::atomic<bool>& stop) {
        while (!stop) {
            OpeningClient peer(from, target);
            if (peer.Open()) {
                (void)peer.Present("12345");
            }
        }
    };
    const auto sendGarbage = [&](const std::string& from, const std::atomic<bool>& stop) {
        for (uint8_t n = 0; !stop; ++n) {
            OpeningClient peer(from, target);
            peer.LimitWaits(kAttackLimit);
            if (peer.Open() && peer.Present(kPassword) == true) {
                ++admittedAttackers;
                (void)peer.Send(std::vector<uint8_t>(64, n));
            }
        }
    };
    const struct {
        const char* attack;
        // Guessers' addresses are judged out of the shared budget later on: each
        // attack has a network of its own.
        const char* network;
        std::function<void(const std::string&, const std::atomic<bool>&)> body;
        std::function<bool()> underWay;
    } attacks[] = {
        {"guessing", "127.0.4.", guess, [&] { return host.lockout.SomeoneIsGuessing(); }},
        {"garbage sessions", "127.0.6.", sendGarbage,
         [&] { return admittedAttackers >= kAttackers; }},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.attack);
        Attackers attackers(attack.network, attack.body);
        // Every garbage session is a whole admitted session with its capture.
        ASSERT_TRUE(PumpUntil(attack.underWay, kAttackLimit));
        for (int attempt = 0; attempt < 5; ++attempt) {
            OpeningClient owner("127.0.5.1", target);
            owner.LimitWaits(kAttackLimit);
            ASSERT_TRUE(owner.Open()) << attempt;
            EXPECT_EQ(owner.Present(host.accessCode.Current()), true) << attempt;
        }
    }
    // Once the attackers are gone the host judges what they left queued and closes it all.
    EXPECT_TRUE(PumpUntil(
        [&] { return host.engine.ViewerCount() == 0 && host.connections.Sockets().empty(); },
        kAttackLimit));
    listener.Stop();
    host.engine.Shutdown();
}

}  // namespace
}  // namespace velmor::test
