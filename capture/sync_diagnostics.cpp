/*
 * Records synchronisation events into a lock-free ring after filtering them by mode, counts
 * violations, and chooses the mode from the environment or a file. A writer thread, woken at most
 * once per hold-off period by a violation, dumps a snapshot. Recording threads touch only atomics
 * and the ring, plus a short mutex section when a violation triggers; file output happens on the
 * writer thread outside that lock. The writer exists only after InitFromEnvironment turns the
 * recorder on.
 */
#include "capture/sync_diagnostics.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/logger.h"
#include "platform/clock.h"

namespace velmor::syncdiag {

namespace {

// Events worth keeping in normal mode even without a violation: decisions, not traffic.
bool KeptInNormalMode(const Event& event) {
    switch (event.action) {
        case Action::kRejectedStale:
        case Action::kPlaneSwitch:
        case Action::kKeyframeReset:
        case Action::kRecovery:
            return true;
        default:
            break;
    }
    // Other events are kept only without a tile or on every 32nd tile, which thins per-tile
    // traffic.
    return event.tile == kNoTile || event.tile % 32 == 0;
}

class SpinGuard {
  public:
    explicit SpinGuard(std::atomic_flag& flag) : flag_(flag) {
        // Spins with yield instead of blocking; the lock is held only while copying SessionInfo.
        while (flag_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    ~SpinGuard() { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag& flag_;
};

}  // namespace

void EventRing::Push(const Event& event) {
    // fetch_add gives each writer its own index, so concurrent pushes share a slot only when their
    // indices are a multiple of kCapacity apart.
    const uint64_t index = writeCounter_.fetch_add(1, std::memory_order_acq_rel);
    Slot& slot = slots_[index % kCapacity];
    // Stamp 0 marks the slot as being written; the final stamp, index + 1 and never 0, publishes
    // it for exactly that index.
    slot.stamp.store(0, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_release);
    slot.event = event;
    slot.stamp.store(index + 1, std::memory_order_release);
}

void EventRing::Snapshot(std::vector<Event>& events, uint64_t& lost) const {
    events.clear();
    lost = 0;
    const uint64_t total = writeCounter_.load(std::memory_order_acquire);
    // Only the newest kCapacity indices can still be in the ring. Example: after 10000 pushes,
    // indices 1808 to 9999.
    const uint64_t first = total > kCapacity ? total - kCapacity : 0;
    events.reserve(total - first);
    for (uint64_t i = first; i < total; ++i) {
        const Slot& slot = slots_[i % kCapacity];
        const uint64_t before = slot.stamp.load(std::memory_order_acquire);
        const Event copy = slot.event;
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint64_t after = slot.stamp.load(std::memory_order_relaxed);
        // Stamps before and after the copy both equal to index + 1 mean no writer touched the slot
        // meanwhile. A slot still being written, or already reused for a later index, is counted
        // as lost.
        if (before == i + 1 && after == i + 1) {
            events.push_back(copy);
        } else {
            ++lost;
        }
    }
}

Diagnostics::Diagnostics(Mode mode, std::string source)
    : mode_(mode),
      source_(std::move(source)),
      lastTriggerUs_(std::numeric_limits<int64_t>::min()) {}

Diagnostics::~Diagnostics() {
    StopWriter();
}

Mode ParseMode(std::string_view word) {
    std::string lower(word);
    // Characters go through unsigned char so that tolower gets a valid value for any byte.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "1" || lower == "on" || lower == "normal") {
        return Mode::kNormal;
    }
    if (lower == "verbose") {
        return Mode::kVerbose;
    }
    if (lower == "forensic") {
        return Mode::kForensic;
    }
    return Mode::kDisabled;
}

ModeChoice ChooseMode(const char* environmentValue, const std::filesystem::path& executableDir) {
    if (environmentValue != nullptr) {
        const Mode mode = ParseMode(environmentValue);
        // An environment value that parses as off does not turn the recorder off; the file beside
        // the executable is still consulted.
        if (mode != Mode::kDisabled) {
            return {mode, "env"};
        }
    }
    if (executableDir.empty()) {
        return {};
    }
    const std::filesystem::path file = executableDir / "sync_diag.txt";
    std::error_code error;
    if (!std::filesystem::exists(file, error) || error) {
        return {};
    }
    std::ifstream in(file);
    std::string word;
    in >> word;
    const Mode mode = ParseMode(word);
    // The file's presence alone turns the recorder on: any word other than verbose or forensic, or
    // no word at all, gives normal.
    return {mode == Mode::kVerbose || mode == Mode::kForensic ? mode : Mode::kNormal,
            "sync_diag.txt"};
}

std::filesystem::path ExecutableDir() {
    std::error_code error;
    // The Linux procfs link to the running binary; when it cannot be canonicalised, the link's
    // target is used as read.
    std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error) {
        executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return {};
        }
    }
    return executable.parent_path();
}

void Diagnostics::InitFromEnvironment() {
    bool expected = false;
    // Only the first call on an instance chooses a mode; later calls return at once.
    if (!initialised_.compare_exchange_strong(expected, true)) {
        return;
    }
    ModeChoice choice = ChooseMode(std::getenv("VELMOR_SYNC_DIAG"), ExecutableDir());
    source_ = std::move(choice.source);
    mode_.store(choice.mode, std::memory_order_release);
    if (choice.mode == Mode::kDisabled) {
        return;
    }
    common::Logger::GetCoreLogger()->info("[SYNC-DIAG] mode={} source={} ring={} events",
                                          ToString(choice.mode), source_, EventRing::kCapacity);
    StartWriter();
}

void Diagnostics::Record(Event event) {
    const Mode mode = GetMode();
    if (mode == Mode::kDisabled) {
        return;
    }
    if (mode == Mode::kNormal && event.violation == Violation::kNone && !KeptInNormalMode(event)) {
        return;
    }
    // The time is stamped here in microseconds, replacing any time the caller set.
    event.timeUs = platform::SteadyNowNs() / 1000;
    ring_.Push(event);
}

void Diagnostics::RecordViolation(Event event) {
    if (GetMode() == Mode::kDisabled) {
        return;
    }
    event.timeUs = platform::SteadyNowNs() / 1000;
    ring_.Push(event);
    const auto type = static_cast<uint8_t>(event.violation);
    // Violation values beyond the 16 counters are still recorded but not counted.
    if (type < violationCounts_.size()) {
        violationCounts_[type].fetch_add(1, std::memory_order_relaxed);
    }
    const int64_t last = lastTriggerUs_.load(std::memory_order_acquire);
    // A violation within 10 s of the last accepted trigger stays in the ring but starts no
    // snapshot.
    if (last != std::numeric_limits<int64_t>::min() && event.timeUs - last < kTriggerHoldOffUs) {
        return;
    }
    {
        // The trigger and its flag change together: the writer takes both under the lock.
        MutexLock lock(writerMutex_);
        // While a snapshot is still pending, the new trigger is dropped and the hold-off time
        // stays unchanged.
        if (std::exchange(pendingSnapshot_, true)) {
            return;
        }
        lastTriggerUs_.store(event.timeUs, std::memory_order_release);
        trigger_ = event;
    }
    // The writer is notified after the lock is released.
    writerWake_.notify_all();
}

bool Diagnostics::TakePendingSnapshot(Event& trigger) {
    MutexLock lock(writerMutex_);
    if (!pendingSnapshot_) {
        return false;
    }
    trigger = trigger_;
    // Clearing the flag lets the next violation past the hold-off queue another snapshot.
    pendingSnapshot_ = false;
    return true;
}

void Diagnostics::SetSession(const SessionInfo& info) {
    SpinGuard guard(sessionSpin_);
    session_ = info;
}

SessionInfo Diagnostics::Session() const {
    SpinGuard guard(sessionSpin_);
    return session_;
}

uint64_t Diagnostics::ViolationCount(Violation violation) const {
    const auto type = static_cast<uint8_t>(violation);
    return type < violationCounts_.size() ? violationCounts_[type].load(std::memory_order_relaxed)
                                          : 0;
}

uint64_t Diagnostics::TotalViolations() const {
    uint64_t total = 0;
    for (const auto& count : violationCounts_) {
        total += count.load(std::memory_order_relaxed);
    }
    return total;
}

void Diagnostics::WriteSnapshot(const Event& trigger) const {
    const std::filesystem::path folder = ExecutableDir();
    if (!folder.empty()) {
        WriteSnapshotTo(folder / "logs", trigger);
    }
}

void Diagnostics::Note(Stage stage, Plane plane, Action action, uint64_t generation, uint32_t tile,
                       uint16_t tileX, uint16_t tileY, uint64_t relatedGeneration, uint64_t seq) {
    // timeUs is left 0 here because Record stamps it.
    Record({generation, relatedGeneration, seq, 0, tile, tileX, tileY, stage, plane, action,
            Violation::kNone});
}

void Diagnostics::NoteViolation(Violation violation, Stage stage, Plane plane, uint64_t generation,
                                uint64_t relatedGeneration, uint32_t tile, uint16_t tileX,
                                uint16_t tileY) {
    RecordViolation({generation, relatedGeneration, 0, 0, tile, tileX, tileY, stage, plane,
                     Action::kNone, violation});
}

void Diagnostics::StartWriter() {
    bool expected = false;
    if (!writerRunning_.compare_exchange_strong(expected, true)) {
        return;
    }
    writer_ = std::thread([this] {
        for (;;) {
            {
                MutexLock lock(writerMutex_);
                writerWake_.wait(lock.Native(), [this]() REQUIRES(writerMutex_) {
                    return pendingSnapshot_ || !writerRunning_.load(std::memory_order_acquire);
                });
            }
            // Stop is checked before the pending flag, so a snapshot still pending at shutdown is
            // not written.
            if (!writerRunning_.load(std::memory_order_acquire)) {
                break;
            }
            Event trigger;
            if (TakePendingSnapshot(trigger)) {
                // Written outside the lock, so recording threads are not held up by file output.
                WriteSnapshot(trigger);
            }
        }
    });
}

void Diagnostics::StopWriter() {
    {
        // Under the lock, so the writer cannot miss it between its look and its wait.
        MutexLock lock(writerMutex_);
        // Swapped under the lock; a second call, or a call when the writer never started, returns
        // without joining.
        if (!writerRunning_.exchange(false)) {
            return;
        }
    }
    writerWake_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

}  // namespace velmor::syncdiag
