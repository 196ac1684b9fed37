#include "host/peer_lockout.h"

#include <algorithm>
#include <deque>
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

// Guarded by AuthMutex(): when each attempt still within the budget window began.
std::deque<int64_t>& BudgetSpending() {
    static std::deque<int64_t> spending;
    return spending;
}

// Guarded by AuthMutex().
int g_wrongSinceCodeRenewal = 0;

bool BudgetLeft(int64_t now) {
    auto& spending = BudgetSpending();
    while (!spending.empty() && now - spending.front() >= kWrongSecretBudgetWindowNs) {
        spending.pop_front();
    }
    return spending.size() < static_cast<size_t>(kWrongSecretBudget);
}

void PurgeSilentPeers(int64_t now) {
    auto& table = AttemptTable();
    std::erase_if(table,
                  [now](const auto& entry) { return now - entry.second.lastSeen > kPurgeAfterNs; });
}

}  // namespace

AttemptGate BeginAttempt(const std::string& peer) {
    std::lock_guard lock(AuthMutex());
    const int64_t now = platform::SteadyNowNs();
    PurgeSilentPeers(now);
    AttemptRecord& record = AttemptTable()[peer];
    record.lastSeen = now;
    if (now < record.notBefore) {
        return AttemptGate::kPeerLockedOut;
    }
    if (!BudgetLeft(now)) {
        return AttemptGate::kBudgetSpent;
    }
    BudgetSpending().push_back(now);
    ++record.failures;
    record.notBefore = now + DelayAfterFailures(record.failures);
    return AttemptGate::kAllowed;
}

bool PeerLockedOut(const std::string& peer) {
    std::lock_guard lock(AuthMutex());
    const auto record = AttemptTable().find(peer);
    return record != AttemptTable().end() && platform::SteadyNowNs() < record->second.notBefore;
}

bool NoteAttemptResult(const std::string& peer, bool ok) {
    std::lock_guard lock(AuthMutex());
    const int64_t now = platform::SteadyNowNs();
    AttemptRecord& record = AttemptTable()[peer];
    record.lastSeen = now;
    if (ok) {
        record.failures = 0;
        record.notBefore = now;
        if (!BudgetSpending().empty()) {
            BudgetSpending().pop_back();
        }
        return false;
    }
    // BeginAttempt already counted this failure; a record purged meanwhile restarts.
    record.failures = std::max(record.failures, 1);
    record.notBefore = now + DelayAfterFailures(record.failures);
    if (++g_wrongSinceCodeRenewal < kWrongSecretsPerCode) {
        return false;
    }
    g_wrongSinceCodeRenewal = 0;
    return true;
}

void ForgetAllAttempts() {
    std::lock_guard lock(AuthMutex());
    AttemptTable().clear();
    BudgetSpending().clear();
    g_wrongSinceCodeRenewal = 0;
}

}  // namespace velmor::sessionauth
