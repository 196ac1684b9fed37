#include "app/ui/background_drag.h"

#include <gtest/gtest.h>

namespace velmor::ui {
namespace {

constexpr int kDragDistance = 10;

// Only a drag of the held button moves the window, once per press: a press alone, a
// short click, or a move after the release never hands the pointer to the window
// manager (which, given it after the button was already up, keeps the window on the
// pointer).
TEST(BackgroundDragTest, OnlyADragOfTheHeldButtonMovesTheWindowOncePerPress) {
    BackgroundDrag drag;
    EXPECT_FALSE(drag.Moved({300, 300}, true, kDragDistance)) << "no press, no drag";

    drag.Press({100, 100});
    EXPECT_FALSE(drag.Moved({104, 103}, true, kDragDistance)) << "a tremble of the hand";
    EXPECT_TRUE(drag.Moved({106, 105}, true, kDragDistance));
    EXPECT_FALSE(drag.Moved({150, 150}, true, kDragDistance)) << "the move is already on";

    drag.Press({100, 100});
    drag.Release();
    EXPECT_FALSE(drag.Moved({200, 200}, true, kDragDistance)) << "a short click";

    drag.Press({100, 100});
    EXPECT_FALSE(drag.Moved({200, 200}, false, kDragDistance)) << "the release was missed";
    EXPECT_FALSE(drag.Moved({300, 300}, true, kDragDistance));
}

}  // namespace
}  // namespace velmor::ui
