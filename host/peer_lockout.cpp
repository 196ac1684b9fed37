#include "host/peer_lockout.h"

#include <algorithm>
#include <map>

#include "host/unattended_password.h"
#include "platform/clock.h"

namespace velmor::sessionauth {
namespace {

constexpr int64_t kPurgeAfterNs = 1800LL * 1'000'000'000;
constexpr int64_t kBaseDelayNs = 50LL * 1'000'000;
constexpr int64_t kLockedDelayNs = 30LL * 1'000'000'000;
constexpr int kFailuresBeforeLock = 4;

struct AttemptRecord {
    int failures = 0;
    int64_t notBefore = 0;
    int64_t lastSeen = 0;
};

// Guarded by AuthMutex().
std::map<std::string, AttemptRecord>& AttemptTable() {
    static std::map<std::string, AttemptRecord> table;
    return table;
}

// Delay after a peer's n-th failure in a row.
int64_t DelayAfterFailures(int failures) {
    return failures <= kFailuresBeforeLock ? kBaseDelayNs << failures : kLockedDelayNs;
}

void PurgeSilentPeers(int64_t now) {
    auto& table = AttemptTable();
    std::erase_if(table,
                  [now](const auto& entry) { return now - entry.second.lastSeen > kPurgeAfterNs; });
}

}  // namespace

bool BeginAttempt(const std::string& peer) {
    std::lock_guard lock(AuthMutex());
    const int64_t now = platform::SteadyNowNs();
    PurgeSilentPeers(now);
    AttemptRecord& record = AttemptTable()[peer];
    record.lastSeen = now;
    if (now < record.notBefore) {
        return false;
    }
    ++record.failures;
    record.notBefore = now + DelayAfterFailures(record.failures);
    return true;
}

void NoteAttemptResult(const std::string& peer, bool ok) {
    std::lock_guard lock(AuthMutex());
    const int64_t now = platform::SteadyNowNs();
    AttemptRecord& record = AttemptTable()[peer];
    record.lastSeen = now;
    if (ok) {
        record.failures = 0;
        record.notBefore = now;
        return;
    }
    // BeginAttempt already counted this failure; a record purged meanwhile restarts.
    record.failures = std::max(record.failures, 1);
    record.notBefore = now + DelayAfterFailures(record.failures);
}

}  // namespace velmor::sessionauth
