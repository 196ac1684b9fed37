#pragma once

#include <cstdint>
#include <string>

namespace velmor::sessionauth {

// Guessing limits, in memory only; all calls take AuthMutex().
//
// Per peer label: a peer that keeps presenting wrong secrets must wait 100, 200, 400,
// 800 ms and then 30 s between attempts. Records of peers silent for 30 minutes are
// purged.
//
// Across all peers: an attacker with many addresses multiplies the per-peer rate, so
// all peers together get a budget of kWrongSecretBudget attempts a minute (a correct
// secret gives its share back). At 20 a minute a six-digit code takes over two weeks
// on average to guess; an honest user's typo costs one of twenty. And after
// kWrongSecretsPerCode wrong secrets in all, the temporary access code is replaced, so
// no campaign can work through the codes one by one.
constexpr int kWrongSecretBudget = 20;
constexpr int64_t kWrongSecretBudgetWindowNs = 60LL * 1'000'000'000;
constexpr int kWrongSecretsPerCode = 50;

enum class AttemptGate {
    kAllowed,
    // The peer is within its delay after a failure.
    kPeerLockedOut,
    // All peers together have used the budget of the last minute.
    kBudgetSpent,
};

// Decides whether the peer may try a secret now and, when it may, counts the attempt
// as a failure until NoteAttemptResult says otherwise, in the same step under the
// lock: parallel connections cannot get past the gates together.
AttemptGate BeginAttempt(const std::string& peer);

// True while the peer must still wait after its last failure: its connections need
// not even be served.
bool PeerLockedOut(const std::string& peer);

// Records the outcome of an attempt that BeginAttempt let through: success clears the
// peer's failures and returns its share of the budget, failure starts its delay from
// now. True when this failure completed kWrongSecretsPerCode wrong secrets since the
// code was last replaced for that reason: the caller replaces the code.
bool NoteAttemptResult(const std::string& peer, bool ok);

// Forgets every record, the budget and the count towards a new code, as a restart
// does. For a fresh start in tests.
void ForgetAllAttempts();

}  // namespace velmor::sessionauth
