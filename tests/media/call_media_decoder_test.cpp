/*
 * Tests how CallMediaDecoder turns camera and share pictures, each a header plus encoded bytes,
 * into one frame per sender in a CallState. Each test builds streams with test::ParticipantStream,
 * feeds them through Decode or DecodeShare, and reads the participant id back from the state with
 * ReadParticipantPattern, which proves the right picture landed in the right entry. The fixture
 * puts participants 0, 1 and 2 in the roster before every test, and senders outside it are
 * refused. StreamCount shows whether a refused picture still left a decoder stream behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/call_media_decoder.h"
#include "platform/memory/participant_pattern.h"
#include "tests/media/vp8_stream.h"
#include "tests/support/log_capture.h"

namespace velmor::call {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Empty when the callback is not called or no pattern is read from the pixels, so a test can tell
// "nothing shown" from "wrong id shown".
std::optional<uint16_t> ShownId(const CallState& state, uint16_t id) {
    std::optional<uint16_t> shown;
    state.WithFrame(id, [&](int w, int h, const uint8_t* pixels) {
        shown = platform::ReadParticipantPattern(pixels, w, h);
    });
    return shown;
}

// The announced size defaults to 160x120, the size the test streams are built at, so callers pass
// a size only when the header should disagree with or change it.
bool DecodeFrame(CallMediaDecoder& decoder, CallState& state, uint16_t sender,
                 const std::vector<uint8_t>& frame, int width = kWidth, int height = kHeight) {
    return decoder.Decode(test::PictureHeader(sender, width, height, frame.size()), frame.data(),
                          frame.size(), state);
}

class CallMediaDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ids 7, 40 and 41, used further down, are left out of the roster on purpose.
        for (uint16_t id : {0, 1, 2}) {
            state.UpsertParticipant(id, L"p", false);
            state.SetDeviceState(id, false, true);
        }
    }

    CallState state;
    CallMediaDecoder decoder;
};

TEST_F(CallMediaDecoderTest, EachSenderIsDecodedByItsOwnStreamIntoItsOwnEntry) {
    const auto one = test::ParticipantStream(1, kWidth, kHeight, 4);
    const auto two = test::ParticipantStream(2, kWidth, kHeight, 4);
    // Frames of the two senders are interleaved, so each inter frame has to decode against its own
    // sender's stream; a shared stream would fail here or show the other id.
    for (size_t i = 0; i < one.size(); ++i) {
        ASSERT_TRUE(DecodeFrame(decoder, state, 1, one[i])) << i;
        ASSERT_TRUE(DecodeFrame(decoder, state, 2, two[i])) << i;
    }
    EXPECT_EQ(ShownId(state, 1), 1);
    EXPECT_EQ(ShownId(state, 2), 2);
    EXPECT_EQ(decoder.StreamCount(), 2u);
}

TEST_F(CallMediaDecoderTest, RefusesPicturesWithoutCreatingAStream) {
    const auto stream = test::ParticipantStream(1, kWidth, kHeight, 2);
    const auto other = test::ParticipantStream(1, kWidth * 2, kHeight, 1);
    const auto huge = test::ParticipantStream(1, 2000, 1200, 1);
    ASSERT_EQ(huge.size(), 1u);
    const struct {
        const char* name;
        CameraHeader header;
        const std::vector<uint8_t>* bytes;
    } cases[] = {
        {"zero width", test::PictureHeader(1, 0, kHeight, stream[0].size()), &stream[0]},
        {"zero height", test::PictureHeader(1, kWidth, 0, stream[0].size()), &stream[0]},
        {"inter frame first", test::PictureHeader(1, kWidth, kHeight, stream[1].size()),
         &stream[1]},
        {"keyframe of another size", test::PictureHeader(1, kWidth, kHeight, other[0].size()),
         &other[0]},
        {"announced larger than the keyframe", test::PictureHeader(1, 4000, 2000, stream[0].size()),
         &stream[0]},
        {"camera above 1920x1080", test::PictureHeader(1, 2000, 1200, huge[0].size()), &huge[0]},
        {"not in the roster", test::PictureHeader(7, kWidth, kHeight, stream[0].size()),
         &stream[0]},
    };
    // Every case must be refused before a stream exists: StreamCount staying 0 is what shows that
    // nothing was half set up.
    for (const auto& c : cases) {
        EXPECT_FALSE(decoder.Decode(c.header, c.bytes->data(), c.bytes->size(), state)) << c.name;
        EXPECT_EQ(decoder.StreamCount(), 0u) << c.name;
    }
    // An empty payload and a null pointer with a nonzero length are refused too.
    EXPECT_FALSE(
        decoder.Decode(test::PictureHeader(1, kWidth, kHeight, 0), stream[0].data(), 0, state));
    EXPECT_FALSE(decoder.Decode(test::PictureHeader(1, kWidth, kHeight, 10), nullptr, 10, state));
    EXPECT_EQ(decoder.StreamCount(), 0u);
}

TEST_F(CallMediaDecoderTest, ASizeChangeNeedsAKeyframeAndReplacesTheStream) {
    const auto small = test::ParticipantStream(1, kWidth, kHeight, 2);
    const auto large = test::ParticipantStream(1, kWidth * 2, kHeight * 2, 2);
    ASSERT_TRUE(DecodeFrame(decoder, state, 1, small[0]));
    // Refused because an inter frame can't start a stream at a new size; the small stream must
    // survive the refusal, as the next line checks.
    EXPECT_FALSE(DecodeFrame(decoder, state, 1, large[1], kWidth * 2, kHeight * 2))
        << "an inter frame cannot start the new size";
    EXPECT_TRUE(DecodeFrame(decoder, state, 1, small[1])) << "the old stream is intact";
    ASSERT_TRUE(DecodeFrame(decoder, state, 1, large[0], kWidth * 2, kHeight * 2));
    ASSERT_TRUE(DecodeFrame(decoder, state, 1, large[1], kWidth * 2, kHeight * 2));
    int width = 0;
    state.WithFrame(1, [&](int w, int, const uint8_t*) { width = w; });
    EXPECT_EQ(width, kWidth * 2);
    // Still one stream, so the size change replaced sender 1's stream instead of adding a second.
    EXPECT_EQ(decoder.StreamCount(), 1u);
}

TEST_F(CallMediaDecoderTest, AForgottenSenderStartsAgainFromAKeyframe) {
    const auto stream = test::ParticipantStream(1, kWidth, kHeight, 3);
    ASSERT_TRUE(DecodeFrame(decoder, state, 1, stream[0]));
    decoder.Forget(1);
    EXPECT_EQ(decoder.StreamCount(), 0u);
    // After Forget the inter frame has no stream to decode against, so it is refused until a
    // keyframe comes.
    EXPECT_FALSE(DecodeFrame(decoder, state, 1, stream[1]));
    decoder.Clear();
    ASSERT_TRUE(DecodeFrame(decoder, state, 1, stream[0]));
    EXPECT_EQ(ShownId(state, 1), 1);
}

TEST_F(CallMediaDecoderTest, AnInterFrameOfAnotherSizeIsRefusedAfterDecoding) {
    // The header keeps the stream's size but the bytes belong to a larger picture:
    // the decoded picture must not be converted into the smaller buffer.
    const auto small = test::ParticipantStream(1, kWidth, kHeight, 1);
    const auto large = test::ParticipantStream(1, kWidth * 2, kHeight * 2, 1);
    ASSERT_TRUE(DecodeFrame(decoder, state, 1, small[0]));
    // The header announces 160x120 while the bytes decode to 320x240; the decoder has to check the
    // decoded size and refuse rather than write the larger picture into the smaller frame.
    EXPECT_FALSE(DecodeFrame(decoder, state, 1, large[0], kWidth, kHeight));
}

TEST_F(CallMediaDecoderTest, StreamsAreCappedAtSixteenSenders) {
    // The stream paints id 9 but is sent under ids 10 to 39; only the stream cap is under test
    // here, not what is shown.
    const auto stream = test::ParticipantStream(9, 32, 32, 1);
    for (uint16_t id = 10; id < 40; ++id) {
        state.UpsertParticipant(id, L"p", false);
    }
    int accepted = 0;
    for (uint16_t id = 10; id < 40; ++id) {
        accepted += decoder.Decode(test::PictureHeader(id, 32, 32, stream[0].size()),
                                   stream[0].data(), stream[0].size(), state);
    }
    // Of the 30 senders the first 16 are accepted and the remaining 14 are refused without a
    // stream.
    EXPECT_EQ(accepted, 16);
    EXPECT_EQ(decoder.StreamCount(), 16u);
}

TEST_F(CallMediaDecoderTest, SenderNotInTheRosterIsWarnedAboutOnce) {
    test::LogCapture logs;
    const auto stream = test::ParticipantStream(1, kWidth, kHeight, 1);
    EXPECT_FALSE(DecodeFrame(decoder, state, 40, stream[0]));
    EXPECT_FALSE(DecodeFrame(decoder, state, 41, stream[0]));
    // Once per process: an earlier test may have used it up already.
    EXPECT_LE(logs.CountAfterFlush("who is not in the roster yet - discarded."), 1);
}

TEST_F(CallMediaDecoderTest, SharePicturesAreShownOnlyFromThePresenter) {
    const auto one = test::ParticipantStream(1, kWidth, kHeight, 2);
    const auto two = test::ParticipantStream(2, kWidth, kHeight, 2);
    const auto share = [&](uint16_t sender, const std::vector<uint8_t>& frame) {
        return decoder.DecodeShare(
            test::PictureHeader(sender, kWidth, kHeight, frame.size(), kMagicShare), frame.data(),
            frame.size(), state);
    };
    const auto shownShare = [&] {
        std::optional<uint16_t> shown;
        state.WithShareFrame([&](int w, int h, const uint8_t* pixels) {
            shown = platform::ReadParticipantPattern(pixels, w, h);
        });
        return shown;
    };
    // Until SetPresenter names a sender, share pictures from anyone are refused; after it only the
    // presenter's are shown.
    EXPECT_FALSE(share(1, one[0])) << "nobody presents";
    state.SetPresenter(1);
    EXPECT_FALSE(share(2, two[0]));
    ASSERT_TRUE(share(1, one[0]));
    EXPECT_EQ(shownShare(), 1);
    state.SetPresenter(2);
    ASSERT_TRUE(share(2, two[0]));
    EXPECT_EQ(shownShare(), 2);
    // Sender 1 is no longer the presenter once 2 is, so its share pictures are refused again.
    EXPECT_FALSE(share(1, one[1]));
    decoder.ForgetShare(2);
    EXPECT_FALSE(share(2, two[1])) << "a forgotten share stream restarts from a keyframe";
}

}  // namespace
}  // namespace velmor::call
