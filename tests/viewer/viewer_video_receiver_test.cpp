/*
 * Drives a ViewerVideoReceiver with real H.264 units from the host's encoder and checks the
 * feedback it sends back to the host. A manual clock, installed for each test, controls every
 * delay, so the key-frame request limits and the receive statistics can be checked to the
 * millisecond. Each test builds the receiver on the accepted session, feeds it configurations and
 * frames, and then reads the host side with FeedbackAtHost. Pictures the decoder delivers are
 * counted through the picture hook, and WaitUntilDecoded holds a test until the decoder has caught
 * up.
 */
#include "viewer/viewer_video_receiver.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "capture/video_encoder.h"
#include "platform/clock.h"
#include "protocol/notice_messages.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/accepted_session.h"

namespace velmor {
namespace {

constexpr uint32_t kReceiverWidth = 128;
constexpr uint32_t kReceiverHeight = 64;

struct ReceivedUnit {
    std::vector<uint8_t> bytes;
    bool keyframe = false;
};

// Access units of a moving gradient from the host's own encoder, the first a key frame.
struct EncodedClip {
    std::vector<uint8_t> parameterSets;
    std::vector<ReceivedUnit> units;
};

// Each frame is encoded with generation i + 1; units the encoder queues instead of returning at
// once are drained by collect, and Flush releases any still held at the end.
EncodedClip EncodeClip(size_t count) {
    VideoEncoder encoder;
    EncodedClip clip;
    EXPECT_TRUE(encoder.Initialize(kReceiverWidth, kReceiverHeight, 30, 2'000'000, 1));
    std::vector<uint8_t> pixels(size_t{kReceiverWidth} * kReceiverHeight * 4);
    ReceivedUnit unit;
    auto collect = [&] {
        while (encoder.PopNextAu(unit.bytes, unit.keyframe, nullptr, nullptr))
            clip.units.push_back(unit);
    };
    for (size_t i = 0; i < count; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p)
            pixels[p] = uint8_t(p / 4 + i * 17);
        const BgraPictureView view{pixels.data(), kReceiverWidth, kReceiverHeight,
                                   kReceiverWidth * 4};
        if (encoder.EncodeFrame(view, int64_t(i) * 333'333, false, unit.bytes, unit.keyframe,
                                nullptr, i + 1, nullptr))
            clip.units.push_back(unit);
        collect();
    }
    encoder.Flush();
    collect();
    EXPECT_TRUE(encoder.GetSequenceHeader(clip.parameterSets));
    return clip;
}

class ViewerVideoReceiverTest : public test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        // The manual clock starts at ten seconds rather than zero.
        clock_.SetNs(10'000'000'000);
        // Pictures arrive on the decoder's thread.
        hooks_.picture = [this](const uint8_t*, uint32_t, uint32_t, uint64_t) { ++pictures_; };
    }

    VideoConfigHeader Config(uint32_t epoch, uint8_t codec = kVideoConfigCodecH264) {
        VideoConfigHeader header;
        header.epoch = epoch;
        header.codec = codec;
        header.width = kReceiverWidth;
        header.height = kReceiverHeight;
        header.parameterSetsLength = static_cast<uint16_t>(clip_.parameterSets.size());
        return header;
    }

    void Frame(ViewerVideoReceiver& receiver, uint32_t epoch, uint32_t sequence,
               const ReceivedUnit& unit) {
        VideoFrameHeader header;
        header.epoch = epoch;
        header.sequence = sequence;
        header.accessUnitLength = static_cast<uint32_t>(unit.bytes.size());
        header.keyFrame = unit.keyframe;
        // The generation is the sequence number, so each frame's generation differs from the
        // others.
        header.generation = sequence;
        receiver.OnFrame(header, unit.bytes);
    }

    // The feedback the host received since the last call, read up to a marker the viewer
    // sends after it.
    std::vector<VideoFeedbackHeader> FeedbackAtHost() {
        // The host reads in arrival order, so the keep-alive sent now marks the end of the
        // feedback already sent.
        const auto keep = EncodeKeepAlive();
        EXPECT_TRUE(session_->SendBytes(keep.data(), keep.size()));
        std::vector<VideoFeedbackHeader> feedback;
        while (true) {
            const SessionMessage message = ReadAtHost();
            if (message.magic != kMagicVideoFeedback)
                return feedback;
            feedback.push_back(std::get<VideoFeedbackHeader>(message.header));
        }
    }

    platform::ManualClock clock_;
    // Declared after clock_ so that the clock exists before the override that points at it.
    platform::ScopedClockOverride useClock_{clock_};
    // Eight units are encoded for each test; the tests index them up to units[5].
    EncodedClip clip_ = EncodeClip(8);
    ViewerVideoReceiver::Hooks hooks_;
    std::atomic<size_t> pictures_{0};
};

