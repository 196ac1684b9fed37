#pragma once

// A recorder for plane-synchronisation problems between host and viewer. While it is
// on it keeps the newest pipeline events in a lock-free ring, counts violations by
// type and, on a violation, has a writer thread dump the ring to a timeline file and a
// JSON summary in "logs" next to the executable. It is off unless
// Diagnostics::InitFromEnvironment turns it on (VELMOR_SYNC_DIAG or "sync_diag.txt"
// beside the executable); while off every recording call returns at once. The host's
// capture session owns the one its plane digest checks report to.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace velmor::syncdiag {

enum class Plane : uint8_t { kVideo = 1, kExact = 2, kCompositor = 3 };
enum class Role : uint8_t { kHost = 1, kViewer = 2 };
enum class Stage : uint8_t {
    kCapture = 1,
    kVideoSubmit = 2,
    kVideoEncode = 3,
    kVideoSend = 4,
    kExactEmit = 5,
    kExactSend = 6,
    kNetworkRecv = 7,
    kVideoDecode = 8,
    kExactApply = 9,
    kArbitrate = 10,
    kPresent = 11,
};
enum class Action : uint8_t {
    kNone = 0,
    kCaptured = 1,
    kVideoSubmitted = 2,
    kVideoEncoded = 3,
    kVideoReceived = 4,
    kVideoDecoded = 5,
    kExactGenerated = 6,
    kExactSent = 7,
    kExactReceived = 8,
    kAccepted = 9,
    kRejectedStale = 10,
    kDisplayed = 11,
    kPlaneSwitch = 12,
    kKeyframeReset = 13,
    kRecovery = 14,
};
enum class Violation : uint8_t {
    kNone = 0,
    kVideoProvenanceMismatch = 1,
    kStaleVideoUpdate = 2,
    kStaleExactUpdate = 3,
    kPlaneGenerationMismatch = 4,
    kCompositorGenerationRegression = 5,
    kUnknownGeneration = 6,
    kVideoEpochMismatch = 7,
    kSequenceRegression = 8,
    kDecoderGenerationMismatch = 9,
    kViewerHostStateMismatch = 10,
};
enum class Mode : uint8_t { kDisabled = 0, kNormal = 1, kVerbose = 2, kForensic = 3 };

std::string_view ToString(Plane plane);
std::string_view ToString(Role role);
std::string_view ToString(Stage stage);
std::string_view ToString(Action action);
std::string_view ToString(Violation violation);
std::string_view ToString(Mode mode);

inline constexpr uint32_t kNoTile = 0xFFFFFFFF;

struct Event {
    uint64_t generation = 0;  // 0 = unknown
    uint64_t relatedGeneration = 0;
    uint64_t seq = 0;
    int64_t timeUs = 0;  // steady clock
    uint32_t tile = kNoTile;
    uint16_t tileX = 0;
    uint16_t tileY = 0;
    Stage stage = Stage::kCapture;
    Plane plane = Plane::kVideo;
    Action action = Action::kNone;
    Violation violation = Violation::kNone;
};

// The newest kCapacity events. Writers never wait; a slot is published through its
// stamp, so a reader can tell a slot that was overwritten while it copied it.
class EventRing {
  public:
    static constexpr uint64_t kCapacity = 8192;

    void Push(const Event& event);
    // Oldest first; events overwritten during the copy are counted in `lost`.
    void Snapshot(std::vector<Event>& events, uint64_t& lost) const;

  private:
    struct Slot {
        std::atomic<uint64_t> stamp{0};
        Event event;
    };
    std::array<Slot, kCapacity> slots_{};
    std::atomic<uint64_t> writeCounter_{0};
};

struct SessionInfo {
    Role role = Role::kHost;
    uint64_t sessionId = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t videoEpoch = 0;
    std::string deviceId;
};

class Diagnostics {
  public:
    static constexpr int64_t kTriggerHoldOffUs = 10'000'000;

    // Off, with source "default", unless a test chooses a mode.
    explicit Diagnostics(Mode mode = Mode::kDisabled, std::string source = "default");
    // Stops and joins the writer first: it reads the instance.
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // Chooses the mode once per instance: VELMOR_SYNC_DIAG when it names a mode, else
    // "sync_diag.txt" in the executable's folder; when on, logs it and starts the writer.
    void InitFromEnvironment();

    Mode GetMode() const { return mode_.load(std::memory_order_acquire); }
    const std::string& Source() const { return source_; }

    void Record(Event event);
    // Records, counts and, at most once per 10 s, hands the event to the writer.
    void RecordViolation(Event event);
    // The same, from the event's parts.
    void Note(Stage stage, Plane plane, Action action, uint64_t generation, uint32_t tile,
              uint16_t tileX, uint16_t tileY, uint64_t relatedGeneration, uint64_t seq);
    void NoteViolation(Violation violation, Stage stage, Plane plane, uint64_t generation,
                       uint64_t relatedGeneration, uint32_t tile, uint16_t tileX, uint16_t tileY);

    void SetSession(const SessionInfo& info);
    SessionInfo Session() const;

    uint64_t ViolationCount(Violation violation) const;
    uint64_t TotalViolations() const;

    bool TakePendingSnapshot(Event& trigger);
    // Writes the timeline and the JSON summary into "logs" beside the executable.
    void WriteSnapshot(const Event& trigger) const;
    // The same, into `folder` (created when missing).
    void WriteSnapshotTo(const std::filesystem::path& folder, const Event& trigger) const;

    const EventRing& Ring() const { return ring_; }

  private:
    // The thread that writes a pending snapshot; InitFromEnvironment starts it.
    void StartWriter();
    void StopWriter();

    std::atomic<Mode> mode_;
    std::atomic<bool> initialised_{false};
    std::string source_;
    EventRing ring_;
    std::array<std::atomic<uint64_t>, 16> violationCounts_{};
    std::atomic<int64_t> lastTriggerUs_;  // the lowest value until a trigger is accepted
    SessionInfo session_;
    mutable std::atomic_flag sessionSpin_;
    // The writer waits on writerWake_ for a pending snapshot or its stop, each announced
    // under writerMutex_, which also guards the trigger.
    Mutex writerMutex_;
    bool pendingSnapshot_ GUARDED_BY(writerMutex_) = false;
    Event trigger_ GUARDED_BY(writerMutex_);
    std::condition_variable writerWake_;
    std::atomic<bool> writerRunning_{false};
    std::thread writer_;
};

// Whole-word, case-insensitive: "1", "on", "normal", "verbose", "forensic"; else off.
Mode ParseMode(std::string_view word);

// The mode and its source for an environment value (null when unset) and the folder
// of the executable (empty when unknown).
struct ModeChoice {
    Mode mode = Mode::kDisabled;
    std::string source = "default";
};
ModeChoice ChooseMode(const char* environmentValue, const std::filesystem::path& executableDir);

// The folder of the running executable; empty when it cannot be found.
std::filesystem::path ExecutableDir();

}  // namespace velmor::syncdiag
