#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/known_devices.h"

namespace velmor::sessionauth {

// Guessing limits, in memory only (PeerLockout); a new one starts fresh, as a restart
// does.
//
// Per peer label: a peer that keeps presenting wrong secrets must wait 100, 200, 400,
// 800 ms and then 30 s between attempts. Records of peers silent for 30 minutes are
// purged.
//
// Across all peers an attacker with many addresses multiplies the per-peer rate, so
// every secret is judged out of one budget, each refilled at a steady rate up to a
// small store for bursts (a correct secret gives its share back):
// - a known device's allowance (KnownDevices), its own: nothing else can spend it, so
//   the owner's machines get in however many addresses guess. Past it the device is
//   judged as its address is.
// - the first-try lane, for addresses with no wrong secret on record since their last
//   success. An address the spent lane turned away, with no secret judged, stays a
//   first-try address; only a wrong secret makes it a guesser.
// - the shared budget, for every other address. A wrong secret the lane judged also
//   takes what is left of it, never more: no budget is ever in debt, so a new device
//   with the code gets in within one lane refill once the guessing stops.
// With the code replaced after kWrongSecretsPerCode wrong secrets in all, each guess
// has about one chance in 900,000. From any number of addresses, fresh ones included,
// the lane and the shared budget judge together at most one wrong secret a minute
// beyond their stores; the arithmetic, to at least a year to a 50 % chance, is in the
// README.
struct GuessBudget {
    int store;
    int64_t refillNs;
};
// The lane's store holds a first try for as many addresses as may hold places before
// admission.
constexpr GuessBudget kFirstTryLane{64, 100LL * 1'000'000'000};
constexpr GuessBudget kSharedGuessBudget{10, 150LL * 1'000'000'000};
constexpr GuessBudget kKnownDeviceAllowance{3, 200LL * 1'000'000'000};
constexpr int kWrongSecretsPerCode = 50;
// How long the code replaced after kWrongSecretsPerCode wrong secrets still admits a
// viewer whose address gave no wrong secret since: a person who read it a moment before
// typing is not made a guesser by the replacement.
constexpr int64_t kReplacedCodeGraceNs = 60LL * 1'000'000'000;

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
    // `knownDevice`, when the connection's device is on the known list, is judged out of
    // its own allowance first.
    AttemptGate BeginAttempt(const std::string& peer, const DeviceKey* knownDevice = nullptr);

    // True while the peer must still wait after its last failure, or, after a budget
    // turned it away, until that budget has room again: its connections need not even
    // be served.
    bool LockedOut(const std::string& peer) const;
    // How long, in milliseconds, until the peer may try a secret again; 0 when it may.
    int64_t WaitMs(const std::string& peer) const;

    // Records the outcome of an attempt that BeginAttempt let through: success clears
    // the peer's failures and returns its share of the budget, failure starts its delay
    // from now. True when this failure completed kWrongSecretsPerCode wrong secrets
    // since the code was last replaced for that reason: the caller replaces the code.
    // `knownDevice` as given to BeginAttempt.
    bool NoteAttemptResult(const std::string& peer, bool ok,
                           const DeviceKey* knownDevice = nullptr);

    // True within kReplacedCodeGraceNs of the last replacement of the code after
    // kWrongSecretsPerCode wrong secrets, while the peer gave no wrong secret since.
    bool MayPresentReplacedCode(const std::string& peer) const;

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