TEST_F(ViewerVideoReceiverTest, FrameBeforeAnyConfigurationAsksOnceForAKeyFrame) {
    ViewerVideoReceiver receiver(session_, hooks_, viewer_.LogRates());
    Frame(receiver, 3, 1, clip_.units[0]);
    // The second frame comes 100 ms later and does not add a request, so only one feedback reaches
    // the host.
    clock_.AdvanceMs(100);
    Frame(receiver, 3, 2, clip_.units[1]);
    const auto feedback = FeedbackAtHost();
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].epoch, 3u);
    EXPECT_TRUE(feedback[0].keyFrameRequested);
    EXPECT_EQ(pictures_.load(), 0u);
}

TEST_F(ViewerVideoReceiverTest, DecodesTheChainAndAsksForAKeyFrameAfterAGap) {
    ViewerVideoReceiver receiver(session_, hooks_, viewer_.LogRates());
    receiver.OnConfig(Config(1), clip_.parameterSets);
    auto feedback = FeedbackAtHost();
    ASSERT_EQ(feedback.size(), 1u) << "a configuration asks for a key frame";
    EXPECT_TRUE(feedback[0].keyFrameRequested);
    // Without this step the first frames would fall within the limit set by the configuration's
    // request.
    clock_.AdvanceMs(600);  // past the configuration's own request

    ASSERT_TRUE(clip_.units[0].keyframe);
    Frame(receiver, 1, 10, clip_.units[0]);
    // Decoded before the next comes, so that its picture is delivered too.
    ASSERT_TRUE(receiver.WaitUntilDecoded(test::kHangLimit));
    clock_.AdvanceMs(60);
    Frame(receiver, 1, 11, clip_.units[1]);
    feedback = FeedbackAtHost();
    ASSERT_EQ(feedback.size(), 2u);
    // Each decoded frame sends feedback that carries its sequence number.
    EXPECT_EQ(feedback[0].lastDecodedSequence, 10u);
    EXPECT_EQ(feedback[1].lastDecodedSequence, 11u);
    EXPECT_FALSE(feedback[1].keyFrameRequested);
    ASSERT_TRUE(receiver.WaitUntilDecoded(test::kHangLimit));
    EXPECT_EQ(pictures_.load(), 2u);
    EXPECT_TRUE(session_->pictureReady);

    clock_.AdvanceMs(60);
    // Sequence 12 is skipped, so 13 breaks the chain: a key frame is requested and the last
    // decoded frame stays 11.
    Frame(receiver, 1, 13, clip_.units[3]);  // 12 was lost
    clock_.AdvanceMs(100);
    Frame(receiver, 1, 14, clip_.units[4]);  // within 600 ms: no second request
    clock_.AdvanceMs(600);
    // This frame is 700 ms after the first request, past the limit, so the second request is sent.
    Frame(receiver, 1, 15, clip_.units[5]);
    feedback = FeedbackAtHost();
    ASSERT_EQ(feedback.size(), 2u);
    EXPECT_TRUE(feedback[0].keyFrameRequested && feedback[1].keyFrameRequested);
    EXPECT_EQ(feedback[1].lastDecodedSequence, 11u);
    ASSERT_TRUE(receiver.WaitUntilDecoded(test::kHangLimit));
    // Frames after a gap are not decoded until a key frame comes, so the count stays at two.
    EXPECT_EQ(pictures_.load(), 2u) << "nothing after the gap is decoded";
}

TEST_F(ViewerVideoReceiverTest, MissingInitialKeyFrameIsAskedForAfterTwoSecondsThenEverySecond) {
    ViewerVideoReceiver receiver(session_, hooks_, viewer_.LogRates());
    receiver.OnConfig(Config(2), clip_.parameterSets);
    EXPECT_EQ(FeedbackAtHost().size(), 1u);
    uint32_t sequence = 20;
    std::vector<int64_t> requestsAt;
    for (int64_t elapsed = 0; elapsed <= 3500; elapsed += 100) {
        // units[1] is not a key frame, so the decoder never gets a picture to start from.
        Frame(receiver, 2, ++sequence, clip_.units[1]);
        if (!FeedbackAtHost().empty())
            requestsAt.push_back(elapsed);
        clock_.AdvanceMs(100);
    }
    // Counted from the configuration's request: no request for the first two seconds, then one per
    // second, so 36 frames over 3.5 s give two requests.
    EXPECT_EQ(requestsAt, (std::vector<int64_t>{2000, 3000}));
}

