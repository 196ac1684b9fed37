#include "capture/link_telemetry.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace velmor {
namespace {

class LinkTelemetryTest : public ::testing::Test {
  protected:
    // One frame sent and acknowledged `roundTripMs` later: one round-trip sample.
    void Sample(uint64_t sequence, int64_t roundTripMs) {
        telemetry_.OnFrameSent(sequence, 1000, 250);
        clock_.AdvanceMs(roundTripMs);
        telemetry_.OnAck(sequence);
    }

    platform::ManualClock clock_;
    platform::ScopedClockOverride clockOverride_{clock_};
    HostStreamState stream_;
    LinkTelemetry telemetry_{stream_};
};

TEST_F(LinkTelemetryTest, RoundTripIsSeededCappedThenSmoothed) {
    Sample(1, 120);
    EXPECT_FLOAT_EQ(telemetry_.SmoothedRttMs(), 30.0f);
    EXPECT_FLOAT_EQ(telemetry_.RttVarianceMs(), 15.0f);
    Sample(2, 40);
    EXPECT_FLOAT_EQ(telemetry_.SmoothedRttMs(), 31.25f);
    EXPECT_FLOAT_EQ(telemetry_.RttVarianceMs(), 13.75f);
    EXPECT_EQ(telemetry_.TakeAckCount(), 2u);
    EXPECT_EQ(telemetry_.TakeAckCount(), 0u);
    EXPECT_EQ(telemetry_.LastSendDurationUs(), 250u);

    // A large clipboard push holds sampling back; the ledger is still cleared.
    stream_.bulkTransferHoldUntilMs = platform::SteadyNowMs() + 2500;
    telemetry_.OnFrameSent(3, 500, 0);
    clock_.AdvanceMs(300);
    telemetry_.OnAck(3);
    EXPECT_FLOAT_EQ(telemetry_.SmoothedRttMs(), 31.25f);
    EXPECT_EQ(telemetry_.BytesInFlight(), 0u);
}

TEST_F(LinkTelemetryTest, AcknowledgementClearsItsFrameAndOlderOnes) {
    for (uint64_t sequence = 8; sequence <= 11; ++sequence) {
        telemetry_.OnFrameSent(sequence, 100, 0);
    }
    EXPECT_EQ(telemetry_.BytesInFlight(), 400u);
    telemetry_.OnAck(10);
    EXPECT_EQ(telemetry_.BytesInFlight(), 100u);
    telemetry_.OnFrameSent(9, 100, 0);  // already acknowledged: not booked
    EXPECT_EQ(telemetry_.BytesInFlight(), 100u);
    telemetry_.OnFrameSent(10, 100, 0);  // the acknowledged one itself: not booked
    EXPECT_EQ(telemetry_.BytesInFlight(), 100u);
}

TEST_F(LinkTelemetryTest, AcknowledgementBeyondWhatWasSentIsIgnored) {
    for (uint64_t sequence = 1; sequence <= 3; ++sequence) {
        telemetry_.OnFrameSent(sequence, 100, 0);
    }
    telemetry_.OnAck(50);
    EXPECT_EQ(telemetry_.BytesInFlight(), 300u);
    EXPECT_EQ(telemetry_.TakeAckCount(), 0u);
    // Nothing counts as acknowledged: an older sequence is still booked.
    telemetry_.OnFrameSent(2, 100, 0);
    EXPECT_EQ(telemetry_.BytesInFlight(), 400u);
}

// On loopback a viewer can decode and acknowledge a frame before the sender, back from
// the send, books it. Were that acknowledgement dropped, the frame would stay in flight
// for good, and with it the refinement that waits for the link to drain.
TEST_F(LinkTelemetryTest, AcknowledgementBeforeTheSendIsBookedClearsTheFrame) {
    telemetry_.OnFrameSending(1);
    telemetry_.OnFrameSent(1, 100, 0);
    telemetry_.OnFrameSending(2);
    telemetry_.OnAck(2);
    telemetry_.OnFrameSent(2, 250'000, 0);
    EXPECT_EQ(telemetry_.BytesInFlight(), 0u);
    EXPECT_EQ(telemetry_.TakeAckCount(), 1u);

    // A sequence that never went out is still no acknowledgement.
    telemetry_.OnFrameSent(3, 100, 0);
    telemetry_.OnAck(4);
    EXPECT_EQ(telemetry_.BytesInFlight(), 100u);
}

TEST_F(LinkTelemetryTest, LedgerKeeps64FramesAndEmptiesAfterTwoSilentSeconds) {
    Sample(1, 40);  // seeds 30 ms, variance 15
    for (uint64_t sequence = 2; sequence <= 66; ++sequence) {
        telemetry_.OnFrameSent(sequence, 10, 0);
    }
    EXPECT_EQ(telemetry_.BytesInFlight(), 640u);
    clock_.AdvanceMs(2000);
    telemetry_.OnFrameSent(67, 77, 0);
    EXPECT_EQ(telemetry_.BytesInFlight(), 77u);
    EXPECT_FLOAT_EQ(telemetry_.SmoothedRttMs(), 15.0f);
    EXPECT_FLOAT_EQ(telemetry_.RttVarianceMs(), 7.5f);

    // Acknowledgements without a sample decay the estimate every 2.001 s.
    telemetry_.OnAck(67);
    clock_.AdvanceMs(2001);
    telemetry_.OnFrameSent(68, 10, 0);
    telemetry_.OnFrameSent(69, 10, 0);
    telemetry_.OnAck(68);
    EXPECT_GT(telemetry_.SmoothedRttMs(), 0.0f);
    const float sampled = telemetry_.SmoothedRttMs();
    clock_.AdvanceMs(2001);
    telemetry_.OnAck(60);  // left the ledger long ago: no sample
    EXPECT_FLOAT_EQ(telemetry_.SmoothedRttMs(), sampled * 0.75f);
}

// How fast the link drains what the sender hands it: the time counted for a frame runs
// from the acknowledgement before it (or from its hand-over, when the link had nothing
// else), so neither a pause in what the host had to send nor two frames acknowledged at
// once distort it, and a window counts once the link was busy 100 ms.
TEST_F(LinkTelemetryTest, DrainRateCountsTheTimeTheLinkWasBusy) {
    const auto send = [&](uint64_t sequence, uint32_t bytes) {
        telemetry_.OnFrameSending(sequence);
        telemetry_.OnFrameSent(sequence, bytes, 0);
    };
    // Two frames in flight, each acknowledged 40 ms after the one before: 80 ms of a busy
    // link is not yet a window.
    send(1, 100'000);
    send(2, 100'000);
    clock_.AdvanceMs(40);
    telemetry_.OnAck(1);
    clock_.AdvanceMs(40);
    telemetry_.OnAck(2);
    EXPECT_EQ(telemetry_.DrainBytesPerSecond(), 0u);

    // A second with nothing to send, then a frame on an idle link acknowledged 20 ms
    // after its hand-over: 300 kB in 100 ms.
    clock_.AdvanceMs(1'000);
    send(3, 100'000);
    clock_.AdvanceMs(20);
    telemetry_.OnAck(3);
    EXPECT_EQ(telemetry_.DrainBytesPerSecond(), 3'000'000u);

    // The viewer read two frames before answering either: the two acknowledgements a
    // moment apart make one 100 ms window of 200 kB, not a burst of 100 kB per 1 ms.
    send(4, 100'000);
    send(5, 100'000);
    clock_.AdvanceMs(99);
    telemetry_.OnAck(4);
    clock_.AdvanceMs(1);
    telemetry_.OnAck(5);
    EXPECT_EQ(telemetry_.DrainBytesPerSecond(), 3'000'000u) << "the most of the last windows";

    // Four slower windows push the fast one out.
    for (uint64_t sequence = 6; sequence <= 9; ++sequence) {
        send(sequence, 50'000);
        clock_.AdvanceMs(100);
        telemetry_.OnAck(sequence);
    }
    EXPECT_EQ(telemetry_.DrainBytesPerSecond(), 500'000u);

    // A frame sent without a hand-over reported counts from when it was booked.
    telemetry_.OnFrameSent(10, 250'000, 0);
    clock_.AdvanceMs(100);
    telemetry_.OnAck(10);
    EXPECT_EQ(telemetry_.DrainBytesPerSecond(), 2'500'000u);

    telemetry_.Reset();
    EXPECT_EQ(telemetry_.DrainBytesPerSecond(), 0u) << "a fresh link is measured afresh";
}

TEST_F(LinkTelemetryTest, ResetForgetsLedgerEstimatesAndAcknowledgements) {
    Sample(5, 20);
    telemetry_.OnFrameSent(6, 300, 9);
    telemetry_.Reset();
    EXPECT_EQ(telemetry_.BytesInFlight(), 0u);
    EXPECT_EQ(telemetry_.SmoothedRttMs(), 0.0f);
    EXPECT_EQ(telemetry_.RttVarianceMs(), 0.0f);
    EXPECT_EQ(telemetry_.LastSendDurationUs(), 0u);
    EXPECT_EQ(telemetry_.TakeAckCount(), 0u);
    // The acknowledged sequence is forgotten too: frame 3 of a new stream is booked.
    telemetry_.OnFrameSent(3, 100, 0);
    EXPECT_EQ(telemetry_.BytesInFlight(), 100u);

    Sample(4, 20);
    telemetry_.ForgetRoundTrip();
    EXPECT_EQ(telemetry_.SmoothedRttMs(), 0.0f);
    Sample(7, 10);  // the next sample seeds the estimate afresh
    EXPECT_FLOAT_EQ(telemetry_.SmoothedRttMs(), 10.0f);
}

}  // namespace
}  // namespace velmor
