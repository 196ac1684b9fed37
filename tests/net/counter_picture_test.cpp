#include "tests/net/counter_picture.h"

#include <gtest/gtest.h>

namespace velmor::test {
namespace {

// A region is dated by the block that went out of date first, not by the number its
// blocks spell together.
TEST(CounterPictureTest, ARegionIsAsOldAsItsOldestBlock) {
    struct Case {
        uint32_t shown, current;
        std::optional<uint32_t> oldest;
        const char* what;
    } cases[] = {
        {775, 775, 775u, "the present"},
        {773, 775, 773u, "two frames late"},
        // The high byte's 256 still clear from frame 767 beside low bits of 772: the
        // number reads as frame 516, 259 frames old.
        {516, 775, 767u, "a block from before a carry"},
        {122, 250, 127u, "bit 7 from before a carry"},
        // All of frame 100: bits 6 and 7 changed last at frame 128, and the low bits
        // since; the bound counts the region 27 frames younger than it is.
        {100, 190, 127u, "one old frame"},
        {40000, 1000, std::nullopt, "a block no frame so far gave that value"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OldestFrameOfBlocks(c.shown, c.current), c.oldest) << c.what;
}

}  // namespace
}  // namespace velmor::test
