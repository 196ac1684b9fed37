/*
 * Tests CallState, which keeps the participant list, each participant's latest picture, the share
 * picture, the presenter and the chat log. Participants stay sorted by id. An upsert renames an
 * entry while keeping its flags and picture. SubmitFrame validates size and id before storing
 * anything. The chat log is capped at its newest 500 lines with an unread count behind a read
 * marker. Clear resets all of it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/call_state.h"

namespace velmor::call {
namespace {

std::vector<uint16_t> Ids(const CallState& state) {
    std::vector<uint16_t> ids;
    for (const auto& row : state.Participants()) {
        ids.push_back(row.id);
    }
    return ids;
}

std::vector<uint8_t> Picture(int width, int height, uint8_t fill) {
    // Four bytes per pixel, each set to fill.
    return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, fill);
}

// The stored picture's size and first byte, or {0, 0, 0} when the reader never ran.
std::array<int, 3> Stored(const CallState& state, uint16_t id) {
    std::array<int, 3> seen{};
    // The reader runs only when a picture is stored, so a missing picture leaves {0, 0, 0}.
    state.WithFrame(id, [&](int w, int h, const uint8_t* pixels) { seen = {w, h, pixels[0]}; });
    return seen;
}

TEST(CallStateTest, ParticipantsStaySortedAndAnUpsertRenamesKeepingFlagsAndPicture) {
    CallState state;
    // Ids added out of order come back in ascending order.
    for (uint16_t id : {5, 2, 9, 0xFFFE}) {
        state.UpsertParticipant(id, L"p", false);
    }
    EXPECT_EQ(Ids(state), (std::vector<uint16_t>{2, 5, 9, 0xFFFE}));

    state.SetDeviceState(5, true, true);
    const auto picture = Picture(4, 4, 7);
    ASSERT_TRUE(state.SubmitFrame(5, 4, 4, picture.data(), picture.size()));
    // The upsert changes only the name and the self flag. The mic and camera flags and the stored
    // picture survive.
    state.UpsertParticipant(5, L"renamed", true);
    const auto rows = state.Participants();
    EXPECT_EQ(rows[1].name, L"renamed");
    EXPECT_TRUE(rows[1].isSelf && rows[1].mic && rows[1].camera && rows[1].hasFrame);
    EXPECT_EQ(Stored(state, 5), (std::array<int, 3>{4, 4, 7}));

    state.RemoveParticipant(5);
    // Removing an unlisted id is a no-op.
    state.RemoveParticipant(77);
    EXPECT_EQ(Ids(state), (std::vector<uint16_t>{2, 9, 0xFFFE}));
}

TEST(CallStateTest, SubmitFrameStoresExactlyOnePictureOrNothing) {
    CallState state;
    state.UpsertParticipant(1, L"a", false);
    const int w = 640, h = 480;
    auto bigger = Picture(w, h, 3);
    bigger.push_back(99);
    const struct {
        const char* name;
        uint16_t id;
        int width, height;
        size_t length;
        bool stored;
    } cases[] = {
        {"exact length", 1, w, h, size_t(w) * h * 4, true},
        {"extra bytes ignored", 1, w, h, bigger.size(), true},
        {"one byte short", 1, w, h, size_t(w) * h * 4 - 1, false},
        {"zero width", 1, 0, h, bigger.size(), false},
        {"negative height", 1, w, -1, bigger.size(), false},
        {"unlisted id", 2, w, h, bigger.size(), false},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh state with only id 1 listed, so one case's stored picture cannot
        // leak into the next.
        CallState fresh;
        fresh.UpsertParticipant(1, L"a", false);
        EXPECT_EQ(fresh.SubmitFrame(c.id, c.width, c.height, bigger.data(), c.length), c.stored)
            << c.name;
        size_t storedBytes = 0;
        fresh.WithFrame(c.id,
                        [&](int sw, int sh, const uint8_t*) { storedBytes = size_t(sw) * sh * 4; });
        // A stored picture is exactly width × height × 4 bytes, even when more bytes were offered.
        EXPECT_EQ(storedBytes, c.stored ? size_t(w) * h * 4 : 0) << c.name;
    }
    // Null pixels are refused even when the length would be enough.
    EXPECT_FALSE(state.SubmitFrame(1, 2, 2, nullptr, 16));
}

TEST(CallStateTest, CameraOffAndClearFrameDropThePictureCameraOnKeepsIt) {
    CallState state;
    state.UpsertParticipant(3, L"c", false);
    const auto picture = Picture(2, 2, 1);
    ASSERT_TRUE(state.SubmitFrame(3, 2, 2, picture.data(), picture.size()));
    // The arguments are mic then camera. Turning the mic off and the camera on keeps the picture.
    state.SetDeviceState(3, false, true);
    EXPECT_TRUE(state.Participants()[0].hasFrame);
    // Turning the camera off drops the picture, and WithFrame no longer calls the reader.
    state.SetDeviceState(3, true, false);
    EXPECT_FALSE(state.Participants()[0].hasFrame);
    int calls = 0;
    state.WithFrame(3, [&](int, int, const uint8_t*) { ++calls; });
    EXPECT_EQ(calls, 0);

    ASSERT_TRUE(state.SubmitFrame(3, 2, 2, picture.data(), picture.size()));
    state.ClearFrame(3);
    EXPECT_FALSE(state.Participants()[0].hasFrame);
}

TEST(CallStateTest, ChatLogKeepsTheNewest500AndTheReadMarkerFollows) {
    const struct {
        size_t markBefore;
        size_t unreadAfter;
    } cases[] = {{0, 500}, {3, 498}, {501, 0}};
    for (const auto& c : cases) {
        CallState state;
        for (uint64_t i = 1; i <= 501; ++i) {
            if (i - 1 == c.markBefore) {
                state.MarkChatRead();
            }
            state.AppendChat({1, L"a", L"line", i});
        }
        if (c.markBefore == 501) {
            state.MarkChatRead();
        }
        const auto log = state.ChatLog();
        ASSERT_EQ(log.size(), 500u);
        EXPECT_EQ(log.front().timeMs, 2u);
        EXPECT_EQ(log.back().timeMs, 501u);
        EXPECT_EQ(state.UnreadChatCount(), c.unreadAfter) << c.markBefore;
    }
}

TEST(CallStateTest, PresenterNobodyDropsTheSharePictureOthersKeepIt) {
    CallState state;
    EXPECT_EQ(state.Presenter(), kNoParticipant);
    const auto picture = Picture(8, 8, 4);
    int width = 0;
    const auto readShare = [&] {
        width = 0;
        state.WithShareFrame([&](int w, int, const uint8_t*) { width = w; });
        return width;
    };
    ASSERT_TRUE(state.SubmitShareFrame(8, 8, picture.data(), picture.size()));
    // Naming any presenter, the host included, keeps the share picture.
    state.SetPresenter(4);
    EXPECT_EQ(readShare(), 8);
    state.SetPresenter(0);
    EXPECT_EQ(readShare(), 8);
    // Setting the presenter to kNoParticipant drops the share picture.
    state.SetPresenter(kNoParticipant);
    EXPECT_EQ(readShare(), 0);
    // A share picture one byte short of 8 × 8 × 4 is refused.
    EXPECT_FALSE(state.SubmitShareFrame(8, 8, picture.data(), picture.size() - 1));
}

TEST(CallStateTest, ClearEmptiesEverything) {
    CallState state;
    state.UpsertParticipant(0, L"host", true);
    state.AppendChat({0, L"host", L"hi", 1});
    state.MarkChatRead();
    state.SetPresenter(0);
    const auto picture = Picture(2, 2, 1);
    ASSERT_TRUE(state.SubmitShareFrame(2, 2, picture.data(), picture.size()));
    state.Clear();
    EXPECT_TRUE(state.Participants().empty());
    EXPECT_TRUE(state.ChatLog().empty());
    EXPECT_EQ(state.UnreadChatCount(), 0u);
    EXPECT_EQ(state.Presenter(), kNoParticipant);
    bool shareCalled = false;
    state.WithShareFrame([&](int, int, const uint8_t*) { shareCalled = true; });
    EXPECT_FALSE(shareCalled);
    state.AppendChat({0, L"host", L"again", 2});
    // After Clear, the unread count starts again from the new line.
    EXPECT_EQ(state.UnreadChatCount(), 1u);
}

}  // namespace
}  // namespace velmor::call
