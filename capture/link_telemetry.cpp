/*
 * Tracks the link to the viewers from the sender's reports and the viewers' acknowledgements.
 * OnFrameSending notes when a frame's first byte is handed over, and OnFrameSent books the frame
 * into a 64-slot ring ledger. OnAck releases each booked entry up to the acknowledged sequence,
 * feeds the released bytes into the drain-rate windows and takes a round-trip sample from the
 * frame's own entry. Ledger and sequence state sit under ledgerMutex_, while the published
 * estimates are atomics.
 */
#include "capture/link_telemetry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/clock.h"

namespace velmor {

namespace {

constexpr int64_t kAckSilenceNs = 2'000'000'000;
constexpr int64_t kRttDecayNs = 2'001'000'000;
// A slow first acknowledgement is capped: a 200 ms first sample seeds an estimate of 30 ms with a
// variance of 15 ms.
constexpr float kFirstRttCapMs = 30.0f;
// Long enough that a viewer acknowledging two frames at once (it read both before
// answering) averages out with the wait before them.
constexpr int64_t kDrainWindowNs = 100'000'000;

}  // namespace

void LinkTelemetry::ScaleEstimate(float factor) {
    if (smoothedRttMs_.load() > 0) {
        const float scaled = smoothedRttMs_.load() * factor;
        // Halving 1.6 ms gives 0.8 ms, below 1 ms, so the estimate becomes 0 and the next sample
        // seeds it afresh as a first sample.
        smoothedRttMs_ = scaled < 1.0f ? 0.0f : scaled;
        rttVarianceMs_ = rttVarianceMs_.load() * factor;
    }
}

void LinkTelemetry::OnFrameSent(uint64_t sequence, uint32_t bytes, uint32_t sendDurationUs) {
    lastSendDurationUs_ = sendDurationUs;
    MutexLock lock(ledgerMutex_);
    const int64_t t = platform::SteadyNowNs();
    // The first frame after a reset starts the silence clock rather than treating the time since
    // zero as silence.
    if (lastAckTime_ == 0) {
        lastAckTime_ = t;
    } else if (t - lastAckTime_ >= kAckSilenceNs) {
        // The bytes no longer hold the link, but the frames still tell how far the
        // viewer lags.
        bytesInFlight_ = 0;
        for (InFlightEntry& entry : ledger_) {
            entry.writtenOff = true;
        }
        ledgerBytes_ = 0;
        ScaleEstimate(0.5f);
        lastAckTime_ = t;
    }
    highestSentSeq_ = std::max(highestSentSeq_, sequence);
    const int64_t sentAt = platform::SteadyNowNs();
    // A frame already acknowledged is not booked, so its bytes never count in flight.
    if (haveAck_ && sequence <= highestAckedSeq_) {
        bytesInFlight_ = ledgerBytes_;
        return;
    }
    InFlightEntry& entry = ledger_[ledgerNext_];
    // After 64 frames the ring overwrites its oldest slot; bytes of a slot still counted come out
    // first, so ledgerBytes_ stays the sum of live entries.
    if (entry.inUse && !entry.writtenOff) {
        ledgerBytes_ -= std::min(ledgerBytes_, entry.bytes);
    }
    // The handover time comes from OnFrameSending only if it reported this same sequence;
    // otherwise the booking time is used.
    entry = {sequence, bytes, sentAt, sendingSeq_ == sequence ? sendingNs_ : sentAt, true, false};
    ledgerNext_ = (ledgerNext_ + 1) % ledger_.size();
    ledgerBytes_ += bytes;
    bytesInFlight_ = ledgerBytes_;
}

void LinkTelemetry::OnFrameSending(uint64_t sequence) {
    MutexLock lock(ledgerMutex_);
    highestSentSeq_ = std::max(highestSentSeq_, sequence);
    sendingSeq_ = sequence;
    sendingNs_ = platform::SteadyNowNs();
}

void LinkTelemetry::NoteDrained(uint32_t bytes, int64_t sendingNs, int64_t nowNs) {
    // Counting from the later of the handover and the previous acknowledgement keeps back-to-back
    // acknowledgements from counting the same interval twice.
    const int64_t start = std::max(sendingNs, lastDrainAckNs_);
    lastDrainAckNs_ = nowNs;
    windowBytes_ += bytes;
    windowNs_ += std::max<int64_t>(0, nowNs - start);
    if (windowNs_ < kDrainWindowNs) {
        return;
    }
    const double rate = static_cast<double>(windowBytes_) * 1e9 / static_cast<double>(windowNs_);
    // The cap keeps the rate within uint32_t; 500,000 bytes over 100 ms gives 5,000,000 bytes a
    // second.
    windowRates_[windowNext_] = static_cast<uint32_t>(std::min(rate, 4e9));
    windowNext_ = (windowNext_ + 1) % windowRates_.size();
    // Older windows fall out of the four-slot ring as it wraps.
    drainBytesPerSecond_ = *std::max_element(windowRates_.begin(), windowRates_.end());
    windowBytes_ = 0;
    windowNs_ = 0;
}

void LinkTelemetry::OnAck(uint64_t sequence) {
    {
        MutexLock lock(ledgerMutex_);
        // A viewer cannot acknowledge what was never sent; taking it would clear the
        // whole ledger and hide congestion.
        if (sequence > highestSentSeq_) {
            return;
        }
        // A valid acknowledgement restarts the silence clock that OnFrameSent checks.
        lastAckTime_ = platform::SteadyNowNs();
    }
    ++ackCount_;
    MutexLock lock(ledgerMutex_);
    const int64_t t = platform::SteadyNowNs();
    // Only a higher sequence raises the mark, so a late, lower acknowledgement cannot make frames
    // already acknowledged look outstanding.
    if (!haveAck_ || sequence > highestAckedSeq_) {
        highestAckedSeq_ = sequence;
        haveAck_ = true;
    }
    bool matched = false;
    float sampleMs = 0;
    uint32_t drained = 0;
    int64_t oldestSendingNs = t;
    for (InFlightEntry& entry : ledger_) {
        // An acknowledgement covers every earlier frame. Written-off entries are released too, but
        // they add no bytes and give no sample.
        if (!entry.inUse || entry.frameSequence > sequence) {
            continue;
        }
        entry.inUse = false;
        if (entry.writtenOff) {
            continue;
        }
        if (entry.frameSequence == sequence) {
            // The sample runs from the booking in OnFrameSent, not from the handover.
            sampleMs = static_cast<float>(t - entry.sendTimeNs) / 1'000'000.0f;
            matched = true;
        }
        ledgerBytes_ -= std::min(ledgerBytes_, entry.bytes);
        drained += entry.bytes;
        oldestSendingNs = std::min(oldestSendingNs, entry.sendingNs);
    }
    bytesInFlight_ = ledgerBytes_;
    if (drained > 0) {
        NoteDrained(drained, oldestSendingNs, t);
    }
    if (matched && sampleMs >= 0) {
        lastRttSampleTime_ = t;
        // During a bulk-transfer hold the sample time is still noted, which keeps the decay below
        // from firing, but the estimate stays unchanged.
        if (platform::SteadyNowMs() < stream_.bulkTransferHoldUntilMs.load()) {
            return;
        }
        if (smoothedRttMs_.load() <= 0) {
            const float first = std::min(sampleMs, kFirstRttCapMs);
            smoothedRttMs_ = first;
            rttVarianceMs_ = first * 0.5f;
        } else {
            const float error = sampleMs - smoothedRttMs_.load();
            const float variance = rttVarianceMs_.load();
            // The gains are 1/8 for the estimate and 1/4 for the variance. An estimate of 20 ms
            // and a sample of 28 ms give 21 ms, and a variance of 4 ms becomes 4 + 0.25*(8-4) = 5
            // ms.
            smoothedRttMs_ = smoothedRttMs_.load() + 0.125f * error;
            rttVarianceMs_ = variance + 0.25f * (std::fabs(error) - variance);
        }
        return;
    }
    // Only acknowledgements without a usable sample reach here. Just over two seconds without a
    // sample shrinks the estimate by a quarter, once per interval.
    if (lastRttSampleTime_ != 0 && t - lastRttSampleTime_ >= kRttDecayNs) {
        ScaleEstimate(0.75f);
        lastRttSampleTime_ = t;
    }
}

bool LinkTelemetry::LagsBehind(uint64_t sequence, int64_t lagNs) const {
    MutexLock lock(ledgerMutex_);
    // Having acknowledged the sequence itself means no lag.
    if (haveAck_ && highestAckedSeq_ >= sequence)
        return false;
    int64_t oldestNs = INT64_MAX;
    for (const InFlightEntry& entry : ledger_) {
        // Written-off entries still count here, since they stay in use until acknowledged. With a
        // lagNs of 500 ms, an unacknowledged entry handed over 600 ms ago means lag.
        if (entry.inUse && entry.frameSequence <= sequence)
            oldestNs = std::min(oldestNs, entry.sendingNs);
    }
    return oldestNs != INT64_MAX && platform::SteadyNowNs() - oldestNs >= lagNs;
}

void LinkTelemetry::Reset() {
    {
        MutexLock lock(ledgerMutex_);
        ledger_.fill(InFlightEntry{});
        ledgerNext_ = 0;
        ledgerBytes_ = 0;
        highestAckedSeq_ = 0;
        haveAck_ = false;
        lastAckTime_ = 0;
        highestSentSeq_ = 0;
        bytesInFlight_ = 0;
        sendingSeq_ = 0;
        sendingNs_ = 0;
        lastDrainAckNs_ = 0;
        windowBytes_ = 0;
        windowNs_ = 0;
        windowRates_.fill(0);
        windowNext_ = 0;
        drainBytesPerSecond_ = 0;
    }
    // The round-trip estimate is cleared outside the lock because it lives in atomics.
    ForgetRoundTrip();
    lastSendDurationUs_ = 0;
    ackCount_ = 0;
}

void LinkTelemetry::ForgetRoundTrip() {
    smoothedRttMs_ = 0;
    rttVarianceMs_ = 0;
}

}  // namespace velmor
