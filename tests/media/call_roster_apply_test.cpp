/*
 * Checks ApplyRoster, which brings a viewer's call state and decoder in line with a received
 * roster and returns the ids that were not listed before. Entry builds an allowed roster entry
 * whose camera is on unless told otherwise. Feed decodes one picture from a sender as a camera or
 * a share picture, which creates that sender's decoder stream.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/call_roster_apply.h"
#include "tests/media/vp8_stream.h"

namespace velmor::call {
namespace {

CallRosterEntry Entry(uint16_t id, std::string_view name, bool camera = true) {
    CallRosterEntry entry;
    entry.participantId = id;
    entry.cameraOn = camera;
    entry.cameraAllowed = true;
    entry.SetName(name);
    return entry;
}

CallRosterHeader Header(uint16_t yourId, uint16_t presenter, size_t count) {
    // Fields in order: count, yourId, presenterId.
    return {static_cast<uint16_t>(count), yourId, presenter};
}

bool Feed(CallMediaDecoder& decoder, CallState& state, uint16_t sender, bool share = false) {
    const auto stream = test::ParticipantStream(sender, 64, 64, 1);
    const auto header =
        test::PictureHeader(sender, 64, 64, stream[0].size(), share ? kMagicShare : kMagicCamera);
    return share ? decoder.DecodeShare(header, stream[0].data(), stream[0].size(), state)
                 : decoder.Decode(header, stream[0].data(), stream[0].size(), state);
}

TEST(CallRosterApplyTest, ListsParticipantsMarksSelfAndReportsNewcomers) {
    CallState state;
    CallMediaDecoder decoder;
    std::vector entries{Entry(0, "Host"), Entry(4, "Me"), Entry(6, "Zo\xC3\xAB")};
    EXPECT_EQ(ApplyRoster(Header(4, kNoParticipant, 3), entries, state, decoder),
              (std::vector<uint16_t>{0, 4, 6}));
    const auto rows = state.Participants();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[1].isSelf);
    EXPECT_FALSE(rows[0].isSelf || rows[2].isSelf);
    EXPECT_EQ(rows[2].name, L"Zo\u00EB");
    EXPECT_TRUE(rows[2].camera);

    entries.push_back(Entry(9, "Late"));
    EXPECT_EQ(ApplyRoster(Header(4, kNoParticipant, 4), entries, state, decoder),
              (std::vector<uint16_t>{9}));
    // Applying the same roster again reports nothing new.
    EXPECT_TRUE(ApplyRoster(Header(4, kNoParticipant, 4), entries, state, decoder).empty());
}

TEST(CallRosterApplyTest, DepartedParticipantsAndCamerasSwitchedOffLoseTheirStreams) {
    CallState state;
    CallMediaDecoder decoder;
    ApplyRoster(Header(1, kNoParticipant, 4),
                std::vector{Entry(0, "H"), Entry(1, "Me"), Entry(2, "B"), Entry(3, "C")}, state,
                decoder);
    ASSERT_TRUE(Feed(decoder, state, 2));
    ASSERT_TRUE(Feed(decoder, state, 3));
    ASSERT_EQ(decoder.StreamCount(), 2u);

    ApplyRoster(Header(1, kNoParticipant, 3),
                std::vector{Entry(0, "H"), Entry(1, "Me"), Entry(3, "C", false)}, state, decoder);
    EXPECT_EQ(state.Participants().size(), 3u);
    EXPECT_FALSE(state.HasParticipant(2));
    EXPECT_EQ(decoder.StreamCount(), 0u);
    EXPECT_FALSE(state.Participants()[2].hasFrame);
}

TEST(CallRosterApplyTest, ANewPresenterDropsTheOldSharePictureAndStream) {
    CallState state;
    CallMediaDecoder decoder;
    const std::vector entries{Entry(0, "H"), Entry(1, "Me"), Entry(2, "B")};
    ApplyRoster(Header(1, 2, 3), entries, state, decoder);
    ASSERT_TRUE(Feed(decoder, state, 2, true));
    bool shown = false;
    state.WithShareFrame([&](int, int, const uint8_t*) { shown = true; });
    ASSERT_TRUE(shown);

    // Moving the presenter from 2 to the host clears the share picture and drops member 2's share
    // stream.
    ApplyRoster(Header(1, 0, 3), entries, state, decoder);
    EXPECT_EQ(state.Presenter(), 0);
    shown = false;
    state.WithShareFrame([&](int, int, const uint8_t*) { shown = true; });
    EXPECT_FALSE(shown);
    EXPECT_EQ(decoder.StreamCount(), 0u);
}

}  // namespace
}  // namespace velmor::call
