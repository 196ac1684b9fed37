/*
 * Checks that CursorInfoReader fills a CURSORINFO from the pointer position on a virtual X
 * display, with flags 1 and no cursor handle. It also checks that a null argument fails, and that
 * the reader reconnects when each round starts a new display server after the previous one has
 * gone away.
 */
#include <gtest/gtest.h>

#include "capture/cursor_info.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

TEST(CursorInfoTest, ReadsThePointerAndFollowsANewDisplayServer) {
    CursorInfoReader reader;
    // A null output pointer fails before any display is touched.
    EXPECT_FALSE(reader.GetCursorInfo(nullptr));
    for (const auto& [x, y] : {std::pair{150, 90}, {7, 200}}) {
        // A new server each round: the query reconnects after the old one went away.
        test::XvfbServer xvfb(320, 240);
        VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not be started");
        test::X11TestClient client;
        ASSERT_TRUE(client.Connected());
        client.WarpPointer(x, y);
        CURSORINFO info;
        ASSERT_TRUE(reader.GetCursorInfo(&info));
        EXPECT_EQ(info.flags, 1u);
        EXPECT_EQ(info.hCursor, nullptr);
        EXPECT_EQ(info.ptScreenPos.x, x);
        EXPECT_EQ(info.ptScreenPos.y, y);
        client.Disconnect();
    }
}

}  // namespace
}  // namespace velmor
