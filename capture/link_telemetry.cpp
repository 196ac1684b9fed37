#include "capture/link_telemetry.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"

namespace velmor {

namespace {

constexpr int64_t kAckSilenceNs = 2'000'000'000;
constexpr int64_t kRttDecayNs = 2'001'000'000;
constexpr float kFirstRttCapMs = 30.0f;

}  // namespace

void LinkTelemetry::ScaleEstimate(float factor) {
    if (smoothedRttMs_.load() > 0) {
        const float scaled = smoothedRttMs_.load() * factor;
        smoothedRttMs_ = scaled < 1.0f ? 0.0f : scaled;
        rttVarianceMs_ = rttVarianceMs_.load() * factor;
    }
}

void LinkTelemetry::OnFrameSent(uint64_t sequence, uint32_t bytes, uint32_t sendDurationUs) {
    lastSendDurationUs_ = sendDurationUs;
    MutexLock lock(ledgerMutex_);
    const int64_t t = platform::SteadyNowNs();
    if (lastAckTime_ == 0) {
        lastAckTime_ = t;
    } else if (t - lastAckTime_ >= kAckSilenceNs) {
        bytesInFlight_ = 0;
        for (InFlightEntry& entry : ledger_) {
            entry.inUse = false;
        }
        ledgerBytes_ = 0;
        ScaleEstimate(0.5f);
        lastAckTime_ = t;
    }
    highestSentSeq_ = std::max(highestSentSeq_, sequence);
    const int64_t sentAt = platform::SteadyNowNs();
    if (haveAck_ && sequence <= highestAckedSeq_) {
        bytesInFlight_ = ledgerBytes_;
        return;
    }
    InFlightEntry& entry = ledger_[ledgerNext_];
    if (entry.inUse) {
        ledgerBytes_ -= std::min(ledgerBytes_, entry.bytes);
    }
    entry = {sequence, bytes, sentAt, true};
    ledgerNext_ = (ledgerNext_ + 1) % ledger_.size();
    ledgerBytes_ += bytes;
    bytesInFlight_ = ledgerBytes_;
}

void LinkTelemetry::OnFrameSending(uint64_t sequence) {
    MutexLock lock(ledgerMutex_);
    highestSentSeq_ = std::max(highestSentSeq_, sequence);
}

void LinkTelemetry::OnAck(uint64_t sequence) {
    {
        MutexLock lock(ledgerMutex_);
        // A viewer cannot acknowledge what was never sent; taking it would clear the
        // whole ledger and hide congestion.
        if (sequence > highestSentSeq_) {
            return;
        }
        lastAckTime_ = platform::SteadyNowNs();
    }
    ++ackCount_;
    MutexLock lock(ledgerMutex_);
    const int64_t t = platform::SteadyNowNs();
    if (!haveAck_ || sequence > highestAckedSeq_) {
        highestAckedSeq_ = sequence;
        haveAck_ = true;
    }
    bool matched = false;
    float sampleMs = 0;
    for (InFlightEntry& entry : ledger_) {
        if (!entry.inUse || entry.frameSequence > sequence) {
            continue;
        }
        if (entry.frameSequence == sequence) {
            sampleMs = static_cast<float>(t - entry.sendTimeNs) / 1'000'000.0f;
            matched = true;
        }
        ledgerBytes_ -= std::min(ledgerBytes_, entry.bytes);
        entry.inUse = false;
    }
    bytesInFlight_ = ledgerBytes_;
    if (matched && sampleMs >= 0) {
        lastRttSampleTime_ = t;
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
            smoothedRttMs_ = smoothedRttMs_.load() + 0.125f * error;
            rttVarianceMs_ = variance + 0.25f * (std::fabs(error) - variance);
        }
        return;
    }
    if (lastRttSampleTime_ != 0 && t - lastRttSampleTime_ >= kRttDecayNs) {
        ScaleEstimate(0.75f);
        lastRttSampleTime_ = t;
    }
}

void LinkTelemetry::Reset() {
    {
        MutexLock lock(ledgerMutex_);
        ledger_.fill(InFlightEntry{});
        ledgerNext_ = 0;
        ledgerBytes_ = 0;
        highestAckedSeq_ = 0;
        haveAck_ = false;
        highestSentSeq_ = 0;
        bytesInFlight_ = 0;
    }
    ForgetRoundTrip();
    lastSendDurationUs_ = 0;
    ackCount_ = 0;
}

void LinkTelemetry::ForgetRoundTrip() {
    smoothedRttMs_ = 0;
    rttVarianceMs_ = 0;
}

}  // namespace velmor
