#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/thread_annotations.h"
#include "capture/host_stream_state.h"

namespace velmor {

// The host's picture of the link to its viewers: a smoothed round-trip time with its
// variance, the bytes of tile frames sent and not yet acknowledged, how long the last
// send took, and how fast the link drains tile frames. Fed by the frames the telemetry-owning
// sender reports and by the viewers' acknowledgements; read by the frame budget, the encode
// cadence, the repeat cadence, the acknowledgement gate and the statistics.
//
// Threads: OnFrameSending and OnFrameSent on the one sender that owns the telemetry;
// OnAck on the viewers' upstream readers; Reset and ForgetRoundTrip on connection
// threads and the video plane's feedback path; the getters from any thread (they read
// atomics).
// Lock: ledgerMutex_, a leaf: held only inside these calls, which take no other lock,
// and may be taken while a caller holds any capture-session lock.
class LinkTelemetry {
  public:
    // `stream` gives the bulk-transfer hold that pauses round-trip sampling.
    explicit LinkTelemetry(const HostStreamState& stream) : stream_(stream) {}

    // One tile frame sent: books its bytes in flight (unless its sequence was already
    // acknowledged). Two seconds without an acknowledgement write off the bytes in flight
    // first (the frames still count towards LagsBehind) and halve the round-trip estimate.
    void OnFrameSent(uint64_t frameSequence, uint32_t bytes, uint32_t sendDurationUs);
    // A tile frame is about to go out: from now on its acknowledgement counts, even one
    // that arrives before OnFrameSent books the frame (a viewer may decode and answer
    // while the sender is still finishing the send).
    void OnFrameSending(uint64_t frameSequence);
    // A viewer acknowledged `frameSequence` and everything before it. A sequence never
    // reported sending or sent is ignored. The frame's own entry gives a round-trip
    // sample, unless a bulk transfer holds sampling back; without samples the estimate
    // decays.
    void OnAck(uint64_t frameSequence);
    // Forgets the ledger, the estimates and the counters, as for a fresh connection.
    void Reset();
    // Drops the round-trip estimate alone (a stalled or departed viewer).
    void ForgetRoundTrip();

    float SmoothedRttMs() const { return smoothedRttMs_.load(); }
    // Bytes a second the viewer acknowledged while frames were on their way: the most of
    // the last few windows of at least 100 ms each, so a window in which the host had
    // little to send does not hide what the link carries. 0 until one was measured.
    uint32_t DrainBytesPerSecond() const { return drainBytesPerSecond_.load(); }
    float RttVarianceMs() const { return rttVarianceMs_.load(); }
    uint32_t BytesInFlight() const { return bytesInFlight_.load(); }
    uint32_t LastSendDurationUs() const { return lastSendDurationUs_.load(); }
    // Acknowledgements taken since the last call.
    uint32_t TakeAckCount() { return ackCount_.exchange(0); }
    // Whether this telemetry's viewer lags behind another that acknowledged `sequence`:
    // it has not acknowledged that frame, and the oldest frame up to it that it has not
    // acknowledged was handed to its connection at least `lagNs` ago.
    bool LagsBehind(uint64_t sequence, int64_t lagNs) const;

  private:
    struct InFlightEntry {
        uint64_t frameSequence = 0;
        uint32_t bytes = 0;
        int64_t sendTimeNs = 0;
        // When its first byte was handed to the connection.
        int64_t sendingNs = 0;
        bool inUse = false;
        // Its bytes were written off after two seconds without an acknowledgement.
        bool writtenOff = false;
    };

    // Scales a positive estimate, dropping it to "none" once it falls below 1 ms.
    void ScaleEstimate(float factor);
    // Counts `bytes` acknowledged at `nowNs`, the oldest of them handed to the connection
    // at `sendingNs`, towards the drain rate.
    void NoteDrained(uint32_t bytes, int64_t sendingNs, int64_t nowNs) REQUIRES(ledgerMutex_);

    const HostStreamState& stream_;
    std::atomic<float> smoothedRttMs_{0};
    std::atomic<float> rttVarianceMs_{0};
    std::atomic<uint32_t> bytesInFlight_{0};
    std::atomic<uint32_t> lastSendDurationUs_{0};
    std::atomic<uint32_t> ackCount_{0};
    std::atomic<uint32_t> drainBytesPerSecond_{0};

    mutable Mutex ledgerMutex_;
    std::array<InFlightEntry, 64> ledger_ GUARDED_BY(ledgerMutex_){};
    size_t ledgerNext_ GUARDED_BY(ledgerMutex_) = 0;
    uint32_t ledgerBytes_ GUARDED_BY(ledgerMutex_) = 0;
    int64_t lastRttSampleTime_ GUARDED_BY(ledgerMutex_) = 0;
    int64_t lastAckTime_ GUARDED_BY(ledgerMutex_) = 0;
    uint64_t highestAckedSeq_ GUARDED_BY(ledgerMutex_) = 0;
    bool haveAck_ GUARDED_BY(ledgerMutex_) = false;
    // The highest frame sequence reported sending or sent since the last reset.
    uint64_t highestSentSeq_ GUARDED_BY(ledgerMutex_) = 0;
    // The frame reported sending last, and when.
    uint64_t sendingSeq_ GUARDED_BY(ledgerMutex_) = 0;
    int64_t sendingNs_ GUARDED_BY(ledgerMutex_) = 0;
    // The drain rate's current window: bytes acknowledged and the time the link spent on
    // them (from the previous acknowledgement, or from a frame's hand-over when the link
    // had nothing before it); the rates of the last windows.
    int64_t lastDrainAckNs_ GUARDED_BY(ledgerMutex_) = 0;
    uint64_t windowBytes_ GUARDED_BY(ledgerMutex_) = 0;
    int64_t windowNs_ GUARDED_BY(ledgerMutex_) = 0;
    std::array<uint32_t, 4> windowRates_ GUARDED_BY(ledgerMutex_){};
    size_t windowNext_ GUARDED_BY(ledgerMutex_) = 0;
};

}  // namespace velmor
