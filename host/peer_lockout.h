#pragma once

#include <cstdint>
#include <string>

namespace velmor::sessionauth {

// The per-peer lockout: a peer label that keeps presenting wrong secrets must wait
// 100, 200, 400, 800 ms and then 30 s between attempts. Records of peers silent for
// 30 minutes are purged. In memory only; all calls take AuthMutex().

// Decides whether the peer may try a secret now and, when it may, counts the attempt
// as a failure until NoteAttemptResult says otherwise, in the same step under the
// lock: parallel connections from one peer cannot get past the gate together.
bool BeginAttempt(const std::string& peer);

// Records the outcome of an attempt that BeginAttempt let through: success clears the
// peer's failures, failure starts its delay from now.
void NoteAttemptResult(const std::string& peer, bool ok);

}  // namespace velmor::sessionauth