TEST_F(ViewerVideoReceiverTest, OldEpochFramesAreDroppedSilently) {
    ViewerVideoReceiver receiver(session_, hooks_, viewer_.LogRates());
    receiver.OnConfig(Config(4), clip_.parameterSets);
    clock_.AdvanceMs(1000);
    receiver.OnConfig(Config(5), clip_.parameterSets);
    // The two configurations are 1000 ms apart, so each sends its own key-frame request.
    EXPECT_EQ(FeedbackAtHost().size(), 2u);
    // A frame of the replaced epoch 4 gets no feedback and no picture.
    Frame(receiver, 4, 1, clip_.units[0]);
    EXPECT_TRUE(FeedbackAtHost().empty());
    EXPECT_EQ(pictures_.load(), 0u);
}

TEST_F(ViewerVideoReceiverTest, UnsupportedCodecIsReportedOnceAndNeverAnswered) {
    std::vector<std::string> activity;
    hooks_.activity = [&](const std::string& line) { activity.push_back(line); };
    ViewerVideoReceiver receiver(session_, hooks_, viewer_.LogRates());
    // Codec 9 is not H.264; the receiver reports it once through the activity hook.
    receiver.OnConfig(Config(1, 9), clip_.parameterSets);
    receiver.OnConfig(Config(2, kVideoConfigCodecH264), clip_.parameterSets);
    Frame(receiver, 2, 1, clip_.units[0]);
    // Even the later H.264 configuration and its key frame get no feedback at all.
    EXPECT_TRUE(FeedbackAtHost().empty());
    EXPECT_EQ(activity, (std::vector<std::string>{
                            "[!] This host streams a video codec this build cannot decode."}));
}

TEST_F(ViewerVideoReceiverTest, ReceiveStatisticsSplitEachSecondIntoWaitingReadingAndOther) {
    test::LogCapture logs;
    ReceiveTiming timing;
    // Each message: the wait for its magic, then the reading of its body, on the clock.
    int64_t waitMs = 0;
    int64_t bodyMs = 0;
    bool atMagic = true;
    // The timed reader moves the clock by the wait on the first call of each message and by the
    // body time on the second.
    ReadExactly read = timing.Timed([&](std::span<uint8_t>) {
        clock_.AdvanceMs(atMagic ? waitMs : bodyMs);
        atMagic = !atMagic;
        return true;
    });
    ViewerVideoReceiver receiver(session_, hooks_, viewer_.LogRates(), &timing);
    receiver.OnConfig(Config(1), clip_.parameterSets);
    auto arrive = [&](uint32_t sequence, int64_t wait, int64_t body) {
        waitMs = wait;
        bodyMs = body;
        timing.BeginMessage();
        std::array<uint8_t, 4> bytes{};
        read(bytes);
        read(bytes);
        Frame(receiver, 1, sequence, clip_.units[sequence - 10]);
    };
    // The first decoded frame starts the first period; the wait before it is not part
    // of it.
    arrive(10, 4000, 0);
    for (uint32_t sequence = 11; sequence <= 13; ++sequence)
        arrive(sequence, 325, 10);
    EXPECT_TRUE(logs.WaitFor(
        "[RX] video=3 idle_waiting_for_host=975ms video_work=30ms other=0ms over 1005ms -> "
        "per_frame_work=10.0ms"));
    // The next period counts from zero again.
    arrive(14, 500, 0);
    // 500 + 600 = 1100 ms over two frames closes the second period; there was no reading time, so
    // the work is 0.
    arrive(15, 600, 0);
    EXPECT_TRUE(logs.WaitFor(
        "[RX] video=2 idle_waiting_for_host=1100ms video_work=0ms other=0ms over 1100ms -> "
        "per_frame_work=0.0ms"));
    // Exactly two periods were logged.
    EXPECT_EQ(logs.CountAfterFlush("[RX] "), 2);
}

TEST(PictureSignatureTest, CountsRepeatsAndStepsBack) {
    std::vector<uint8_t> a(64 * 64 * 4, 10);
    std::vector<uint8_t> b(64 * 64 * 4, 20);
    PictureSignatureState state;
    for (const auto* picture : {&a, &a, &b, &a})
        state.Note(picture->data(), 64, 64);
    // The sequence a, a, b, a is counted as three changes of picture (a, b, a), one repeat (the
    // second a), and one step back to a picture already seen (the last a).
    EXPECT_EQ(state.distinct, 3u) << "the first picture differs from the empty start";
    EXPECT_EQ(state.repeats, 1u);
    EXPECT_EQ(state.wentBackwards, 1u);
}

}  // namespace
}  // namespace velmor
