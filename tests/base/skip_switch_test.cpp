/*
 * Checks VELMOR_SKIP_UNLESS against the require-all switch. Two helpers call it with a false and a
 * true condition, Reported runs one under a fake GoogleTest reporter, and the test sets the switch
 * unset, to "0" and to "1". A missing facility must report exactly one result naming its reason: a
 * skip, except under "1", where it becomes a fatal failure. A present facility reports nothing.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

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

// What a helper above reports to GoogleTest, caught before it reaches this test.
struct Report {
    int results = 0;
    ::testing::TestPartResult::Type type = ::testing::TestPartResult::kSuccess;
    std::string message;
};

// The catcher intercepts only this thread's results, and its scope closes before the array is
// read. Only the first result's type and message are kept.
Report Reported(void (*check)()) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        check();
    }
    Report report;
    report.results = results.size();
    if (report.results > 0) {
        report.type = results.GetTestPartResult(0).type();
        report.message = results.GetTestPartResult(0).message();
    }
    return report;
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
        const Report missing = Reported(NeedsWhatIsMissing);
        EXPECT_EQ(missing.results, 1);
        EXPECT_EQ(missing.type, c.reported);
        EXPECT_NE(missing.message.find("Xvfb could not be started"), std::string::npos);
        EXPECT_EQ(Reported(NeedsWhatIsThere).results, 0);
    }
}

}  // namespace
}  // namespace velmor::test
