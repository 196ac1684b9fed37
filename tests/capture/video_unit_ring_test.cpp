/*
 * Checks VideoUnitRing from a caller's side: units go in with a keyframe flag, a pts and a capture
 * sequence, come back by ring sequence, are searched for keyframes and are cleared by a new epoch.
 * The notify callback runs only when Notify is called. The first test overflows the ring by one
 * unit and then starts a new epoch; the second checks that the callback can read the ring.
 */
#include "capture/video_unit_ring.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using ReadResult = VideoUnitRing::ReadResult;

TEST(VideoUnitRingTest, KeepsTheNewest128AndNumbersAcrossEpochs) {
    VideoUnitRing ring;
    int notified = 0;
    ring.SetNotify([&] { ++notified; });
    // The loop queues 129 units with sequences 0 to 128, so with room for 128 the unit with
    // sequence 0 is pushed out.
    for (uint64_t i = 0; i < 129; ++i) {
        ring.Queue({static_cast<uint8_t>(i)}, i == 10 || i == 20, static_cast<int64_t>(i) * 100,
                   1000 + i);
        ring.Notify();
    }
    EXPECT_EQ(notified, 129);
    VideoAccessUnit unit;
    EXPECT_EQ(ring.Read(0, unit), ReadResult::kGone);
    EXPECT_EQ(ring.Read(129, unit), ReadResult::kNotQueuedYet);
    ASSERT_EQ(ring.Read(128, unit), ReadResult::kCopied);
    EXPECT_EQ(unit.sequence, 128u);
    EXPECT_EQ(unit.captureSequence, 1128u);
    EXPECT_EQ(unit.pts, 12800);
    EXPECT_EQ(unit.bytes, std::vector<uint8_t>{128});
    EXPECT_EQ(unit.epoch, 1u);

    // The newest keyframe at or past the given sequence is expected. From 5, both 10 and 20
    // qualify and 20 is returned; past 20 there is none.
    EXPECT_EQ(ring.FindKeyframe(5), 20u);
    EXPECT_EQ(ring.FindKeyframe(15), 20u);
    EXPECT_EQ(ring.FindKeyframe(21), VideoUnitRing::kNoKeyframe);

    EXPECT_EQ(ring.AdvanceEpoch(), 2u);
    ring.Notify();
    EXPECT_EQ(ring.Epoch(), 2u);
    EXPECT_EQ(notified, 130);
    // The new epoch empties the ring but keeps its numbering. A reader still at 128 has something
    // pending and finds it gone; one at 129 has nothing pending.
    EXPECT_EQ(ring.Size(), 0u);
    EXPECT_FALSE(ring.HasPending(129));
    EXPECT_TRUE(ring.HasPending(128));
    EXPECT_EQ(ring.Read(128, unit), ReadResult::kGone);
    EXPECT_EQ(ring.FindKeyframe(0), VideoUnitRing::kNoKeyframe);

    ring.Queue({1, 2}, true, 0, 7);
    // The first unit queued after the epoch takes sequence 129, not 0.
    EXPECT_EQ(ring.FindKeyframe(100), 129u);
    ASSERT_EQ(ring.Read(129, unit), ReadResult::kCopied);
    EXPECT_TRUE(unit.keyframe);
    EXPECT_EQ(unit.epoch, 2u);
}

// Queueing and a new epoch leave the notify to the caller, and the notify runs with the
// ring's lock released: it may read the ring (a held lock would deadlock here).
TEST(VideoUnitRingTest, NotifyComesOnlyWhenAskedAndMayReadTheRing) {
    VideoUnitRing ring;
    int notified = 0;
    size_t seenSize = 0;
    ring.SetNotify([&] {
        ++notified;
        seenSize = ring.Size();
    });
    ring.Queue({1}, true, 0, 1);
    EXPECT_EQ(ring.AdvanceEpoch(), 2u);
    ring.Queue({2}, true, 0, 2);
    EXPECT_EQ(notified, 0);
    ring.Notify();
    EXPECT_EQ(notified, 1);
    // The callback ran after the epoch had cleared the ring, so it saw only the second unit.
    EXPECT_EQ(seenSize, 1u);
    // A replaced notify is no longer called.
    ring.SetNotify({});
    ring.Queue({3}, false, 0, 3);
    ring.Notify();
    EXPECT_EQ(notified, 1);
}

}  // namespace
}  // namespace velmor
