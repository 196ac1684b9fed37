/*
 * Tests a broadcaster that encodes each captured B, G, R, A picture once and queues the encoded
 * frame for every subscriber, while the media gate's camera value decides whether anyone may
 * subscribe. The fixture turns the gate on, feeds gradient pictures through SubmitCapturedFrame
 * and empties one subscriber's queue with zero-timeout waits. A frame counts as a keyframe when
 * its VP8 bytes declare a keyframe size. The tests cover id handing, shared encoding, the
 * per-subscriber queue limit, rejected pictures, keyframe triggers, a resolution change and the
 * ways a blocking wait ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "media/camera_broadcaster.h"
#include "media/media_gate.h"
#include "media/vp8_stream_info.h"
#include "tests/media/synthetic_pictures.h"
#include "tests/support/blocked_waiter.h"
#include "tests/support/log_capture.h"

namespace velmor::camera {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class CameraBroadcasterTest : public ::testing::Test {
  protected:
    // Only the value 1 lets Subscribe succeed, as the first test shows by trying 0, 2 and 255, so
    // every other test starts from here.
    void SetUp() override { gate.camera = 1; }

    void Submit(int frame, int width = kWidth, int height = kHeight) {
        const auto picture = test::GradientPicture(width, height, frame);
        // The length passed is the whole picture, width x height x 4 bytes; BadPicturesAreIgnored
        // shows that one byte less is refused.
        broadcaster.SubmitCapturedFrame(width, height, picture.data(), picture.size());
    }

    std::vector<EncodedCameraFrame> Drain(uint64_t id) {
        std::vector<EncodedCameraFrame> frames;
        EncodedCameraFrame frame;
        // A zero timeout makes the wait return false as soon as the queue is empty, so the loop
        // takes exactly what is queued and never blocks.
        while (broadcaster.WaitForFrame(id, frame, 0)) {
            frames.push_back(frame);
        }
        return frames;
    }

    media::MediaGate gate;
    CameraBroadcaster broadcaster{gate};
};

bool IsKeyframe(const EncodedCameraFrame& frame) {
    // The peek finds a size only in a keyframe header, so an inter frame reads as false.
    return codec::PeekVp8KeyframeSize(frame.bytes.data(), frame.bytes.size()).has_value();
}

TEST_F(CameraBroadcasterTest, SubscribeIsRefusedWhileTheCameraGateIsOff) {
    // Zero turns the camera off; 2 and 255 check that any value other than 1 refuses as well.
    for (uint8_t value : {0, 2, 255}) {
        gate.camera = value;
        EXPECT_EQ(broadcaster.Subscribe(), 0u) << int(value);
    }
    gate.camera = 1;
    const uint64_t first = broadcaster.Subscribe();
    const uint64_t second = broadcaster.Subscribe();
    EXPECT_NE(first, 0u);
    EXPECT_GT(second, first);
    broadcaster.Unsubscribe(first);
    EXPECT_GT(broadcaster.Subscribe(), second) << "ids are never reused";
}

TEST_F(CameraBroadcasterTest, EncodesOnceAndEverySubscriberGetsTheSameFrames) {
    // With no subscriber nothing is encoded and no sequence number is used, so the frames
    // submitted next are numbered 0, 1 and 2.
    Submit(0);  // nobody listens: not encoded
    const uint64_t ids[] = {broadcaster.Subscribe(), broadcaster.Subscribe(),
                            broadcaster.Subscribe()};
    for (int frame = 1; frame <= 3; ++frame) {
        Submit(frame);
    }
    const auto reference = Drain(ids[0]);
    ASSERT_EQ(reference.size(), 3u);
    EXPECT_EQ(reference[0].sequence, 0u) << "the picture before any subscriber was not encoded";
    EXPECT_TRUE(IsKeyframe(reference[0]));
    EXPECT_FALSE(IsKeyframe(reference[1]));
    EXPECT_EQ(reference[2].sequence, 2u);
    EXPECT_EQ(reference[0].width, kWidth);
    EXPECT_EQ(reference[0].height, kHeight);
    // The other two subscribers must receive byte-identical frames with the same sequences, which
    // holds only if one encoding is shared among all of them.
    for (const uint64_t id : {ids[1], ids[2]}) {
        const auto frames = Drain(id);
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].sequence, reference[i].sequence);
            EXPECT_EQ(frames[i].bytes, reference[i].bytes);
        }
    }
}

TEST_F(CameraBroadcasterTest, ASubscriberThatDoesNotReadKeepsOnlyTheNewestFive) {
    const uint64_t slow = broadcaster.Subscribe();
    const uint64_t fast = broadcaster.Subscribe();
    size_t fastFrames = 0;
    // The fast subscriber drains after every picture and sees all six; the slow one never reads,
    // so of sequences 0 to 5 its queue keeps the newest kQueueFrames, 1 to 5, and drops 0.
    for (int frame = 0; frame < 6; ++frame) {
        Submit(frame);
        fastFrames += Drain(fast).size();
    }
    EXPECT_EQ(fastFrames, 6u);
    const auto kept = Drain(slow);
    ASSERT_EQ(kept.size(), CameraBroadcaster::kQueueFrames);
    EXPECT_EQ(kept.front().sequence, 1u);
    EXPECT_EQ(kept.back().sequence, 5u);
}

TEST_F(CameraBroadcasterTest, BadPicturesAreIgnored) {
    const uint64_t id = broadcaster.Subscribe();
    const auto picture = test::GradientPicture(kWidth, kHeight, 0);
    // Each call is refused on its own: one byte short of 160 x 120 x 4 = 76800, zero width,
    // negative height, null pixels.
    broadcaster.SubmitCapturedFrame(kWidth, kHeight, picture.data(), picture.size() - 1);
    broadcaster.SubmitCapturedFrame(0, kHeight, picture.data(), picture.size());
    broadcaster.SubmitCapturedFrame(kWidth, -2, picture.data(), picture.size());
    broadcaster.SubmitCapturedFrame(kWidth, kHeight, nullptr, picture.size());
    EXPECT_TRUE(Drain(id).empty());
}

TEST_F(CameraBroadcasterTest, NewSubscribersAndRequestsGetAKeyframe) {
    const uint64_t id = broadcaster.Subscribe();
    Submit(0);
    Submit(1);
    broadcaster.RequestKeyframe();
    Submit(2);
    // The id of this second subscriber is discarded; it is created only so that its arrival forces
    // the next encoded frame to be a keyframe.
    broadcaster.Subscribe();
    Submit(3);
    Submit(4);
    std::vector<bool> keyframes;
    for (const auto& frame : Drain(id)) {
        keyframes.push_back(IsKeyframe(frame));
    }
    // Frame 0 is the first encoded, 2 follows RequestKeyframe, 3 follows the new subscriber; 1 and
    // 4 have no trigger.
    EXPECT_EQ(keyframes, (std::vector<bool>{true, false, true, true, false}));
}

TEST_F(CameraBroadcasterTest, ASizeChangeRebuildsTheEncoderAndStartsWithAKeyframe) {
    // The capture is created before any picture is submitted so it records both rebuild log lines.
    test::LogCapture logs;
    const uint64_t id = broadcaster.Subscribe();
    Submit(0);
    Submit(1);
    Submit(2, 320, 240);
    Submit(3, 320, 240);
    const auto frames = Drain(id);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_TRUE(IsKeyframe(frames[2]));
    EXPECT_FALSE(IsKeyframe(frames[3]));
    EXPECT_EQ(frames[2].width, 320);
    // The rebuilt encoder's first output is a keyframe at the new size, yet its sequence continues
    // from the two 160 x 120 frames.
    EXPECT_EQ(frames[2].sequence, 2u) << "the sequence runs on across the rebuild";
    EXPECT_EQ(logs.CountAfterFlush(
                  "camera resolution changed 160x120 -> 320x240, rebuilding the encoder."),
              1);
    EXPECT_EQ(logs.CountAfterFlush("CameraBroadcaster: VP8 encoder ready at 320x240."), 1);
}

TEST_F(CameraBroadcasterTest, WaitForFrameEndsOnTimeOutUnknownIdsAndUnsubscribe) {
    EncodedCameraFrame frame;
    // An id that was never handed out gives false at once with a zero timeout and also with a 20
    // ms one.
    EXPECT_FALSE(broadcaster.WaitForFrame(12345, frame, 0));
    EXPECT_FALSE(broadcaster.WaitForFrame(12345, frame, 20));
    const uint64_t id = broadcaster.Subscribe();
    // A real subscriber with nothing submitted runs out its 10 ms and gets false.
    EXPECT_FALSE(broadcaster.WaitForFrame(id, frame, 10));

    // A waiter inside its wait returns at the unsubscribe, not at the end of its minute.
    bool result = true;
    {
        // The waiter runs the wait on its own thread; Blocked confirms it is already inside the
        // wait, so the unsubscribe below wakes a waiter rather than one that has not started.
        test::BlockedWaiter waiter([&] { result = broadcaster.WaitForFrame(id, frame, 60'000); });
        ASSERT_TRUE(waiter.Blocked());
        broadcaster.Unsubscribe(id);
        EXPECT_TRUE(waiter.Returned(test::kHangLimit)) << "the unsubscribe woke nobody";
    }
    // The wait ended by the unsubscribe reports false, not a frame.
    EXPECT_FALSE(result);
}

TEST_F(CameraBroadcasterTest, AWaiterWakesForAFrameFromTheCameraThread) {
    const uint64_t id = broadcaster.Subscribe();
    EncodedCameraFrame frame;
    // The picture comes from another thread while the test thread waits; the 10 s timeout is only
    // an upper bound.
    std::thread camera([&] { Submit(0); });
    EXPECT_TRUE(broadcaster.WaitForFrame(id, frame, 10'000));
    camera.join();
    EXPECT_FALSE(frame.bytes.empty());
}

}  // namespace
}  // namespace velmor::camera
