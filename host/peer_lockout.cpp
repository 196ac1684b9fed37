#include "host/peer_lockout.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace velmor::sessionauth {
namespace {

constexpr int64_t kPurgeAfterNs = 1800LL * 1'000'000'000;
constexpr int64_t kBaseDelayNs = 50LL * 1'000'000;
constexpr int64_t kLockedDelayNs = 30LL * 1'000'000'000;
constexpr int kFailuresBeforeLock = 4;
constexpr int64_t kGuessingWindowNs = 600LL * 1'000'000'000;

// Delay after a peer's n-th failure in a row.
int64_t DelayAfterFailures(int failures) {
    return failures <= kFailuresBeforeLock ? kBaseDelayNs << failures : kLockedDelayNs;
}

}  // namespace

// Named, not anonymous: PeerLockout::Records holds these, and a member of a class with
// external linkage must not have a type of internal linkage.
namespace lockout {

struct AttemptRecord {
    int failures = 0;
    int64_t notBefore = 0;
    int64_t lastSeen = 0;
    // A wrong secret, or an attempt the first-try lane turned away, since the last
    // success: judged out of the shared budget.
    bool guesser = false;
    // The attempt under way was taken from the first-try lane.
    bool inLane = false;
};

// A budget kept as the moment its store is full again: each judged secret moves that
// moment one refill later, and a secret is judged only while it lies less than the
// whole store ahead.
class Budget {
  public:
    explicit Budget(GuessBudget rule) : rule_(rule) {}
    bool Take(int64_t now) {
        const int64_t from = std::max(fullAt_, now);
        if (from + rule_.refillNs - now > rule_.store * rule_.refillNs) {
            return false;
        }
        fullAt_ = from + rule_.refillNs;
        return true;
    }
    void GiveBack() { fullAt_ -= rule_.refillNs; }
    // Counts a secret another budget judged as if this one had: taken even when spent,
    // so this budget waits the longer.
    void Charge(int64_t now) { fullAt_ = std::max(fullAt_, now) + rule_.refillNs; }
    // The first moment Take can succeed again.
    int64_t OpensAt() const { return fullAt_ - (rule_.store - 1) * rule_.refillNs; }

  private:
    GuessBudget rule_;
    int64_t fullAt_ = 0;
};

struct Budgets {
    Budget lane{kFirstTryLane};
    Budget shared{kSharedGuessBudget};
    int wrongSinceCodeRenewal = 0;
    // Signs of guessing within kGuessingWindowNs: when wrong secrets were judged (at
    // most both budgets' worth), and when a budget last turned an attempt away.
    std::deque<int64_t> wrongSecrets;
    std::optional<int64_t> lastTurnedAway;
    // The person at the host was told of the guessing under way.
    bool guessingTold = false;
};

using AttemptTable = std::map<std::string, AttemptRecord>;

}  // namespace lockout

namespace {

using lockout::AttemptRecord;
using lockout::AttemptTable;
using lockout::Budgets;

void ForgetOldSigns(Budgets& budgets, int64_t now) {
    auto& wrong = budgets.wrongSecrets;
    while (!wrong.empty() && now - wrong.front() >= kGuessingWindowNs) {
        wrong.pop_front();
    }
}

bool GuessingUnderWay(Budgets& budgets, int64_t now) {
    ForgetOldSigns(budgets, now);
    return budgets.wrongSecrets.size() >= static_cast<size_t>(kGuessingSign) ||
           (budgets.lastTurnedAway && now - *budgets.lastTurnedAway < kGuessingWindowNs);
}

void PurgeSilentPeers(AttemptTable& table, int64_t now) {
    std::erase_if(table,
                  [now](const auto& entry) { return now - entry.second.lastSeen > kPurgeAfterNs; });
}

}  // namespace

// Guarded by the lockout's mutex.
struct PeerLockout::Records {
    lockout::AttemptTable table;
    lockout::Budgets budgets;
};

PeerLockout::PeerLockout() : records_(std::make_unique<Records>()) {}

PeerLockout::~PeerLockout() = default;

AttemptGate PeerLockout::BeginAttempt(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const int64_t now = platform::SteadyNowNs();
    PurgeSilentPeers(records_->table, now);
    AttemptRecord& record = records_->table[peer];
    record.lastSeen = now;
    if (now < record.notBefore) {
        return AttemptGate::kPeerLockedOut;
    }
    Budgets& budgets = records_->budgets;
    const bool inLane = !record.guesser;
    if (!(inLane ? budgets.lane : budgets.shared).Take(now)) {
        record.guesser = true;
        // Its next secret is judged out of the shared budget: until that has room, the
        // peer's connections are closed at accept, before a handshake and a thread are
        // spent on a secret that could not be judged anyway.
        record.notBefore = std::max(record.notBefore, budgets.shared.OpensAt());
        budgets.lastTurnedAway = now;
        return AttemptGate::kBudgetSpent;
    }
    record.inLane = inLane;
    record.guesser = true;
    ++record.failures;
    record.notBefore = now + DelayAfterFailures(record.failures);
    return AttemptGate::kAllowed;
}

bool PeerLockout::LockedOut(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    const auto record = records_->table.find(peer);
    return record != records_->table.end() && platform::SteadyNowNs() < record->second.notBefore;
}

bool PeerLockout::NoteAttemptResult(const std::string& peer, bool ok) {
    std::lock_guard lock(mutex_);
    const int64_t now = platform::SteadyNowNs();
    AttemptRecord& record = records_->table[peer];
    record.lastSeen = now;
    Budgets& budgets = records_->budgets;
    if (ok) {
        record.failures = 0;
        record.notBefore = now;
        record.guesser = false;
        (record.inLane ? budgets.lane : budgets.shared).GiveBack();
        return false;
    }
    // BeginAttempt already counted this failure; a record purged meanwhile restarts.
    record.failures = std::max(record.failures, 1);
    record.notBefore = now + DelayAfterFailures(record.failures);
    record.guesser = true;
    if (record.inLane) {
        // Fresh addresses would otherwise add the lane's rate to the shared one.
        budgets.shared.Charge(now);
    }
    ForgetOldSigns(budgets, now);
    budgets.wrongSecrets.push_back(now);
    if (++budgets.wrongSinceCodeRenewal < kWrongSecretsPerCode) {
        return false;
    }
    budgets.wrongSinceCodeRenewal = 0;
    return true;
}

bool PeerLockout::SomeoneIsGuessing() const {
    std::lock_guard lock(mutex_);
    return GuessingUnderWay(records_->budgets, platform::SteadyNowNs());
}

bool PeerLockout::GuessingJustStarted() {
    std::lock_guard lock(mutex_);
    const bool guessing = GuessingUnderWay(records_->budgets, platform::SteadyNowNs());
    const bool told = std::exchange(records_->budgets.guessingTold, guessing);
    return guessing && !told;
}

}  // namespace velmor::sessionauth
