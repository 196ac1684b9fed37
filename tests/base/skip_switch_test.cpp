#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"

namespace velmor::test {
namespace {

void NeedsWhatIsMissing() {
    VELMOR_SKIP_UNLESS(false, "Xvfb could not be started");
}

void NeedsWhatIsThere() {
    VELMOR_SKIP_UNLESS(true, "Xvfb could not be started");
}

// What the helpers above report to GoogleTest, caught before it reaches this test.
::testing::TestPartResultArray Reported(void (*check)()) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        check();
    }
    return results;
}

TEST(SkipSwitchTest, AMissingFacilitySkipsOnlyWhereTheSwitchIsOff) {
    const struct {
        const char* value;
        ::testing::TestPartResult::Type reported;
    } cases[] = {
        {nullptr, ::testing::TestPartResult::kSkip},
        {"0", ::testing::TestPartResult::kSkip},
        {"1", ::testing::TestPartResult::kFatalFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ScopedEnv require(kRequireAllTestsVariable, c.value);
        const ::testing::TestPartResultArray missing = Reported(NeedsWhatIsMissing);
        ASSERT_EQ(missing.size(), 1);
        EXPECT_EQ(missing.GetTestPartResult(0).type(), c.reported);
        EXPECT_NE(std::string(missing.GetTestPartResult(0).message()).find("Xvfb"),
                  std::string::npos);
        EXPECT_EQ(Reported(NeedsWhatIsThere).size(), 0);
    }
}

}  // namespace
}  // namespace velmor::test
