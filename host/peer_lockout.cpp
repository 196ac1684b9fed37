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
    // A wrong secret since the last success: judged out of the shared budget.
    bool guesser = false;
    // The attempt under way was taken from the first-try lane.
    bool inLane = false;
    // Attempts from here taken from a known device's allowance and not yet judged.
    int allowanceUnderWay = 0;
    // When the peer last gave a wrong secret.
    std::optional<int64_t> lastWrongAt;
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
    // The first moment Take can succeed again.
    int64_t OpensAt() const { return fullAt_ - (rule_.store - 1) * rule_.refillNs; }
    bool Full(int64_t now) const { return fullAt_ <= now; }

  private:
    GuessBudget rule_;
    int64_t fullAt_ = 0;
};

// A known device's allowance and its attempts that were taken from it and not yet
// judged.
struct DeviceAllowance {
    Budget allowance{kKnownDeviceAllowance};
    int underWay = 0;
    int64_t lastSeen = 0;
};

struct Budgets {
    Budget lane{kFirstTryLane};
    Budget shared{kSharedGuessBudget};
    int wrongSinceCodeRenewal = 0;
    // When the code was last replaced after kWrongSecretsPerCode wrong secrets.
    std::optional<int64_t> codeReplacedAt;
    // Signs of guessing within kGuessingWindowNs: when wrong secrets were judged (at
    // most both budgets' worth), and when a budget last turned an attempt away.
    std::deque<int64_t> wrongSecrets;
    std::optional<int64_t> lastTurnedAway;
    // The person at the host was told of the guessing under way.
    bool guessingTold = false;
};

using AttemptTable = std::map<std::string, AttemptRecord>;
using DeviceTable = std::map<DeviceKey, DeviceAllowance>;

}  // namespace lockout

namespace {

using lockout::AttemptRecord;
using lockout::AttemptTable;
using lockout::Budgets;
using lockout::DeviceTable;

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

// An allowance refilled whole is the same as a new one.
void PurgeIdleDevices(DeviceTable& devices, int64_t now) {
    std::erase_if(devices, [now](const auto& entry) {
        const auto& device = entry.second;
        return device.underWay == 0 && device.allowance.Full(now) &&
               now - device.lastSeen > kPurgeAfterNs;
    });
}

// Counts a judged wrong secret into the signs of guessing; true when it completes
// kWrongSecretsPerCode since the code was last replaced for that reason.
bool CountWrongSecret(Budgets& budgets, int64_t now) {
    ForgetOldSigns(budgets, now);
    budgets.wrongSecrets.push_back(now);
    if (++budgets.wrongSinceCodeRenewal < kWrongSecretsPerCode) {
        return false;
    }
    budgets.wrongSinceCodeRenewal = 0;
    budgets.codeReplacedAt = now;
    return true;
}

}  // namespace

// Guarded by the lockout's mutex.
struct PeerLockout::Records {
    lockout::AttemptTable table;
    lockout::DeviceTable devices;
    lockout::Budgets budgets;
};

PeerLockout::PeerLockout() : records_(std::make_unique<Records>()) {}

PeerLockout::~PeerLockout() = default;

AttemptGate PeerLockout::BeginAttempt(const std::string& peer, const DeviceKey* knownDevice) {
    std::lock_guard lock(mutex_);
    const int64_t now = platform::SteadyNowNs();
    PurgeSilentPeers(records_->table, now);
    PurgeIdleDevices(records_->devices, now);
    AttemptRecord& record = records_->table[peer];
    record.lastSeen = now;
    if (knownDevice != nullptr) {
        lockout::DeviceAllowance& device = records_->devices[*knownDevice];
        device.lastSeen = now;
        if (device.allowance.Take(now)) {
            ++device.underWay;
            ++record.allowanceUnderWay;
            return AttemptGate::kAllowed;
        }
    }
    if (now < record.notBefore) {
        return AttemptGate::kPeerLockedOut;
    }
    Budgets& budgets = records_->budgets;
    const bool inLane = !record.guesser;
    lockout::Budget& budget = inLane ? budgets.lane : budgets.shared;
    if (!budget.Take(now)) {
        // Until its budget has room, the peer's connections are closed at accept, before
        // a handshake and a thread are spent on a secret that could not be judged anyway.
        // Nothing was judged, so a first-try address stays one.
        record.notBefore = std::max(record.notBefore, budget.OpensAt());
        budgets.lastTurnedAway = now;
        return AttemptGate::kBudgetSpent;
    }
    record.inLane = inLane;
    ++record.failures;
    record.notBefore = now + DelayAfterFailures(record.failures);
    return AttemptGate::kAllowed;
}

bool PeerLockout::LockedOut(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    const auto record = records_->table.find(peer);
    return record != records_->table.end() && platform::SteadyNowNs() < record->second.notBefore;
}

int64_t PeerLockout::WaitMs(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    const auto record = records_->table.find(peer);
    if (record == records_->table.end()) {
        return 0;
    }
    return std::max<int64_t>(record->second.notBefore - platform::SteadyNowNs(), 0) / 1'000'000;
}

bool PeerLockout::NoteAttemptResult(const std::string& peer, bool ok,
                                    const DeviceKey* knownDevice) {
    std::lock_guard lock(mutex_);
    const int64_t now = platform::SteadyNowNs();
    Budgets& budgets = records_->budgets;
    AttemptRecord& record = records_->table[peer];
    record.lastSeen = now;
    const auto device =
        knownDevice != nullptr ? records_->devices.find(*knownDevice) : records_->devices.end();
    if (device != records_->devices.end() && device->second.underWay > 0 &&
        record.allowanceUnderWay > 0) {
        --device->second.underWay;
        --record.allowanceUnderWay;
        if (ok) {
            device->second.allowance.GiveBack();
            return false;
        }
        record.lastWrongAt = now;
        return CountWrongSecret(budgets, now);
    }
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
    record.lastWrongAt = now;
    if (record.inLane) {
        // Fresh addresses would otherwise add the lane's rate to the shared one while
        // the shared budget has room.
        (void)budgets.shared.Take(now);
    }
    return CountWrongSecret(budgets, now);
}

bool PeerLockout::MayPresentReplacedCode(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    const int64_t now = platform::SteadyNowNs();
    const auto& replacedAt = records_->budgets.codeReplacedAt;
    if (!replacedAt || now - *replacedAt >= kReplacedCodeGraceNs) {
        return false;
    }
    const auto record = records_->table.find(peer);
    return record == records_->table.end() || !record->second.lastWrongAt ||
           *record->second.lastWrongAt < *replacedAt;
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
