#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velmor::sessionauth {

// Guessing limits, in memory only (PeerLockout); a new one starts fresh, as a restart
// does.
//
// Per peer label: a peer that keeps presenting wrong secrets must wait 100, 200, 400,
// 800 ms and then 30 s between attempts. Records of peers silent for 30 minutes are
// purged.
//
// Across all peers an attacker with many addresses multiplies the per-peer rate, so
// every secret is judged out of one of two budgets, each refilled at a steady rate up
// to a small store for bursts (a correct secret gives its share back):
// - the first-try lane, for peers with no wrong secret on record since their last
//   success: a person with the code at hand is judged at once, however many
//   addresses are guessing meanwhile. A peer turned away here counts as a guesser,
//   so a few dozen guessing addresses cannot keep the lane spent for long.
// - the shared budget, for every other peer. A wrong secret the lane judged is charged
//   to it too, so the lane never adds to the rate at which wrong secrets are judged.
// With the code replaced after kWrongSecretsPerCode wrong secrets in all, each guess
// has about one chance in 900,000. Wrong secrets are judged at the shared budget's
// rate, one a minute, from any number of addresses, fresh ones included: a 50 % chance
// of guessing the code takes 0.69 x 900,000 minutes, about 433 days (the arithmetic is
// in the README).
struct GuessBudget {
    int store;
    int64_t refillNs;
};
// The lane's store holds a first try for as many addresses as may hold places before
// admission: guessers from that many addresses spend it once and then never again,
// and leave the rest for the owner.
constexpr GuessBudget kFirstTryLane{64, 240LL * 1'000'000'000};
constexpr GuessBudget kSharedGuessBudget{10, 60LL * 1'000'000'000};
constexpr int kWrongSecretsPerCode = 50;

enum class AttemptGate {
    kAllowed,
    // The peer is within its delay after a failure.
    kPeerLockedOut,
    // The budget this peer is judged out of is spent for now.
    kBudgetSpent,
};

// True while someone seems to be guessing: in the last ten minutes a budget turned an
// attempt away, or kGuessingSign wrong secrets were judged. The host's window says so
// and offers a new code.
constexpr int kGuessingSign = 5;

// The host's records of peers' attempts and the two budgets. Every call is safe from
// any thread.
class PeerLockout {
  public:
    PeerLockout();
    ~PeerLockout();
    PeerLockout(const PeerLockout&) = delete;
    PeerLockout& operator=(const PeerLockout&) = delete;

    // Decides whether the peer may try a secret now and, when it may, counts the
    // attempt as a failure until NoteAttemptResult says otherwise, in the same step
    // under the lock: parallel connections cannot get past the gates together.
    AttemptGate BeginAttempt(const std::string& peer);

    // True while the peer must still wait after its last failure, or, after a budget
    // turned it away, until the shared budget has room again: its connections need not
    // even be served.
    bool LockedOut(const std::string& peer) const;

    // Records the outcome of an attempt that BeginAttempt let through: success clears
    // the peer's failures and returns its share of the budget, failure starts its delay
    // from now. True when this failure completed kWrongSecretsPerCode wrong secrets
    // since the code was last replaced for that reason: the caller replaces the code.
    bool NoteAttemptResult(const std::string& peer, bool ok);

    // See kGuessingSign.
    bool SomeoneIsGuessing() const;
    // True once each time guessing starts, for the one line that tells of it.
    bool GuessingJustStarted();

  private:
    struct Records;
    mutable std::mutex mutex_;
    const std::unique_ptr<Records> records_;
};

}  // namespace velmor::sessionauth
